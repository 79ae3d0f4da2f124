// The "🎧 DJ Profiles" card's logic: adding a DJ (claiming the stage name, with its history kept
// or archived), deleting one, and linking a profile to the DJ's singer-app account so their
// songs credit it and their settings travel through the cloud. The link's sync token goes to
// the core with the next save and is never kept in the stored profiles.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { CloudStatusError } from "../cloud/client";
import type { ProfileCloud } from "../profiles/cloud";
import { type ProfileCore, applyShowConfig, captureIntoProfile, createProfile, deleteProfile } from "../profiles/model";
import {
  type DjProfile,
  type LinkedAccount,
  PROFILES_EVENT,
  type ProfilesState,
  activeProfile,
  loadProfiles,
  saveProfiles,
} from "../profiles/profiles";
import { applySettings, staysWithRig } from "../profiles/settings";

export interface DjProfilesCore extends ProfileCore {
  stageNameHistoryCount(name: string): Promise<number>;
  archiveStageNameHistory(name: string): Promise<unknown>;
}

// The account calls of the vendor's cloud the card makes (the rig's account token as bearer,
// except the singer's own sign-in).
export interface DjLinkCloud {
  signedIn(): boolean;
  singerLogin(email: string, password: string): Promise<string>;
  linkDj(singerToken: string, stageName: string): Promise<unknown>;
  unlinkDj(stageName: string): Promise<void>;
}

export interface DjProfilesEnv {
  core: DjProfilesCore;
  cloud: DjLinkCloud;
  profileCloud: Pick<ProfileCloud, "push" | "pull">;
  confirm(text: string): boolean;
  alert(text: string): void;
  reload(): void;
  // Reads the show configuration again (the Singer Phones card shows it).
  reloadShowConfig(): Promise<void> | void;
  today(): string;
  target?: EventTarget;
}

export const NO_PROFILES = "No DJ profiles yet — add yourself below.";
export const SIGN_IN_TO_LINK =
  "Sign this rig in to your Orvella account (on the Gigs tab) before linking a DJ's account.";
export const ARCHIVE_FAILED = "Couldn't archive that history — the name was not claimed.";
export const WRONG_PASSWORD = "Wrong email or password.";
export const SIGN_IN_FAILED = "Sign-in failed — please try again.";
export const LINK_FAILED = "Linking failed — please try again.";
export const UNREACHABLE = "Couldn't reach the cloud — check this rig's connection.";
export const PULL_FAILED =
  "Couldn't pull the cloud settings right now — the link is saved and they'll sync on the next profile switch.";
export const REVOKE_FAILED = "Couldn't reach the cloud to revoke the link — try again when this rig is online.";
export const PUSH_FAILED =
  "The account is linked, but this rig's settings couldn't be made the cloud copy — the cloud keeps what it had.";
export const deletedButLinked = (name: string) =>
  `"${name}" is deleted here, but the cloud couldn't be reached to revoke the link — their PWA account still holds the name.`;

export const claimedText = (name: string) => `"${name}" is already claimed by a DJ on this rig.`;

export const claimHistoryQuestion = (name: string, n: number) =>
  `"${name}" already has ${n} ${n === 1 ? "performance" : "performances"} in this rig's history.\n\n` +
  "Claim the name anyway and attach that history to this DJ?\n\n" +
  "OK — claim it, keep the history\nCancel — more options";

export const archiveQuestion = (name: string, today: string) =>
  `Archive the existing "${name}" history so the name starts blank?\n\n` +
  `Nothing is deleted — it moves under "${name} (archived ${today})".\n\n` +
  "OK — archive and claim the blank name\nCancel — choose a different name";

export const deleteQuestion = (p: DjProfile) =>
  `Delete DJ profile "${p.name}"? Their saved settings are lost.${p.linked_account ? " This also unlinks their PWA account." : ""}`;

export const pullQuestion = (displayName: string) =>
  `${displayName}'s account already has DJ settings in the cloud (from another rig).\n\n` +
  "OK — pull those settings onto this rig\nCancel — keep this rig's settings and make them the cloud copy";

export const unlinkQuestion = (name: string, displayName: string) =>
  `Unlink "${name}" from ${displayName}'s PWA account?\n\n` +
  "Performances stop crediting the account and settings stop syncing. The profile itself stays on this rig.";

export const linkedWho = (a: LinkedAccount) =>
  typeof a.email === "string" && a.email ? a.email : String(a.display_name ?? "");
