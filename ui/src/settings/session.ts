// The "💾 Session & Data" card's logic: the armed fresh-session and clear-library buttons,
// history import and export, backups by hand and on the schedule, restore with its
// confirmation and relaunch, and the update check that can wait until the song ends.
import { signal } from "@preact/signals";
import { errorText, transport, type FileDialogOptions } from "../bridge";
import { type BackupInspection, core, historyCommands, settingsCommands } from "../services/core";
import { removePref } from "../services/prefs/storage";
import { collectBackedUpPreferences, restoreBackedUpPreferences } from "../services/prefs/catalogue";
import { djSnapshot } from "../dj/stores";
import { createArmed } from "./armed";
import {
  type BackupSchedule,
  clampInterval,
  clampRetention,
  readBackupStatus,
  readSchedule,
  storeBackupStatus,
  writeSchedule,
} from "./backupSchedule";
import { type UpdateOffer, checkForUpdate, downloadAndInstall, relaunch } from "./updater";

export const ARM_MS = 5000;
export const UPDATE_WAIT_MS = 2000;

export type { BackupInspection };

export interface SessionEnv {
  openDialog(o: FileDialogOptions): Promise<string | string[] | null>;
  saveDialog(o: FileDialogOptions): Promise<string | null>;
  relaunch(): Promise<void>;
  checkUpdate(): Promise<UpdateOffer | null>;
  install(): Promise<void>;
  // Whether a DJ deck is playing now.
  djPlaying(): boolean;
  formatTime(secs: number): string;
}

export function defaultSessionEnv(): SessionEnv {
  return {
    openDialog: (o) => transport().openDialog(o),
    saveDialog: (o) => transport().saveDialog(o),
    relaunch,
    checkUpdate: checkForUpdate,
    install: downloadAndInstall,
    djPlaying: () => (djSnapshot.value?.decks ?? []).some((d) => d.state === "playing"),
    formatTime: (secs) => new Date(secs * 1000).toLocaleString(),
  };
}

const grouped = (n: number) => Math.round(n).toLocaleString("en-US");

export const HISTORY_FILTERS = [
  {
    name: "Karaoke history",
    extensions: ["db", "sqlite", "sqlite3", "csv", "tsv", "txt", "log", "mdb", "accdb", "tps", "json"],
  },
  { name: "All files", extensions: ["*"] },
];

export function clearedText(songs: number, versions: number): string {
  return `Song library cleared — ${grouped(songs)} songs and ${grouped(versions)} versions removed. Your history, favorites and settings are untouched. Choose and scan your library folder in the Library tab to rebuild it.`;
}

export function restoreSummary(b: BackupInspection, formatTime: (secs: number) => string): string {
  const songs =
    b.song_count === null || b.song_count === undefined ? "no readable song catalog" : `${grouped(b.song_count)} songs`;
  const session = b.has_session ? ", includes a live-show snapshot" : "";
  return ` Made ${formatTime(b.created_at)} by Orvella ${b.app_version} — ${songs}${session} (${grouped(b.total_bytes / 1024)} KB, checksums verified).`;
}

const firstPath = (p: string | string[] | null): string | null => (Array.isArray(p) ? (p[0] ?? null) : p);

