// What the show's views need of the console around them: the core, the console's store, the
// status line, the refresh cycle, the host's blocking questions, a clock and a random source.
// Tests build one with fakes; the console builds the real one.
import type { Core } from "../../services/core";
import type { ConsoleStore } from "../../services/console/store";
import { type CloudAccess, noCloud } from "./cloud";

export interface DjProfile {
  name: string;
  // The singer account linked to the profile, when one is.
  linkedSingerId?: string | null;
}

export interface ShowEnv {
  core: Core;
  store: ConsoleStore;
  status: (text: string, ms?: number) => void;
  refresh: () => Promise<void>;
  // A debounced refresh, for changes that only announce themselves.
  requestRefresh: () => void;
  confirm: (text: string) => boolean;
  alert: (text: string) => void;
  now: () => number;
  random: () => number;
  cloud: CloudAccess;
  // The DJ profiles and the active one's name ("" for none).
  profiles: () => DjProfile[];
  activeProfile: () => string;
  // Selects another tab of the main window.
  selectTab: (tab: "library" | "rotation") => void;
}

export function browserAsk(): Pick<ShowEnv, "confirm" | "alert"> {
  return {
    confirm: (text) => globalThis.confirm(text),
    alert: (text) => globalThis.alert(text),
  };
}

export function defaultEnvParts(
  store: ConsoleStore,
): Pick<ShowEnv, "now" | "random" | "cloud" | "profiles" | "activeProfile"> {
  return {
    now: () => Date.now(),
    random: () => Math.random(),
    cloud: noCloud,
    profiles: () => store.djProfiles.value.map((name) => ({ name })),
    activeProfile: () => store.activeProfile.value,
  };
}
