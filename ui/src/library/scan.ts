// The library scan routine (shared by the library page and the setup wizard): scan a folder,
// start the folder watcher again where it should run, and word the outcome and the progress.
import { errorText, transport } from "../bridge";
import type { Core } from "../services/core";

export type RestartMode = "always" | "if-running";

export interface ScanOutcome {
  songsImported: number;
  totalSongs: number;
  warning: string | null;
  watcherError: string | null;
  status: string;
}

export type ScanCore = Pick<Core, "scanLibrary" | "getLibraryWatcherStatus" | "startLibraryWatcher">;

export async function scanLibrary(core: ScanCore, folder: string, mode: RestartMode): Promise<ScanOutcome> {
  let wasRunning = false;
  if (mode === "if-running") {
    try {
      wasRunning = (await core.getLibraryWatcherStatus())?.running === true;
    } catch (e) {
      console.error("Failed to read watcher status before rescan:", e);
    }
  }
  let answer: Awaited<ReturnType<ScanCore["scanLibrary"]>> | null = null;
  let failure: unknown = null;
  try {
    answer = await core.scanLibrary(folder);
  } catch (e) {
    failure = e;
  }
  let watcherError: string | null = null;
  const restart = mode === "always" ? answer !== null && !answer.warning : wasRunning;
  if (restart) {
    try {
      await core.startLibraryWatcher(folder);
    } catch (e) {
      console.error("Failed to start the library watcher after scan:", e);
      watcherError = errorText(e);
    }
  }
  if (answer === null) throw failure;
  const warning = answer.warning ?? null;
  return {
    songsImported: answer.songs_imported,
    totalSongs: answer.total_songs,
    warning,
    watcherError,
    status: warning ? `⚠ ${warning}` : `Imported ${answer.songs_imported} songs`,
  };
}

// The status text of one "scan-progress" event, or null for a payload that is none.
export function scanProgressText(payload: unknown): string | null {
  if (!payload || typeof payload !== "object") return null;
  const { phase, done, total } = payload as { phase?: unknown; done?: unknown; total?: unknown };
  const n = typeof total === "number" ? total : 0;
  if (phase === "scanning") return n > 0 ? `Scanning… ${done} / ${n} files` : "Walking library folder…";
  if (phase === "importing")
    return n > 0 ? `Importing… ${done} / ${n} changed songs` : "No changes to import — finishing up…";
  return null;
}

// The folder picker of the library page: one folder, or null when none was chosen.
export async function pickLibraryFolder(): Promise<string | null> {
  const chosen = await transport().openDialog({
    directory: true,
    multiple: false,
    title: "Choose your karaoke library folder",
  });
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return chosen;
}