export function createSessionCard(env: SessionEnv = defaultSessionEnv()) {
  const status = signal("");
  const fresh = createArmed(ARM_MS);
  const clear = createArmed(ARM_MS);
  const clearing = signal(false);
  const inspection = signal<BackupInspection | null>(null);
  const restoring = signal(false);
  const schedule = signal<BackupSchedule>(readSchedule());
  const backupStatus = signal(readBackupStatus());
  const checkingBackup = signal(false);
  const update = signal<UpdateOffer | null>(null);
  const updateLine = signal("");
  const installing = signal(false);
  const askPlaying = signal(false);
  const waiting = signal(false);
  let waitTimer: ReturnType<typeof setInterval> | null = null;

  const say = (text: string): void => {
    status.value = text;
  };

  async function freshSession(): Promise<void> {
    if (!fresh.click()) return;
    try {
      await core.resetSession();
      removePref("host-hidden-photo-accounts");
      say("Started a fresh session — rotation cleared.");
    } catch (e) {
      say(`Failed to reset session: ${errorText(e)}`);
    }
  }

  async function clearLibrary(): Promise<void> {
    if (clearing.value || !clear.click()) return;
    clearing.value = true;
    say("Clearing the song library…");
    try {
      const r = await settingsCommands.clearSongLibrary();
      say(clearedText(r.songs_removed, r.versions_removed));
    } catch (e) {
      say(`Failed to clear the song library: ${errorText(e)}`);
    } finally {
      clearing.value = false;
    }
  }

  async function pick(o: FileDialogOptions): Promise<string | null> {
    try {
      return firstPath(await env.openDialog(o));
    } catch (e) {
      say(errorText(e));
      return null;
    }
  }

  async function importFile(): Promise<void> {
    const file = await pick({ multiple: false, filters: HISTORY_FILTERS });
    if (!file) return;
    say("Importing…");
    try {
      say((await historyCommands.importFile(file)).detail);
    } catch (e) {
      say(`Import failed: ${errorText(e)}`);
    }
  }

  async function importFolder(): Promise<void> {
    const dir = await pick({ directory: true });
    if (!dir) return;
    say("Importing folder…");
    try {
      say((await historyCommands.importFolder(dir)).detail);
    } catch (e) {
      say(`Import failed: ${errorText(e)}`);
    }
  }

  async function exportHistory(kind: "csv" | "openkj"): Promise<void> {
    const o =
      kind === "csv"
        ? { defaultPath: "orvella-history.csv", filters: [{ name: "CSV", extensions: ["csv"] }] }
        : { defaultPath: "orvella-history-openkj.db", filters: [{ name: "OpenKJ database", extensions: ["db"] }] };
    let dest: string | null;
    try {
      dest = await env.saveDialog(o);
    } catch (e) {
      return say(errorText(e));
    }
    if (!dest) return;
    say("Exporting…");
    try {
      say(String(await historyCommands.exportHistory(kind, dest)));
    } catch (e) {
      say(`Export failed: ${errorText(e)}`);
    }
  }

  async function backUp(): Promise<void> {
    const dir = await pick({ directory: true });
    if (!dir) return;
    say("Backing up…");
    try {
      say(String(await settingsCommands.backupData(dir, collectBackedUpPreferences())));
    } catch (e) {
      say(`Backup failed: ${errorText(e)}`);
    }
  }

  async function chooseRestore(): Promise<void> {
    const dir = await pick({ directory: true });
    if (!dir) return;
    say("Validating backup…");
    inspection.value = null;
    try {
      inspection.value = await settingsCommands.inspectBackup(dir);
      say("");
    } catch (e) {
      say(`Backup validation failed: ${errorText(e)}`);
    }
  }

  async function restore(): Promise<void> {
    const b = inspection.value;
    if (!b || restoring.value) return;
    restoring.value = true;
    say("Restoring… (a snapshot of your current data is saved first)");
    let staged: string;
    try {
      const r = await settingsCommands.restoreBackup(b.folder, b.created_at, collectBackedUpPreferences());
      restoreBackedUpPreferences(r.frontend_preferences ?? {});
      // The core's word on when the backup takes effect; nothing is in place before the restart.
      const when = r.message ?? `Restored ${r.restored_files.join(", ")}.`;
      staged = `${when} Pre-restore snapshot in ${r.snapshot_dir}.`;
      say(`${staged} Restarting…`);
    } catch (e) {
      say(`Restore failed (your current data is untouched): ${errorText(e)}`);
      restoring.value = false;
      return;
    }
    // The backup is staged whatever the relaunch does: a relaunch that fails leaves it waiting
    // for the next start, and the card stays busy so it is not restored twice.
    try {
      await env.relaunch();
    } catch (e) {
      say(`${staged} Orvella could not restart (${errorText(e)}) — close and reopen it to finish the restore.`);
    }
  }

  const cancelRestore = () => (inspection.value = null);

  // Every change of the automatic backup fields stores all four.
  function setSchedule(change: Partial<BackupSchedule>): void {
    const next = { ...schedule.value, ...change };
    next.intervalHours = clampInterval(next.intervalHours);
    next.retention = clampRetention(next.retention);
    schedule.value = next;
    writeSchedule(next);
  }

  const setRetention = (entry: string) => setSchedule({ retention: clampRetention(entry) });
  const setInterval_ = (hours: number) => setSchedule({ intervalHours: hours });

  async function chooseBackupFolder(): Promise<void> {
    const dir = await pick({ directory: true });
    if (!dir) return;
    setSchedule({ folder: dir });
    backupStatus.value = `Automatic backups will be saved under ${dir}.`;
  }

  async function checkSchedule(): Promise<void> {
    writeSchedule(schedule.value);
    const s = schedule.value;
    if (!s.folder) {
      backupStatus.value = "Choose a backup folder first.";
      return;
    }
    checkingBackup.value = true;
    backupStatus.value = "Checking automatic backup schedule…";
    try {
      const r = await settingsCommands.runAutomaticBackup({
        destDir: s.folder,
        intervalHours: s.intervalHours,
        retention: s.retention,
        frontendPreferences: collectBackedUpPreferences(),
      });
      backupStatus.value = r.message;
    } catch (e) {
      backupStatus.value = `Automatic backup failed: ${errorText(e)}`;
    } finally {
      checkingBackup.value = false;
    }
    storeBackupStatus(backupStatus.value);
  }

  async function setEnabled(on: boolean): Promise<void> {
    setSchedule({ enabled: on });
    if (on) await checkSchedule();
  }

  async function checkUpdates(): Promise<void> {
    updateLine.value = "Checking for updates…";
    update.value = null;
    try {
      const offer = await env.checkUpdate();
      update.value = offer;
      updateLine.value = offer ? `Version ${offer.version} available` : "You're on the latest version.";
    } catch (e) {
      updateLine.value = `Update check failed: ${errorText(e)}`;
    }
  }

  // Whether a song plays now: karaoke playing or paused, or any deck playing. A failed question
  // counts as nothing playing on the karaoke side.
  async function somethingPlays(): Promise<boolean> {
    let karaoke = false;
    try {
      const info = await core.audioGetInfo();
      karaoke = info?.state === "playing" || info?.state === "paused";
    } catch {
      karaoke = false;
    }
    return karaoke || env.djPlaying();
  }

  function stopWaiting(): void {
    if (waitTimer !== null) clearInterval(waitTimer);
    waitTimer = null;
    waiting.value = false;
  }

  async function install(): Promise<void> {
    const offer = update.value;
    if (!offer || installing.value) return;
    stopWaiting();
    askPlaying.value = false;
    installing.value = true;
    updateLine.value = `Version ${offer.version} — downloading…`;
    try {
      await env.install();
      updateLine.value = "Update installed — restarting…";
      await env.relaunch();
    } catch (e) {
      updateLine.value = `Update failed: ${errorText(e)}`;
      installing.value = false;
    }
  }

  async function startInstall(): Promise<void> {
    if (!update.value || installing.value || waiting.value) return;
    if (await somethingPlays()) askPlaying.value = true;
    else await install();
  }

  function waitForSongEnd(): void {
    const offer = update.value;
    askPlaying.value = false;
    if (!offer) return;
    waiting.value = true;
    updateLine.value = `Version ${offer.version} will install when the song ends…`;
    let asking = false;
    waitTimer = setInterval(async () => {
      if (asking) return;
      asking = true;
      const plays = await somethingPlays();
      asking = false;
      if (!plays && waiting.value) await install();
    }, UPDATE_WAIT_MS);
  }

  function cancelWait(): void {
    stopWaiting();
    if (update.value) updateLine.value = `Version ${update.value.version} available`;
  }

  function dispose(): void {
    stopWaiting();
    fresh.disarm();
    clear.disarm();
  }

  return {
    status,
    say,
    freshArmed: fresh.armed,
    clearArmed: clear.armed,
    clearing,
    inspection,
    restoring,
    schedule,
    backupStatus,
    checkingBackup,
    update,
    updateLine,
    installing,
    askPlaying,
    waiting,
    freshSession,
    clearLibrary,
    importFile,
    importFolder,
    exportHistory,
    backUp,
    chooseRestore,
    restore,
    cancelRestore,
    setEnabled,
    setRetention,
    setInterval: setInterval_,
    chooseBackupFolder,
    checkSchedule,
    checkUpdates,
    startInstall,
    install,
    waitForSongEnd,
    cancelWait,
    closeAsk: () => (askPlaying.value = false),
    summary: (b: BackupInspection) => restoreSummary(b, env.formatTime),
    dispose,
  };
}

export type SessionCard = ReturnType<typeof createSessionCard>;

// The main window's automatic backup check (at start and hourly): only when enabled with a
// folder, and never two at once. `status` shows a line for a number of milliseconds.
let scheduledRunning = false;
export async function runScheduledBackup(status: (text: string, ms: number) => void): Promise<void> {
  const s = readSchedule();
  if (!s.enabled || !s.folder || scheduledRunning) return;
  scheduledRunning = true;
  try {
    const r = await settingsCommands.runAutomaticBackup({
      destDir: s.folder,
      intervalHours: s.intervalHours,
      retention: s.retention,
      frontendPreferences: collectBackedUpPreferences(),
    });
    storeBackupStatus(r.message);
    if (r.created) status(`💾 ${r.message}`, 10_000);
  } catch (e) {
    const text = errorText(e);
    storeBackupStatus(`Automatic backup failed: ${text}`);
    status(`⚠️ Automatic backup failed: ${text} — check Settings → Session & Data`, 15_000);
  } finally {
    scheduledRunning = false;
  }
}
