// The Session & Data card with the fake bridge and fake timers: the armed buttons, the
// automatic backup settings and their clamps, restore with its relaunch, and an update that
// waits until the song ends.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { readPref, setPreferenceStore } from "../../src/services/prefs/storage";
import { type SessionEnv, createSessionCard, runScheduledBackup } from "../../src/settings/session";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";

let fake: FakeBridge;
let store: ReturnType<typeof memoryStorage>;

function env(over: Partial<SessionEnv> = {}) {
  const e = {
    relaunched: 0,
    openDialog: vi.fn(async () => "/backups/usb"),
    saveDialog: vi.fn(async () => "/tmp/out.csv"),
    relaunch: async () => {
      e.relaunched++;
    },
    checkUpdate: vi.fn(async (): Promise<{ version: string; notes: string | null } | null> => ({
      version: "1.31.0",
      notes: "Faster search",
    })),
    install: vi.fn(async (): Promise<void> => undefined),
    djPlaying: () => false,
    formatTime: (secs: number) => `T${secs}`,
  };
  Object.assign(e, over);
  return e satisfies SessionEnv;
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  store = memoryStorage();
  setPreferenceStore(store);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
  vi.useRealTimers();
});

describe("armed buttons", () => {
  it("a fresh session needs a second click within 5 s; one 6 s later only arms again", async () => {
    fake.on("reset_session", null);
    store.setItem("host-hidden-photo-accounts", '["a1"]');
    const card = createSessionCard(env());
    await card.freshSession();
    expect(card.freshArmed.value).toBe(true);
    await vi.advanceTimersByTimeAsync(6000);
    expect(card.freshArmed.value).toBe(false);
    await card.freshSession();
    expect(fake.names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(4900);
    await card.freshSession();
    expect(fake.names()).toEqual(["reset_session"]);
    expect(card.status.value).toBe("Started a fresh session — rotation cleared.");
    expect(readPref("host-hidden-photo-accounts")).toBeNull();
    expect(card.freshArmed.value).toBe(false);
  });

  it("clearing the library reports the counts with digit grouping, or the core's refusal", async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.on("clear_song_library_cmd", () => new Promise((r) => (answer = r)));
    const card = createSessionCard(env());
    await card.clearLibrary();
    const running = card.clearLibrary();
    await settle();
    expect(card.clearing.value).toBe(true);
    expect(card.status.value).toBe("Clearing the song library…");
    answer({ songs_removed: 12345, versions_removed: 6789 });
    await running;
    expect(card.status.value).toBe(
      "Song library cleared — 12,345 songs and 6,789 versions removed. Your history, favorites and settings are untouched. Choose and scan your library folder in the Library tab to rebuild it.",
    );
    fake.fail("clear_song_library_cmd", "database is locked");
    await card.clearLibrary();
    await card.clearLibrary();
    expect(card.status.value).toBe("Failed to clear the song library: database is locked");
  });
});

