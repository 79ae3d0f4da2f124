// The library folder and its scans: the folder and song count shown, a scan of a newly chosen
// folder with its progress, the rescan (asked first from the page, quiet after a cleanup), the
// folder watcher, and relinking the catalog to a folder that moved.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { LibraryCore, WatcherStatus } from "../services/core";
import type { PageLife } from "./life";
import { scanLibrary, scanProgressText, type RestartMode } from "./scan";
import type { Confirmation, Say } from "./status";
import { grouped } from "./texts";

export interface ScanProgress {
  phase: string;
  done: number;
  total: number;
}

export interface FolderEnv {
  core: LibraryCore;
  life: PageLife;
  say: Say;
  confirm: (c: Confirmation) => void;
  pickFolder: () => Promise<string | null>;
  // What a finished scan reloads, what a relink reloads, and everything, for a scan that
  // another window ran.
  reloadAfterScan: () => Promise<void>;
  reloadAfterRelink: () => Promise<void>;
  reloadEverything: () => Promise<void>;
  onLibraryChanged: () => void;
}

export function createLibraryFolder(env: FolderEnv) {
  const { core, say } = env;
  const folder = signal<string | null>(null);
  const songCount = signal(0);
  const watcher = signal<WatcherStatus>({ running: false, library_path: null });
  const scanning = signal(false);
  const scanStatus = signal("");
  const progress = signal<ScanProgress | null>(null);

  async function loadFolder(): Promise<void> {
    try {
      const p = await core.getLibraryPath();
      folder.value = typeof p === "string" && p ? p : null;
    } catch (e) {
      console.error("Failed to read the library folder:", e);
      say(`Couldn't read the library folder: ${errorText(e)}`);
    }
  }
  async function loadCount(): Promise<void> {
    try {
      const n = await core.getSongCount();
      songCount.value = typeof n === "number" ? n : 0;
    } catch (e) {
      console.error("Failed to read the song count:", e);
      say(`Couldn't read the song count: ${errorText(e)}`);
    }
  }
  async function loadWatcher(): Promise<void> {
    try {
      const s = (await core.getLibraryWatcherStatus()) as Partial<WatcherStatus> | null;
      watcher.value = {
        running: s?.running === true,
        library_path: typeof s?.library_path === "string" ? s.library_path : null,
      };
    } catch (e) {
      console.error("Failed to read the watcher status:", e);
      say(`Couldn't read whether the folder watcher runs: ${errorText(e)}`);
    }
  }

  async function runScan(path: string, mode: RestartMode): Promise<void> {
    scanning.value = true;
    scanStatus.value = "Scanning library…";
    progress.value = null;
    try {
      const r = await scanLibrary(core, path, mode);
      songCount.value = r.totalSongs;
      scanStatus.value = r.watcherError
        ? `${r.status} — but the folder watcher could not start: ${r.watcherError}`
        : r.status;
      await env.reloadAfterScan();
      env.onLibraryChanged();
    } catch (e) {
      scanStatus.value = `Error: ${errorText(e)}`;
    } finally {
      progress.value = null;
      scanning.value = false;
    }
  }

  // One "scan-progress" event.
  function onProgress(payload: unknown): void {
    if (!scanning.value) {
      // Another window's (or the setup wizard's) scan leaves its progress there, but what it
      // changed is shown here too.
      if ((payload as { phase?: unknown } | null)?.phase === "done" && !env.life.closed) void env.reloadEverything();
      return;
    }
    const text = scanProgressText(payload);
    if (text === null) return;
    const p = payload as { phase: string; done?: unknown; total?: unknown };
    progress.value = { phase: p.phase, done: Number(p.done) || 0, total: Number(p.total) || 0 };
    scanStatus.value = text;
  }

  async function chooseFolder(): Promise<void> {
    if (scanning.value) return;
    let chosen: string | null;
    try {
      chosen = await env.pickFolder();
    } catch (e) {
      say(`Error: ${errorText(e)}`);
      return;
    }
    if (chosen) await runScan(chosen, "always");
  }

  function rescan(): void {
    const path = folder.value;
    if (!path || scanning.value) return;
    env.confirm({
      title: "Rescan the whole library?",
      body: "New and changed files are picked up; nothing is deleted.",
      goLabel: "Rescan",
      action: () => runScan(path, "if-running"),
    });
  }

  // The rescan after a cleanup or a quarantine, when a folder is set.
  async function maintenanceRescan(path?: string | null): Promise<void> {
    let root = path ?? null;
    if (!root) {
      try {
        root = await core.getLibraryPath();
      } catch (e) {
        console.error("Failed to read the library folder:", e);
        say(`Couldn't read the library folder, so the library was not rescanned: ${errorText(e)}`);
      }
    }
    if (root) {
      try {
        const r = await scanLibrary(core, root, "if-running");
        songCount.value = r.totalSongs;
        if (r.watcherError) say(`Rescan finished, but the folder watcher could not restart: ${r.watcherError}`);
      } finally {
        await loadWatcher();
      }
    }
  }

  async function toggleWatcher(): Promise<void> {
    try {
      if (watcher.value.running) {
        await core.stopLibraryWatcher();
        say("Library file watcher stopped.", 4000);
      } else {
        const path = watcher.value.library_path ?? (await core.getLibraryPath());
        if (!path) {
          say("No library path configured to watch.", 4000);
          return;
        }
        await core.startLibraryWatcher(path);
        say("Library file watcher started.", 4000);
      }
      await loadWatcher();
    } catch (e) {
      say(`Watcher error: ${errorText(e)}`);
    }
  }

  async function relink(): Promise<void> {
    if (scanning.value) return;
    let chosen: string | null;
    try {
      chosen = await env.pickFolder();
    } catch (e) {
      say(`Relink failed: ${errorText(e)}`);
      return;
    }
    if (!chosen) return;
    say("Verifying folder against your catalog…");
    try {
      const r = await core.relinkLibraryRoot(chosen);
      say(
        r.sampled > 0
          ? `Library relinked to ${chosen} — ${grouped(r.matched)} of ${grouped(r.sampled)} sampled files found.`
          : `Library relinked to ${chosen}.`,
        6000,
      );
      await env.reloadAfterRelink();
    } catch (e) {
      say(`Relink failed: ${errorText(e)}`);
    }
  }

  return {
    folder,
    songCount,
    watcher,
    scanning,
    scanStatus,
    progress,
    loadFolder,
    loadCount,
    loadWatcher,
    onProgress,
    chooseFolder,
    rescan,
    runScan,
    maintenanceRescan,
    toggleWatcher,
    relink,
  };
}

export type LibraryFolder = ReturnType<typeof createLibraryFolder>;
