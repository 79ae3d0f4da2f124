// The console's start-up sequence, in its fixed order. Features that later parts of the
// interface own (the setup wizard and tours, the show link, DJ profiles, MIDI, the inbox's
// persistence, the cloud song sync, automatic backups, their core events) come in as hooks;
// each step that fails shows its text on the status line and the next step still runs.
import { errorText, listen, type Unlisten } from "../../bridge";
import type { Core } from "../../services/core";
import { prefOrDefault } from "../../services/prefs/catalogue";
import { readFlagPref, readPref } from "../../services/prefs/storage";
import { ACCEPTING_KEY, followAccepting } from "../../show/inbox/accepting";
import { storedPanes } from "./panes";
import type { Refresher } from "./refresh";
import type { ConsoleStore } from "../../services/console/store";
import { applyUiScale, storedUiScale } from "../../services/prefs/uiScale";
import { SHORTCUTS_EVENT } from "../../shortcuts/shortcuts";

export const BACKUP_CHECK_MS = 3600 * 1000;
export const UPDATE_CHECK_DELAY_MS = 5000;

export interface StartupHooks {
  // Step 1: the setup wizard when not done, else the Rotation tab's tour.
  wizardOrTour?: () => void;
  // Step 2: the show link routine (run again on "orvella-network-changed").
  showLink?: () => Promise<void> | void;
  // Step 3: load the DJ profiles (again on "dj-profiles-changed").
  loadProfiles?: () => Promise<void> | void;
  // Step 4: the MIDI transport actions and MIDI itself.
  startMidi?: () => Promise<void> | void;
  // Step 8: a key press for the keyboard shortcuts; true when a shortcut took it.
  shortcutKey?: (e: KeyboardEvent) => boolean;
  shortcutsChanged?: () => void;
  escapeKey?: (e: KeyboardEvent) => void;
  // Step 6: read the saved inbox back (and keep saving it from then on).
  restorePending?: () => Promise<void>;
  // Step 9.
  cloudSongSync?: () => Promise<void> | void;
  automaticBackupCheck?: () => Promise<void> | void;
  // Step 11: subscribe the core events of the inbox, show link, turns and show events.
  subscribeEvents?: (listen: (event: string, handler: (payload: unknown) => void) => void) => void;
}

export interface StartupEnv {
  store: ConsoleStore;
  core: Core;
  refresher: Refresher;
  status: (text: string, ms?: number) => void;
  hooks: StartupHooks;
  checkUpdate: () => Promise<string | null>;
  // Registers teardown work (listeners, intervals, timers).
  onTeardown: (fn: () => void) => void;
  target?: Window;
}

// Reads the visibility of both display windows; a failure leaves the button states as they are.
export async function readDisplayWindows(store: ConsoleStore, core: Core): Promise<void> {
  try {
    const [lyrics, rotation] = await Promise.all([core.lyricsWindowVisible(), core.rotationWindowVisible()]);
    store.displayWindows.value = { lyrics: lyrics === true, rotation: rotation === true };
  } catch (e) {
    console.error("Failed to read display window state:", e);
  }
}

export const AUDIO_DEVICE_MISSING = (device: string) =>
  `⚠️ Audio output "${device}" is not connected — using the system default. Fix it in Settings → Audio Output.`;

// The duplicate policy's cooldown in whole minutes from the stored hours (at least 1).
export function cooldownMinutes(): number {
  const raw = readPref("setting_cooldown_hours");
  const hours = raw === null || raw.trim() === "" ? 2 : Number(raw);
  return Math.max(1, Math.round((Number.isFinite(hours) ? hours : 2) * 60));
}

async function pushSettings(env: StartupEnv, step: (name: string, fn: () => Promise<unknown>) => Promise<void>) {
  const { core, store } = env;
  await step("Auto-advance", () => core.setAutoAdvance(readFlagPref("orvella-auto-advance")));
  const crossfade = readPref("setting_crossfade_secs");
  if (crossfade !== null && crossfade.trim() !== "" && Number.isFinite(Number(crossfade))) {
    await step("Crossfade", () => core.setCrossfadeSecs(Number(crossfade)));
  }
  const device = readPref("orvella-audio-device");
  if (device) {
    await step("Audio output", async () => {
      const devices = await core.listAudioOutputDevices();
      if (Array.isArray(devices) && devices.includes(device)) await core.setAudioOutputDevice(device);
      else env.status(AUDIO_DEVICE_MISSING(device), 15000);
    });
  }
  await step("Duplicate policy", () =>
    core.setDuplicatePolicy(prefOrDefault("setting_duplicate_mode") || "session", cooldownMinutes()),
  );
  const gigId = store.selectedGigId.value || null;
  const gig = store.gigs.value.find((g) => g.id === gigId);
  await step("Active gig", () =>
    core.setActiveGig(gigId, gig && typeof gig.venue_name === "string" ? gig.venue_name : null),
  );
}

