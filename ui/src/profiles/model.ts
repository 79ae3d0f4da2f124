// The DJ profile operations the profile selector, the settings card and the start-up call:
// create, delete and switch, capturing the outgoing DJ's preferences and show configuration and
// applying the incoming DJ's, with the linked profiles' cloud copies pushed and pulled.
import { errorText } from "../bridge";
import { removePref } from "../services/prefs/storage";
import type { ProfileCloud } from "./cloud";
import { type DjProfile, type ProfilesCore, type ProfilesState, activeProfile, saveProfiles } from "./profiles";
import { applySettings, captureSettings, staysWithRig } from "./settings";

export interface ShowConfig {
  kj_name?: string;
  [field: string]: unknown;
}

export interface ProfileCore extends ProfilesCore {
  getShowConfig(): Promise<ShowConfig>;
  setShowConfig(config: ShowConfig): Promise<unknown>;
  addSinger(name: string): Promise<string>;
  moveSinger(singerId: string, toSlot: number): Promise<unknown>;
  resetSession(): Promise<unknown>;
  getLineView(): Promise<{ slots?: unknown[]; pause_queue?: unknown[] }>;
}

export interface ProfileEnv {
  core: ProfileCore;
  cloud: Pick<ProfileCloud, "push" | "pull">;
  confirm(text: string): boolean;
  // Tells the host what failed of a switch they asked for (the page reloads after it).
  alert?(text: string): void;
  reload(): void;
  target?: EventTarget;
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
const replace = (state: ProfilesState, profile: DjProfile): ProfilesState => ({
  ...state,
  profiles: state.profiles.map((p) => (p.name === profile.name ? profile : p)),
});

export async function captureIntoProfile(env: ProfileEnv, state: ProfilesState, name: string): Promise<ProfilesState> {
  const profile = state.profiles.find((p) => p.name === name);
  if (!profile) return state;
  let show_config = profile.show_config;
  try {
    show_config = await env.core.getShowConfig();
  } catch (e) {
    console.error("get_show_config failed:", e);
  }
  return replace(state, { ...profile, settings: captureSettings(), show_config });
}

export async function applyShowConfig(env: ProfileEnv, profile: DjProfile): Promise<void> {
  const base =
    profile.show_config && typeof profile.show_config === "object"
      ? (profile.show_config as ShowConfig)
      : await env.core.getShowConfig();
  await env.core.setShowConfig({ ...base, kj_name: profile.name });
}

// `report`: the host asked for it, so a failure is said to them.
export async function insertHostAtTop(env: ProfileEnv, name: string, report = false): Promise<void> {
  try {
    const id = await env.core.addSinger(name);
    await env.core.moveSinger(id, 0);
  } catch (e) {
    console.error("insertHostAtTop:", e);
    if (report) env.alert?.(`Couldn't seat ${name} at slot #1: ${errorText(e)}`);
  }
}

export async function createProfile(env: ProfileEnv, state: ProfilesState, rawName: string): Promise<ProfilesState> {
  const name = rawName.trim();
  if (!name || state.profiles.some((p) => sameName(p.name, name))) return state;
  let next = state;
  const outgoing = activeProfile(state);
  if (outgoing) {
    next = await captureIntoProfile(env, next, outgoing.name);
    await env.cloud.push(activeProfile(next)!);
  }
  const created: DjProfile = { name, settings: captureSettings(), show_config: null };
  next = { profiles: [...next.profiles, created], active: name };
  await applyShowConfig(env, created);
  next = await captureIntoProfile(env, next, name);
  await saveProfiles(env.core, next, env.target);
  return next;
}

export async function deleteProfile(env: ProfileEnv, state: ProfilesState, name: string): Promise<ProfilesState> {
  if (!state.profiles.some((p) => p.name === name)) return state;
  const wasActive = state.active === name;
  const next: ProfilesState = {
    profiles: state.profiles.filter((p) => p.name !== name),
    active: wasActive ? "" : state.active,
  };
  if (wasActive) {
    try {
      const config = await env.core.getShowConfig();
      await env.core.setShowConfig({ ...config, kj_name: "" });
    } catch (e) {
      console.error("clearing kj_name failed:", e);
      env.alert?.(`"${name}" is deleted, but the phones still name them as the host: ${errorText(e)}`);
    }
  }
  await saveProfiles(env.core, next, env.target);
  // The core forgets the deleted profile's token with it.
  await env.core
    .setProfileSyncToken?.(name, null)
    .catch((e: unknown) => console.error("forgetting the sync token failed:", e));
  return next;
}

export const newShowQuestion = (name: string) => `Is ${name} beginning a new show?`;
export const resetQuestion = (name: string) =>
  `Clear the queue and reset the night?\n\nOK removes all singers and the night's song history. Cancel keeps the current queue.\n\nEither way, ${name} is seated at slot #1.`;

export async function switchProfile(env: ProfileEnv, state: ProfilesState, name: string): Promise<ProfilesState> {
  if (state.active === name) return state;
  let incoming = state.profiles.find((p) => p.name === name);
  if (!incoming) return state;
  let next = state;
  const outgoing = activeProfile(state);
  if (outgoing) {
    next = await captureIntoProfile(env, next, outgoing.name);
    await env.cloud.push(activeProfile(next)!);
  }
  const pulled = await env.cloud.pull(incoming);
  if (pulled) {
    const settings: Record<string, string> = {};
    for (const [k, v] of Object.entries(pulled.settings)) if (!staysWithRig(k)) settings[k] = v;
    incoming = { ...incoming, settings, show_config: pulled.show_config ?? incoming.show_config };
    next = replace(next, incoming);
  }
  applySettings(incoming.settings);
  await applyShowConfig(env, incoming);
  next = { ...next, active: name };
  await saveProfiles(env.core, next, env.target);

  if (env.confirm(newShowQuestion(name))) {
    if (env.confirm(resetQuestion(name))) {
      try {
        await env.core.resetSession();
        removePref("host-hidden-photo-accounts");
        await applyShowConfig(env, incoming);
      } catch (e) {
        console.error("new-show reset failed:", e);
        env.alert?.(`Couldn't reset the night for ${name}'s show: ${errorText(e)}`);
      }
    }
    await insertHostAtTop(env, name, true);
  }
  env.reload();
  return next;
}

// At the main window's start: an active DJ takes slot #1 of an empty line, once per window.
let seated = false;
export function resetSeating(): void {
  seated = false;
}

export async function seatActiveAtStart(env: ProfileEnv, state: ProfilesState): Promise<void> {
  if (seated || !activeProfile(state)) return;
  seated = true;
  try {
    const view = await env.core.getLineView();
    if ((view.slots?.length ?? 0) > 0 || (view.pause_queue?.length ?? 0) > 0) return;
  } catch (e) {
    console.error("get_line_view failed:", e);
    return;
  }
  await insertHostAtTop(env, state.active);
}
