// DJ profiles as the keyboard shortcuts need them: the stored list with the active profile,
// saving it, and one setting of the active profile (kept in local storage too). Profiles live
// in the core's app setting "dj_profiles".
import { writePref } from "../app/prefs/storage";

export const PROFILES_SETTING = "dj_profiles";
export const PROFILES_EVENT = "dj-profiles-changed";

export interface DjProfile {
  name: string;
  settings: Record<string, string>;
  show_config?: unknown;
  linked_account?: { singer_id?: string; [field: string]: unknown } | null;
  [field: string]: unknown;
}

export interface ProfilesState {
  profiles: DjProfile[];
  active: string;
}

export interface ProfilesCore {
  getAppSetting(key: string): Promise<string | null>;
  setAppSetting(key: string, value: string): Promise<unknown>;
  setReservedNames(names: string[], active: string, linked: Record<string, string>): Promise<unknown>;
}

const RETRY_MS = [2000, 4000, 6000];

export function parseProfiles(raw: string | null): ProfilesState | null {
  if (raw === null || raw === "") return { profiles: [], active: "" };
  const v = JSON.parse(raw) as { profiles?: unknown; active?: unknown } | null;
  if (!v || typeof v !== "object" || !Array.isArray(v.profiles)) return { profiles: [], active: "" };
  const profiles = v.profiles
    .filter((p): p is DjProfile => !!p && typeof p === "object" && typeof (p as DjProfile).name === "string")
    .map((p) => ({ ...p, settings: p.settings && typeof p.settings === "object" ? p.settings : {} }));
  return { profiles, active: typeof v.active === "string" ? v.active : "" };
}

async function registerNames(core: ProfilesCore, state: ProfilesState): Promise<void> {
  const linked: Record<string, string> = {};
  for (const p of state.profiles) {
    const id = p.linked_account?.singer_id;
    if (typeof id === "string" && id) linked[p.name.toLowerCase()] = id;
  }
  try {
    await core.setReservedNames(
      state.profiles.map((p) => p.name),
      state.active,
      linked,
    );
  } catch (e) {
    console.error("set_reserved_names failed:", e);
  }
}

export async function loadProfiles(
  core: ProfilesCore,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<ProfilesState> {
  for (let attempt = 1; attempt <= RETRY_MS.length; attempt++) {
    try {
      const state = parseProfiles(await core.getAppSetting(PROFILES_SETTING));
      if (state) {
        if (state.profiles.length > 0) await registerNames(core, state);
        return state;
      }
    } catch (e) {
      console.error(`loadProfiles failed (attempt ${attempt}/${RETRY_MS.length}):`, e);
      if (attempt < RETRY_MS.length) await sleep(RETRY_MS[attempt - 1]);
    }
  }
  return { profiles: [], active: "" };
}

export async function saveProfiles(core: ProfilesCore, state: ProfilesState, target: EventTarget = window): Promise<void> {
  await core.setAppSetting(PROFILES_SETTING, JSON.stringify(state));
  await registerNames(core, state);
  target.dispatchEvent(new Event(PROFILES_EVENT));
}

export function activeProfile(state: ProfilesState): DjProfile | undefined {
  return state.profiles.find((p) => p.name === state.active);
}

// Saves the value into the active profile's settings, then into local storage.
export async function setActiveProfileSetting(core: ProfilesCore, state: ProfilesState, key: string, value: string): Promise<ProfilesState> {
  if (!activeProfile(state)) return state;
  const next: ProfilesState = {
    ...state,
    profiles: state.profiles.map((p) => (p.name === state.active ? { ...p, settings: { ...p.settings, [key]: value } } : p)),
  };
  await saveProfiles(core, next);
  writePref(key, value);
  return next;
}

export async function importSettingFromProfile(
  core: ProfilesCore,
  state: ProfilesState,
  fromName: string,
  key: string,
  fallback: string,
): Promise<ProfilesState> {
  const source = state.profiles.find((p) => p.name === fromName);
  if (!source) throw `DJ profile "${fromName}" was not found.`;
  const value = typeof source.settings[key] === "string" ? source.settings[key] : fallback;
  return setActiveProfileSetting(core, state, key, value);
}