export async function runStartup(env: StartupEnv): Promise<void> {
  const { store, core, refresher, hooks } = env;
  const target = env.target ?? window;
  const timers: ReturnType<typeof setTimeout>[] = [];
  const intervals: ReturnType<typeof setInterval>[] = [];
  const unlisteners: Unlisten[] = [];
  let torn = false;
  env.onTeardown(() => {
    torn = true;
    timers.forEach(clearTimeout);
    intervals.forEach(clearInterval);
    unlisteners.splice(0).forEach((u) => u());
  });
  const windowEvent = (name: string, fn: (e: Event) => void) => {
    target.addEventListener(name, fn);
    unlisteners.push(() => target.removeEventListener(name, fn));
  };
  const coreEvent = (event: string, handler: (payload: unknown) => void) => {
    listen(event, handler).then(
      (u) => (torn ? u() : unlisteners.push(u)),
      (e) => console.error(`Could not listen to ${event}:`, e),
    );
  };
  // A step that fails shows "{name}: {error}" and the sequence goes on.
  const step = async (name: string, fn: () => Promise<unknown> | unknown) => {
    try {
      await fn();
    } catch (e) {
      console.error(`${name}:`, e);
      env.status(`${name}: ${errorText(e)}`);
    }
  };

  // 1. Flags and sizes, the wizard or the first tour, one refresh. Whether phones may request
  // is the show's: a console that never stored a choice takes it from the core, rather than
  // push "off" to every phone when it connects.
  if (readPref(ACCEPTING_KEY) === null) {
    await step("Accept Requests Online", async () => followAccepting(store, (await core.requestsAccepting()) === true));
  } else {
    store.acceptingRequests.value = readFlagPref(ACCEPTING_KEY);
  }
  store.autoApprove.value = readFlagPref("orvella-auto-approve");
  store.showConnectionMode.value = prefOrDefault("orvella-show-connection") === "lan" ? "lan" : "cloud";
  store.selectedGigId.value = readPref("orvella-selected-gig-id") ?? "";
  store.panes.value = storedPanes();
  store.uiScale.value = storedUiScale();
  await step("Setup wizard", () => hooks.wizardOrTour?.());
  await refresher.refreshConsole();
  if (torn) return;

  // 2. The show link, and again whenever the network settings change.
  await step("Show link", () => hooks.showLink?.());
  windowEvent("orvella-network-changed", () => void step("Show link", () => hooks.showLink?.()));

  // 3. DJ profiles.
  await step("DJ profiles", () => hooks.loadProfiles?.());
  windowEvent("dj-profiles-changed", () => void step("DJ profiles", () => hooks.loadProfiles?.()));

  // 4. Display windows, MIDI, the stored UI scale.
  await readDisplayWindows(store, core);
  await step("MIDI", () => hooks.startMidi?.());
  applyUiScale(store.uiScale.value);

  // 5. Stored settings to the core.
  await pushSettings(env, step);

  // 6. The inbox as it was left.
  await step("Pending requests", async () => {
    if (hooks.restorePending) return hooks.restorePending();
    const saved = await core.getPersistedPendingRequests();
    if (Array.isArray(saved) && saved.length > 0)
      store.pendingRequests.value = saved as typeof store.pendingRequests.value;
  });

  // 7. A turn to resume and the session recovery note.
  await step("Resumable turn", async () => {
    store.resumeOffer.value = (await core.getResumableTurn()) ?? null;
  });
  await step("Session recovery note", async () => {
    const note = await core.takeSessionRecoveryNote();
    if (typeof note === "string" && note) env.status(`⚠️ ${note}`, 0);
  });
  if (torn) return;

  // 8. Window listeners are the console's own (see console.ts); the shortcut change event here.
  windowEvent(SHORTCUTS_EVENT, () => hooks.shortcutsChanged?.());

  // 9. The cloud song sync once; the automatic backup check now and hourly.
  await step("Cloud song sync", () => hooks.cloudSongSync?.());
  await step("Automatic backup", () => hooks.automaticBackupCheck?.());
  intervals.push(
    setInterval(() => void step("Automatic backup", () => hooks.automaticBackupCheck?.()), BACKUP_CHECK_MS),
  );

  // 10. The update check, a little later; a failed check is ignored.
  timers.push(
    setTimeout(() => {
      env.checkUpdate().then(
        (version) => {
          if (version) env.status(`Orvella ${version} is available — install it from Settings → Session & Data`, 15000);
        },
        () => undefined,
      );
    }, UPDATE_CHECK_DELAY_MS),
  );

  // 11. Core events.
  hooks.subscribeEvents?.(coreEvent);
}