export const linkedTitle = (name: string, a: LinkedAccount) =>
  `"${name}" is exclusively linked to ${linkedWho(a)} — only that account's phone can use the name`;

// The local date as the core names an archived history ("2026-03-14").
export function localDate(d = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// A failure of fetch itself (no network, aborted), as opposed to a refusal or an odd answer.
const isNetworkFailure = (e: unknown) =>
  e instanceof TypeError || (e instanceof DOMException && e.name === "AbortError");

const str = (v: unknown) => (typeof v === "string" ? v : "");
const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function createDjProfiles(env: DjProfilesEnv) {
  const state = signal<ProfilesState>({ profiles: [], active: "" });
  const name = signal("");
  const email = signal("");
  const linkFor = signal<string | null>(null);
  const linkEmail = signal("");
  const linkPassword = signal("");
  const linkError = signal("");
  const linking = signal(false);
  const profileEnv = {
    core: env.core,
    cloud: env.profileCloud,
    confirm: env.confirm,
    alert: env.alert,
    reload: env.reload,
    target: env.target,
  };

  const find = (n: string) => state.value.profiles.find((p) => p.name === n);
  const put = (p: DjProfile): ProfilesState => ({
    ...state.value,
    profiles: state.value.profiles.map((x) => (x.name === p.name ? p : x)),
  });

  async function load(): Promise<void> {
    state.value = await loadProfiles(env.core);
  }

  // The card's own actions save as they go; while one runs, the list's change event is its own.
  let acting = 0;
  const own =
    <A extends unknown[]>(action: (...args: A) => Promise<void>) =>
    async (...args: A): Promise<void> => {
      acting++;
      try {
        await action(...args);
      } finally {
        acting--;
      }
    };

  // Reads the list again when it is saved elsewhere (the header's DJ switch), so the card never
  // writes back a list that another save has overtaken. Returns the undo.
  function follow(): () => void {
    const target = env.target ?? window;
    const reread = () => {
      if (acting === 0) void load().catch((e) => console.error("Failed to reload DJ profiles:", e));
    };
    target.addEventListener(PROFILES_EVENT, reread);
    return () => target.removeEventListener(PROFILES_EVENT, reread);
  }

  // Whether the name may be claimed: its history is kept, or archived first.
  async function mayClaim(n: string): Promise<boolean> {
    let count = 0;
    try {
      count = Number(await env.core.stageNameHistoryCount(n)) || 0;
    } catch (e) {
      console.error("stage_name_history_count failed:", e);
    }
    if (count <= 0 || env.confirm(claimHistoryQuestion(n, count))) return true;
    if (!env.confirm(archiveQuestion(n, env.today()))) return false;
    try {
      await env.core.archiveStageNameHistory(n);
      return true;
    } catch (e) {
      console.error("archive_stage_name_history failed:", e);
      env.alert(ARCHIVE_FAILED);
      return false;
    }
  }

  async function add(): Promise<void> {
    const n = name.value.trim();
    if (!n) return;
    if (state.value.profiles.some((p) => sameName(p.name, n))) return env.alert(claimedText(n));
    if (!(await mayClaim(n))) return;
    try {
      state.value = await createProfile(profileEnv, state.value, n);
      const typed = email.value.trim();
      if (typed) {
        const created = find(n);
        if (created) {
          state.value = put({ ...created, account_email: typed });
          await saveProfiles(env.core, state.value, env.target);
          openLink(n);
        }
      }
      name.value = "";
      email.value = "";
    } catch (e) {
      env.alert(errorText(e));
    }
    await env.reloadShowConfig();
  }

  async function remove(n: string): Promise<void> {
    const p = find(n);
    if (!p || !env.confirm(deleteQuestion(p))) return;
    let stillLinked = false;
    if (p.linked_account && env.cloud.signedIn()) {
      try {
        await env.cloud.unlinkDj(p.name);
      } catch (e) {
        console.error("dj-link revoke on delete failed:", e);
        stillLinked = true;
      }
    }
    try {
      state.value = await deleteProfile(profileEnv, state.value, n);
      if (stillLinked) env.alert(deletedButLinked(n));
    } catch (e) {
      env.alert(errorText(e));
    }
    if (linkFor.value === n) linkFor.value = null;
    await env.reloadShowConfig();
  }

  function openLink(n: string): void {
    const p = find(n);
    if (!p) return;
    if (!env.cloud.signedIn()) return env.alert(SIGN_IN_TO_LINK);
    linkFor.value = n;
    linkEmail.value = str(p.account_email) || str(p.linked_account?.email);
    linkPassword.value = "";
    linkError.value = "";
  }

  function closeLink(): void {
    linkFor.value = null;
    linkPassword.value = "";
    linkError.value = "";
  }

  // Signs in as the DJ's singer account, links it to the stage name, then settles whose
  // settings win: the cloud copy (pulled) or this rig's (pushed as the new cloud copy).
  async function submitLink(): Promise<void> {
    const n = linkFor.value;
    const typed = linkEmail.value.trim();
    const password = linkPassword.value;
    if (!n || !typed || !password || linking.value) return;
    linking.value = true;
    linkError.value = "";
    try {
      let singerToken: string;
      try {
        singerToken = await env.cloud.singerLogin(typed, password);
      } catch (e) {
        if (isNetworkFailure(e)) throw e;
        console.error("singer sign-in for linking failed:", e);
        linkError.value = e instanceof CloudStatusError && e.status === 401 ? WRONG_PASSWORD : SIGN_IN_FAILED;
        return;
      }
      let answer: Record<string, unknown>;
      try {
        answer = ((await env.cloud.linkDj(singerToken, n)) ?? {}) as Record<string, unknown>;
      } catch (e) {
        if (isNetworkFailure(e)) throw e;
        console.error("dj-link failed:", e);
        linkError.value = LINK_FAILED;
        return;
      }
      const account: LinkedAccount = {
        singer_id: str(answer.singer_id),
        display_name: str(answer.display_name),
        email: str(answer.email) || typed,
        sync_token: str(answer.sync_token),
      };
      const current = find(n);
      if (!current) return closeLink();
      let profile: DjProfile = { ...current, linked_account: account, account_email: account.email };
      state.value = put(profile);
      const isActive = state.value.active === n;
      let pulledActive = false;
      if (answer.has_cloud_profile === true && env.confirm(pullQuestion(account.display_name || account.email || n))) {
        const pulled = await env.profileCloud.pull(profile);
        if (pulled) {
          const settings: Record<string, string> = {};
          for (const [k, v] of Object.entries(pulled.settings)) if (!staysWithRig(k)) settings[k] = v;
          profile = { ...profile, settings, show_config: pulled.show_config ?? profile.show_config };
          state.value = put(profile);
          pulledActive = isActive;
        } else {
          env.alert(PULL_FAILED);
        }
      } else {
        if (isActive) {
          state.value = await captureIntoProfile(profileEnv, state.value, n);
          profile = find(n) ?? profile;
        }
        if (!(await env.profileCloud.push(profile))) env.alert(PUSH_FAILED);
      }
      await saveProfiles(env.core, state.value, env.target);
      closeLink();
      if (pulledActive) {
        applySettings(profile.settings);
        await applyShowConfig(profileEnv, profile);
        env.reload();
      }
    } catch (e) {
      if (isNetworkFailure(e)) linkError.value = UNREACHABLE;
      else linkError.value = errorText(e);
    } finally {
      linking.value = false;
    }
  }

  async function unlink(n: string): Promise<void> {
    const p = find(n);
    if (!p?.linked_account) return;
    const who = str(p.linked_account.display_name) || linkedWho(p.linked_account);
    if (!env.confirm(unlinkQuestion(n, who))) return;
    try {
      await env.cloud.unlinkDj(n);
    } catch (e) {
      console.error("dj-link revoke failed:", e);
      return env.alert(REVOKE_FAILED);
    }
    try {
      state.value = put({ ...p, linked_account: null });
      await saveProfiles(env.core, state.value, env.target);
      // The token of a link that is gone is of no further use; the core forgets it.
      await env.core.setProfileSyncToken?.(n, null);
    } catch (e) {
      env.alert(errorText(e));
    }
  }

  const active = () => activeProfile(state.value);

  return {
    state,
    name,
    email,
    linkFor,
    linkEmail,
    linkPassword,
    linkError,
    linking,
    active,
    load,
    follow,
    add: own(add),
    remove: own(remove),
    openLink,
    closeLink,
    submitLink: own(submitLink),
    unlink: own(unlink),
  };
}

export type DjProfiles = ReturnType<typeof createDjProfiles>;