describe("automatic backups", () => {
  it("reads the stored settings with their clamps and defaults", () => {
    store.setItem("orvella-backup-enabled", "true");
    store.setItem("orvella-backup-destination", "/b");
    store.setItem("orvella-backup-interval-hours", "500");
    store.setItem("orvella-backup-retention", "abc");
    const card = createSessionCard(env());
    expect(card.schedule.value).toEqual({ enabled: true, folder: "/b", intervalHours: 168, retention: 7 });
    expect(card.backupStatus.value).toBe("Not run yet.");
  });

  it.each([
    ["0", "1"],
    ["abc", "7"],
    ["500", "100"],
    ["12", "12"],
  ])("a retention entry of %s stores %s, with the other settings", (entry, stored) => {
    const card = createSessionCard(env());
    card.setRetention(entry);
    expect(readPref("orvella-backup-retention")).toBe(stored);
    expect(readPref("orvella-backup-enabled")).toBe("false");
    expect(readPref("orvella-backup-interval-hours")).toBe("24");
    expect(readPref("orvella-backup-destination")).toBe("");
  });

  it("turning backups on without a folder asks for one and stores the setting as on", async () => {
    const card = createSessionCard(env());
    await card.setEnabled(true);
    expect(card.backupStatus.value).toBe("Choose a backup folder first.");
    expect(readPref("orvella-backup-enabled")).toBe("true");
    expect(fake.names()).toEqual([]);
  });

  it("a check sends the schedule with the backed-up preferences and stores the outcome", async () => {
    fake.on("run_automatic_backup", { created: true, message: "Backup created." });
    store.setItem("orvella-lyrics-scale", "1.5");
    const card = createSessionCard(env());
    await card.chooseBackupFolder();
    expect(card.backupStatus.value).toBe("Automatic backups will be saved under /backups/usb.");
    card.setInterval(72);
    await card.setEnabled(true);
    expect(fake.argsOf("run_automatic_backup")).toEqual([
      {
        destDir: "/backups/usb",
        intervalHours: 72,
        retention: 7,
        frontendPreferences: expect.objectContaining({ "orvella-lyrics-scale": "1.5" }),
      },
    ]);
    expect(readPref("orvella-backup-last-status")).toBe("Backup created.");
    fake.fail("run_automatic_backup", "disk full");
    await card.checkSchedule();
    expect(readPref("orvella-backup-last-status")).toBe("Automatic backup failed: disk full");
  });

  it("the main window's check runs only when enabled with a folder and shows what it did", async () => {
    const shown: [string, number][] = [];
    const status = (t: string, ms: number) => void shown.push([t, ms]);
    fake.on("run_automatic_backup", { created: true, message: "Backup created." });
    await runScheduledBackup(status);
    store.setItem("orvella-backup-enabled", "true");
    await runScheduledBackup(status);
    expect(fake.names()).toEqual([]);
    store.setItem("orvella-backup-destination", "/b");
    store.setItem("orvella-backup-interval-hours", "0");
    await runScheduledBackup(status);
    expect(fake.argsOf("run_automatic_backup")[0]).toMatchObject({ destDir: "/b", intervalHours: 1, retention: 7 });
    expect(shown).toEqual([["💾 Backup created.", 10_000]]);
    fake.fail("run_automatic_backup", "disk full");
    await runScheduledBackup(status);
    expect(shown[1]).toEqual(["⚠️ Automatic backup failed: disk full — check Settings → Session & Data", 15_000]);
    expect(readPref("orvella-backup-last-status")).toBe("Automatic backup failed: disk full");
  });
});

describe("restore", () => {
  const inspection = {
    folder: "/b/orvella-backup-1",
    app_version: "1.30.0",
    created_at: 1700000000,
    total_bytes: 2_048_000,
    song_count: null,
    has_session: true,
  };

  it("inspects, words the confirmation, restores the preferences and relaunches", async () => {
    fake.on("inspect_backup_cmd", inspection).on("restore_backup_cmd", {
      snapshot_dir: "/data/pre-restore/1",
      restored_files: ["karaoke_catalog.db", "session_state.json"],
      frontend_preferences: { "orvella-lyrics-scale": "2" },
      message: "The backup is put in place when Orvella restarts; until then the show can't be changed.",
    });
    const e = env();
    const card = createSessionCard(e);
    await card.chooseRestore();
    expect(card.summary(card.inspection.value!)).toBe(
      " Made T1700000000 by Orvella 1.30.0 — no readable song catalog, includes a live-show snapshot (2,000 KB, checksums verified).",
    );
    await card.restore();
    expect(fake.argsOf("restore_backup_cmd")).toEqual([
      { backupDir: inspection.folder, expectedCreatedAt: 1700000000, currentFrontendPreferences: {} },
    ]);
    expect(readPref("orvella-lyrics-scale")).toBe("2");
    expect(card.status.value).toBe(
      "The backup is put in place when Orvella restarts; until then the show can't be changed. Pre-restore snapshot in /data/pre-restore/1. Restarting…",
    );
    expect(e.relaunched).toBe(1);
  });

  it("a relaunch that fails after the restore staged the backup does not call the restore failed", async () => {
    fake.on("inspect_backup_cmd", inspection).on("restore_backup_cmd", {
      snapshot_dir: "/data/pre-restore/1",
      restored_files: ["karaoke_catalog.db"],
      frontend_preferences: {},
      message: "The backup is put in place when Orvella restarts; until then the show can't be changed.",
    });
    const card = createSessionCard(
      env({
        relaunch: async () => {
          throw "no relaunch here";
        },
      }),
    );
    await card.chooseRestore();
    await card.restore();
    expect(card.status.value).toBe(
      "The backup is put in place when Orvella restarts; until then the show can't be changed. Pre-restore snapshot in /data/pre-restore/1. Orvella could not restart (no relaunch here) — close and reopen it to finish the restore.",
    );
    expect(card.restoring.value).toBe(true);
  });

  it("a failed validation or restore says so and nothing relaunches", async () => {
    fake.fail("inspect_backup_cmd", "checksum mismatch for karaoke_catalog.db");
    const e = env();
    const card = createSessionCard(e);
    await card.chooseRestore();
    expect(card.status.value).toBe("Backup validation failed: checksum mismatch for karaoke_catalog.db");
    expect(card.inspection.value).toBeNull();
    fake
      .on("inspect_backup_cmd", { ...inspection, song_count: 1234, has_session: false })
      .fail("restore_backup_cmd", "backup changed");
    await card.chooseRestore();
    expect(card.summary(card.inspection.value!)).toContain("— 1,234 songs (2,000 KB");
    await card.restore();
    expect(card.status.value).toBe("Restore failed (your current data is untouched): backup changed");
    expect(card.restoring.value).toBe(false);
    expect(e.relaunched).toBe(0);
  });
});

