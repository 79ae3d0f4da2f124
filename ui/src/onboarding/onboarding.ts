// The first-run setup wizard and the tabs' tours, remembered in local storage. Only the main
// console runs them.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { Core } from "../services/core";
import { readPref, removePref, writePref } from "../services/prefs/storage";
import { scanLibrary, scanProgressText } from "../library/scan";
import { TOURS } from "./tours";

export const WIZARD_DONE_KEY = "orvella-setup-wizard-done";
export const TOURS_RESET_KEY = "orvella-tours-reset-v1";
export const tourSeenKey = (tab: string) => `orvella-tour-seen-${tab}`;
// Tabs whose tours the one-time reset shows again.
export const RESET_TOUR_TABS = ["inbox", "lullmix", "library", "nimbral", "analytics", "settings"];

export type WizardStep = "welcome" | "library" | "audio" | "lyrics" | "done";

export type OnboardingCore = Pick<
  Core,
  | "getSongCount"
  | "scanLibrary"
  | "getLibraryWatcherStatus"
  | "startLibraryWatcher"
  | "listAudioOutputDevices"
  | "setAudioOutputDevice"
  | "toggleLyricsWindow"
>;

export interface OnboardingEnv {
  core: OnboardingCore;
  currentTab: () => string;
  pickFolder: () => Promise<string | null>;
  // Subscribes to a core event; returns the undo.
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  // The lyrics screen was shown or hidden from the wizard (the header's button follows it).
  lyricsToggled?: (visible: boolean) => void;
}

export function createOnboarding(env: OnboardingEnv) {
  const wizardOpen = signal(false);
  const step = signal<WizardStep>("welcome");
  const scanning = signal(false);
  const scanStatus = signal("");
  const songCount = signal(0);
  const devices = signal<string[]>([]);
  const device = signal("");
  const deviceError = signal("");
  const lyricsVisible = signal(false);
  const lyricsError = signal("");
  const tour = signal<{ tab: string; index: number } | null>(null);
  let unlistenScan: (() => void) | null = null;

  function resetToursOnce(): void {
    try {
      if (readPref(TOURS_RESET_KEY) === "1") return;
      for (const tab of RESET_TOUR_TABS) removePref(tourSeenKey(tab));
      writePref(TOURS_RESET_KEY, "1");
    } catch {
      // storage switched off: the tours simply show
    }
  }

  function offerTour(tab: string): void {
    if (wizardOpen.value || tour.value || !TOURS[tab]) return;
    if (readPref(tourSeenKey(tab)) === "1") return;
    tour.value = { tab, index: 0 };
  }

  function closeTour(): void {
    const t = tour.value;
    if (!t) return;
    writePref(tourSeenKey(t.tab), "1");
    tour.value = null;
  }

  async function openWizard(): Promise<void> {
    tour.value = null;
    step.value = "welcome";
    wizardOpen.value = true;
    unlistenScan?.();
    unlistenScan = env.listen("scan-progress", (p) => {
      const text = scanProgressText(p);
      if (text !== null && scanning.value) scanStatus.value = text;
    });
    try {
      const n = await env.core.getSongCount();
      songCount.value = typeof n === "number" ? n : 0;
    } catch (e) {
      console.error("get_song_count_cmd failed:", e);
    }
  }

  async function loadDevices(): Promise<void> {
    device.value = readPref("orvella-audio-device") ?? "";
    try {
      const list = await env.core.listAudioOutputDevices();
      devices.value = Array.isArray(list) ? list : [];
      deviceError.value = "";
    } catch (e) {
      deviceError.value = `Couldn't list audio devices: ${errorText(e)}`;
    }
  }

  return {
    wizardOpen,
    step,
    scanning,
    scanStatus,
    songCount,
    devices,
    device,
    deviceError,
    lyricsVisible,
    lyricsError,
    tour,
    // At console start: the one-time tour reset, then the wizard or the Rotation tab's tour.
    async start(): Promise<void> {
      resetToursOnce();
      if (readPref(WIZARD_DONE_KEY) !== "1") await openWizard();
      else offerTour("rotation");
    },
    openWizard,
    goTo(next: WizardStep): void {
      step.value = next;
      if (next === "audio") void loadDevices();
    },
    libraryLine(): string {
      if (scanStatus.value) return scanStatus.value;
      return songCount.value > 0 ? `✓ Library already scanned — ${songCount.value.toLocaleString()} songs` : "";
    },
    async chooseFolder(): Promise<void> {
      if (scanning.value) return;
      let folder: string | null;
      try {
        folder = await env.pickFolder();
      } catch (e) {
        scanStatus.value = `Error: ${errorText(e)}`;
        return;
      }
      if (!folder) return;
      scanning.value = true;
      scanStatus.value = "Scanning library...";
      try {
        const r = await scanLibrary(env.core, folder, "always");
        songCount.value = r.totalSongs;
        scanStatus.value = r.watcherError
          ? `${r.status} — but the folder watcher could not start: ${r.watcherError}`
          : r.status;
      } catch (e) {
        scanStatus.value = `Error: ${errorText(e)}`;
      } finally {
        scanning.value = false;
      }
    },
    async chooseDevice(name: string): Promise<void> {
      try {
        await env.core.setAudioOutputDevice(name === "" ? null : name);
        device.value = name;
        writePref("orvella-audio-device", name);
        deviceError.value = "";
      } catch (e) {
        deviceError.value = `Couldn't switch device: ${errorText(e)}`;
      }
    },
    async launchLyrics(): Promise<void> {
      try {
        lyricsError.value = "";
        lyricsVisible.value = (await env.core.toggleLyricsWindow()) === true;
        env.lyricsToggled?.(lyricsVisible.value);
      } catch (e) {
        console.error("toggle_lyrics_window failed:", e);
        lyricsVisible.value = false;
        lyricsError.value = `Couldn't open the lyrics screen: ${errorText(e)}`;
      }
    },
    finishWizard(): void {
      writePref(WIZARD_DONE_KEY, "1");
      wizardOpen.value = false;
      unlistenScan?.();
      unlistenScan = null;
      offerTour(env.currentTab());
    },
    // A tab was selected: the open tour counts as seen, and the new tab's tour is offered.
    onTabSelected(tab: string): void {
      closeTour();
      offerTour(tab);
    },
    tourNext(): void {
      const t = tour.value;
      if (!t) return;
      if (t.index >= TOURS[t.tab].steps.length - 1) closeTour();
      else tour.value = { ...t, index: t.index + 1 };
    },
    tourBack(): void {
      const t = tour.value;
      if (t && t.index > 0) tour.value = { ...t, index: t.index - 1 };
    },
    skipTour: closeTour,
    dispose(): void {
      unlistenScan?.();
      unlistenScan = null;
    },
  };
}

export type Onboarding = ReturnType<typeof createOnboarding>;
