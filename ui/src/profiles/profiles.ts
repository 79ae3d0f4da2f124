// DJ profiles: the stored list with the active profile, reading and saving it, and one setting
// of the active profile (kept in local storage too). Profiles live in the core's app setting
// "dj_profiles".
//
// Reading is guarded so stored profiles are never lost to a bad read: after a read that failed
// (as opposed to an empty value) every save is refused until a later read succeeds, and stored
// text that cannot be read is copied to "dj_profiles_unreadable" before anything may overwrite
// it. A profile's cloud sync token is kept by the core and never written into the JSON.
import { signal } from "@preact/signals";
import { writePref } from "../services/prefs/storage";

export const PROFILES_SETTING = "dj_profiles";
export const UNREADABLE_SETTING = "dj_profiles_unreadable";
export const PROFILES_EVENT = "dj-profiles-changed";
export const SAVE_REFUSED_TEXT =
  "The DJ profiles could not be read, so they were not saved over. Try again once they load.";

export interface LinkedAccount {
  singer_id?: string;
  display_name?: string;
  email?: string;
  [field: string]: unknown;
}

export interface DjProfile {
  name: string;
  settings: Record<string, string>;
  show_config?: unknown;
  linked_account?: LinkedAccount | null;
  account_email?: string;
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
  // The core's keeping of each linked profile's sync token; optional for callers that only read.
  setProfileSyncToken?(name: string, token: string | null): Promise<unknown>;
}

const RETRY_MS = [2000, 4000, 6000];

// True while the last read failed: saving now could wipe profiles that are stored but unread.
export const profilesReadFailed = signal(false);

export class UnreadableProfiles extends Error {}

// An empty value is no profiles; text that is not JSON throws `UnreadableProfiles`; JSON
// without a profile list gives null (usable as "no profiles", but worth keeping aside).
export function parseProfiles(raw: string | null): ProfilesState | null {
  if (raw === null || raw === "") return { profiles: [], active: "" };
  let v: { profiles?: unknown; active?: unknown } | null;
  try {
    v = JSON.parse(raw);
  } catch (e) {
    throw new UnreadableProfiles(String(e));
  }
  if (!v || typeof v !== "object" || !Array.isArray(v.profiles)) return null;
  const profiles = v.profiles
    .filter((p): p is DjProfile => !!p && typeof p === "object" && typeof (p as DjProfile).name === "string")
    .map((p) => ({
      ...p,
      settings: p.settings && typeof p.settings === "object" && !Array.isArray(p.settings) ? p.settings : {},
    }));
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

// The state as stored: linked accounts without their sync tokens.
export function withoutTokens(state: ProfilesState): ProfilesState {
  return {
    ...state,
    profiles: state.profiles.map((p) => {
      if (!p.linked_account || typeof p.linked_account !== "object" || !("sync_token" in p.linked_account)) return p;
      const { sync_token: _token, ...account } = p.linked_account;
      return { ...p, linked_account: account };
    }),
  };
}

// Tokens an older store kept inside the JSON move to the core; true when any did.
async function moveTokensToCore(core: ProfilesCore, state: ProfilesState): Promise<boolean> {
  let moved = false;
  for (const p of state.profiles) {
    const token = p.linked_account?.sync_token;
    if (typeof token !== "string" || !token || !core.setProfileSyncToken) continue;
    await core.setProfileSyncToken(p.name, token);
    moved = true;
  }
  return moved;
}

// Moves tokens found in the stored JSON to the core and rewrites the JSON without them. When
// the core cannot take them now they stay in memory, and the next save tries again.
async function settleTokens(core: ProfilesCore, state: ProfilesState): Promise<ProfilesState> {
  if (!core.setProfileSyncToken) return state;
  try {
    if (await moveTokensToCore(core, state))
      await core.setAppSetting(PROFILES_SETTING, JSON.stringify(withoutTokens(state)));
    return withoutTokens(state);
  } catch (e) {
    console.error("moving sync tokens to the core failed:", e);
    return state;
  }
}

export async function loadProfiles(
  core: ProfilesCore,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<ProfilesState> {
  let unreadable: string | null = null;
  for (let attempt = 1; attempt <= RETRY_MS.length; attempt++) {
    let raw: string | null = null;
    try {
      raw = await core.getAppSetting(PROFILES_SETTING);
      unreadable = null;
      const parsed = parseProfiles(raw);
      if (!parsed) {
        // JSON without a profile list: no profiles, but the text is kept aside first.
        if (!(await keepAside(core, raw ?? ""))) return failedRead();
        profilesReadFailed.value = false;
        return { profiles: [], active: "" };
      }
      profilesReadFailed.value = false;
      const state = await settleTokens(core, parsed);
      if (state.profiles.length > 0) await registerNames(core, state);
      return state;
    } catch (e) {
      if (e instanceof UnreadableProfiles) unreadable = raw;
      console.error(`loadProfiles failed (attempt ${attempt}/${RETRY_MS.length}):`, e);
      if (attempt < RETRY_MS.length) await sleep(RETRY_MS[attempt - 1]);
    }
  }
  // Unreadable text that is safely copied aside no longer blocks saving.
  if (unreadable !== null && (await keepAside(core, unreadable))) {
    profilesReadFailed.value = false;
    return { profiles: [], active: "" };
  }
  return failedRead();
}

function failedRead(): ProfilesState {
  profilesReadFailed.value = true;
  return { profiles: [], active: "" };
}

async function keepAside(core: ProfilesCore, raw: string): Promise<boolean> {
  try {
    await core.setAppSetting(UNREADABLE_SETTING, raw);
    console.error(`Unreadable DJ profiles were kept as "${UNREADABLE_SETTING}"`);
    return true;
  } catch (e) {
    console.error("keeping the unreadable DJ profiles aside failed:", e);
    return false;
  }
}

export async function saveProfiles(
  core: ProfilesCore,
  state: ProfilesState,
  target: EventTarget = window,
): Promise<void> {
  if (profilesReadFailed.value) throw SAVE_REFUSED_TEXT;
  // A core that keeps tokens gets them first; the JSON then goes without them.
  let stored = state;
  if (core.setProfileSyncToken) {
    await moveTokensToCore(core, state);
    stored = withoutTokens(state);
  }
  await core.setAppSetting(PROFILES_SETTING, JSON.stringify(stored));
  await registerNames(core, state);
  target.dispatchEvent(new Event(PROFILES_EVENT));
}

export function activeProfile(state: ProfilesState): DjProfile | undefined {
  return state.profiles.find((p) => p.name === state.active);
}

// Saves the value into the active profile's settings, then into local storage.
export async function setActiveProfileSetting(
  core: ProfilesCore,
  state: ProfilesState,
  key: string,
  value: string,
): Promise<ProfilesState> {
  if (!activeProfile(state)) return state;
  const next: ProfilesState = {
    ...state,
    profiles: state.profiles.map((p) =>
      p.name === state.active ? { ...p, settings: { ...p.settings, [key]: value } } : p,
    ),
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