describe("updates", () => {
  it("checks and words each answer", async () => {
    const e = env();
    const card = createSessionCard(e);
    await card.checkUpdates();
    expect(card.updateLine.value).toBe("Version 1.31.0 available");
    e.checkUpdate.mockResolvedValue(null);
    await card.checkUpdates();
    expect(card.updateLine.value).toBe("You're on the latest version.");
    expect(card.update.value).toBeNull();
    e.checkUpdate.mockRejectedValue("the update server answered 500");
    await card.checkUpdates();
    expect(card.updateLine.value).toBe("Update check failed: the update server answered 500");
  });

  it("installs at once when nothing plays, and a failure allows another try", async () => {
    fake.on("audio_get_info", { state: "stopped" });
    const e = env();
    const card = createSessionCard(e);
    await card.checkUpdates();
    e.install.mockRejectedValueOnce(
      "The update's signature does not verify, so it was not installed. Nothing was changed.",
    );
    await card.startInstall();
    expect(card.updateLine.value).toBe(
      "Update failed: The update's signature does not verify, so it was not installed. Nothing was changed.",
    );
    expect(e.relaunched).toBe(0);
    await card.startInstall();
    expect(card.updateLine.value).toBe("Update installed — restarting…");
    expect(e.relaunched).toBe(1);
  });

  it.each([
    ["paused karaoke", "paused", false],
    ["a playing deck", "stopped", true],
  ])("with %s it asks, and waiting installs once nothing plays", async (_what, state, deck) => {
    let playing = true;
    fake.on("audio_get_info", () => ({ state: playing ? state : "stopped" }));
    const e = env({ djPlaying: () => deck && playing });
    const card = createSessionCard(e);
    await card.checkUpdates();
    await card.startInstall();
    expect(card.askPlaying.value).toBe(true);
    expect(e.install).not.toHaveBeenCalled();
    card.waitForSongEnd();
    expect(card.updateLine.value).toBe("Version 1.31.0 will install when the song ends…");
    await vi.advanceTimersByTimeAsync(4000);
    expect(e.install).not.toHaveBeenCalled();
    playing = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(e.install).toHaveBeenCalledTimes(1);
    expect(e.relaunched).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(e.install).toHaveBeenCalledTimes(1);
  });

  it("cancelling the wait stops asking and offers the version again", async () => {
    fake.on("audio_get_info", { state: "playing" });
    const e = env();
    const card = createSessionCard(e);
    await card.checkUpdates();
    await card.startInstall();
    card.waitForSongEnd();
    await vi.advanceTimersByTimeAsync(2000);
    const asked = fake.names().length;
    card.cancelWait();
    expect(card.updateLine.value).toBe("Version 1.31.0 available");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.names().length).toBe(asked);
    expect(e.install).not.toHaveBeenCalled();
  });

  it("a failed playback question counts as nothing playing", async () => {
    fake.fail("audio_get_info", "player gone");
    const e = env();
    const card = createSessionCard(e);
    await card.checkUpdates();
    await card.startInstall();
    expect(card.askPlaying.value).toBe(false);
    expect(e.install).toHaveBeenCalledTimes(1);
  });
});
