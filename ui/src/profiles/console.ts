// The DJ profiles as the main console holds them: loaded at start (and on
// "dj-profiles-changed") into the header's selector, with the active DJ seated first on an
// empty line, and switched from the selector.
import type { ConsoleStore } from "../services/console/store";
import type { Core } from "../services/core";
import { profileCloud } from "./cloud";
import { type ProfileEnv, seatActiveAtStart, switchProfile } from "./model";
import { type ProfilesState, loadProfiles } from "./profiles";

export function createConsoleProfiles(core: Core, store: ConsoleStore, status: (text: string) => void) {
  let state: ProfilesState = { profiles: [], active: "" };
  const env: ProfileEnv = {
    core,
    cloud: profileCloud(),
    confirm: (text) => globalThis.confirm(text),
    alert: (text) => globalThis.alert(text),
    reload: () => globalThis.location?.reload(),
  };
  const publish = () => {
    store.djProfiles.value = state.profiles.map((p) => p.name);
    store.activeProfile.value = state.active;
  };
  return {
    async load(): Promise<void> {
      state = await loadProfiles(core);
      publish();
      await seatActiveAtStart(env, state);
    },
    async switchTo(name: string): Promise<void> {
      try {
        state = await switchProfile(env, state, name);
        publish();
      } catch (e) {
        status(typeof e === "string" ? e : String(e));
        publish();
      }
    },
  };
}

export type ConsoleProfiles = ReturnType<typeof createConsoleProfiles>;
