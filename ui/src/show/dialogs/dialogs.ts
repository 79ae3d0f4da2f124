// The small dialogs that act on one singer or slot of the line: removing it, messaging or
// banning a phone, moderating a photo, changing or quarantining a queued song. Each reports on
// the rotation view's toast, the status line or an alert, and refreshes after a line change.
import { signal } from "@preact/signals";
import type { LineViewSlot, RequestSong } from "../../services/core";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import type { Toast } from "../common/toast";
import { slotLabel } from "../rotation/rows";
import type { ReplaceSource, ReplaceTarget } from "../singer/replace";

export interface PhotoTarget {
  name: string;
  accountId: string;
}
export type PhotoChoice = "tonight" | "always" | "report";

export interface QuarantineTarget {
  requestId: string;
  title: string;
  // Where the success is reported: the rotation view's toast, or the status line.
  report: "toast" | "status";
}

export const QUARANTINE_NO_CATALOG = "Could not locate the catalog track for this request to quarantine.";
export const REPORT_MAX = 500;

export const banQuestion = (name: string) =>
  `Ban ${name} from this show?\n\nTheir phone will see "Connection rejected" and cannot reconnect until you unban them in Settings → Banned Singers. This only affects tonight's show — their account is untouched, and they stay in the line until you remove them.`;

export function replaceTargetOf(slot: LineViewSlot): ReplaceTarget {
  const title = (slot.song_title ?? slot.song_label ?? "").trim();
  return {
    requestId: slot.request_id,
    title: title || "this song",
    artist: (slot.song_artist ?? "").trim(),
    singerIds: slot.singer_ids,
    label: slotLabel(slot),
  };
}

export interface DialogLinks {
  startReplace: (target: ReplaceTarget, source: ReplaceSource) => void;
  // The display order and selection lose removed singers.
  forgetSingers: (ids: string[]) => void;
}

export function createDialogs(env: ShowEnv, toast: Toast, links: () => DialogLinks) {
  const { core, store } = env;
  const remove = signal<LineViewSlot | null>(null);
  const message = signal<{ name: string; text: string; busy: boolean } | null>(null);
  const photo = signal<(PhotoTarget & { choice: PhotoChoice; reason: string; busy: boolean }) | null>(null);
  const changeSong = signal<ReplaceTarget | null>(null);
  // `failure` is the text of a lookup that failed, beside "no file found".
  const quarantine = signal<
    (QuarantineTarget & { loading: boolean; song: RequestSong | null; failure?: string }) | null
  >(null);
  let quarantineGeneration = 0;

  async function confirmRemove(): Promise<void> {
    const slot = remove.value;
    if (!slot) return;
    remove.value = null;
    const ids = Array.from(new Set(slot.singer_ids));
    const removedNames = new Set<string>();
    try {
      let answer = "";
      for (const id of ids) {
        answer = await core.deleteSinger(id);
        const i = slot.singer_ids.indexOf(id);
        if (slot.names[i]) removedNames.add(slot.names[i]);
        links().forgetSingers([id]);
      }
      env.status(answer);
      const turn = store.startedTurn.value;
      if (turn && turn.singer_names.some((n) => removedNames.has(n))) store.startedTurn.value = null;
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
    await env.refresh();
  }

  async function sendMessage(): Promise<void> {
    const m = message.value;
    if (!m || m.busy || !m.text.trim()) return;
    message.value = { ...m, busy: true };
    try {
      await core.sendDirectMessage(m.name, m.text.trim(), true);
      toast.show(`Message sent to ${m.name}!`);
      message.value = null;
    } catch (e) {
      env.alert(`Failed to send message: ${errorText(e)}`);
      if (message.value) message.value = { ...message.value, busy: false };
    }
  }

  async function ban(name: string): Promise<void> {
    if (!env.confirm(banQuestion(name))) return;
    try {
      await core.banSinger(name);
      toast.show(`Banned ${name} from this show`);
    } catch (e) {
      toast.show(`Couldn't ban ${name}: ${errorText(e)}`);
    }
  }

  // Hides an account's photo for tonight at once on screen, then in the core.
  // The row menu's photo switch: a refusal shows in the toast.
  async function switchPhoto(accountId: string, hidden: boolean): Promise<void> {
    try {
      await hideTonight(accountId, hidden);
    } catch (e) {
      console.error("set_avatar_hidden failed:", e);
      toast.show(`Couldn't ${hidden ? "hide" : "show"} the photo: ${errorText(e)}`);
    }
  }

  async function hideTonight(accountId: string, hidden: boolean): Promise<void> {
    const view = store.lineView.value;
    if (view) {
      const list = view.hidden_avatar_accounts.filter((a) => a !== accountId);
      store.lineView.value = { ...view, hidden_avatar_accounts: hidden ? [...list, accountId] : list };
    }
    await core.setAvatarHidden(accountId, hidden);
  }

  async function applyPhoto(): Promise<void> {
    const p = photo.value;
    if (!p || p.busy) return;
    photo.value = { ...p, busy: true };
    try {
      if (p.choice === "tonight") {
        await hideTonight(p.accountId, true);
        toast.show(`Photo for ${p.name} hidden tonight`);
      } else if (p.choice === "always") {
        if (!env.cloud.signedIn()) throw "Sign in to your Orvella account first";
        const hide = !env.cloud.alwaysHidden().includes(p.accountId);
        const list = await env.cloud.setAlwaysHidden(p.accountId, hide);
        await core.setAlwaysHiddenAvatars(list);
        toast.show(
          hide ? `Photo for ${p.name} hidden at all your shows` : `Photo for ${p.name} will show at your shows again`,
        );
      } else {
        if (!env.cloud.signedIn()) throw "Sign in to your Orvella account first";
        await env.cloud.reportPhoto(p.accountId, p.reason.slice(0, REPORT_MAX));
        toast.show(`Photo for ${p.name} reported to Orvella`);
      }
      photo.value = null;
    } catch (e) {
      toast.show(`Photo action failed: ${errorText(e)}`);
      if (photo.value) photo.value = { ...photo.value, busy: false };
    }
  }

  async function openQuarantine(target: QuarantineTarget): Promise<void> {
    const generation = ++quarantineGeneration;
    quarantine.value = { ...target, loading: true, song: null };
    let song: RequestSong | null = null;
    let failure: string | undefined;
    try {
      song = (await core.getRequestSong(target.requestId)) ?? null;
    } catch (e) {
      console.error("get_request_song failed:", e);
      failure = errorText(e);
    }
    if (generation === quarantineGeneration && quarantine.value)
      quarantine.value = { ...quarantine.value, loading: false, song, ...(failure ? { failure } : {}) };
  }

  async function confirmQuarantine(): Promise<void> {
    const q = quarantine.value;
    if (!q || q.loading || !q.song) return;
    quarantine.value = null;
    if (q.song.catalog_id == null) {
      env.alert(QUARANTINE_NO_CATALOG);
      return;
    }
    try {
      await core.quarantineSong(q.song.catalog_id);
      const text = `Quarantined "${q.title}" (${q.song.filename})`;
      if (q.report === "toast") toast.show(text);
      else env.status(text);
      await env.refresh();
    } catch (e) {
      env.alert(`Quarantine failed: ${errorText(e)}`);
    }
  }

  return {
    remove,
    message,
    photo,
    changeSong,
    quarantine,
    openRemove: (slot: LineViewSlot) => void (remove.value = slot),
    confirmRemove,
    openMessage: (name: string) => void (message.value = { name, text: "", busy: false }),
    setMessageText: (text: string) => message.value && (message.value = { ...message.value, text }),
    sendMessage,
    ban,
    openPhoto: (t: PhotoTarget) => void (photo.value = { ...t, choice: "tonight", reason: "", busy: false }),
    choosePhoto: (choice: PhotoChoice) => photo.value && (photo.value = { ...photo.value, choice }),
    setPhotoReason: (reason: string) =>
      photo.value && (photo.value = { ...photo.value, reason: reason.slice(0, REPORT_MAX) }),
    applyPhoto,
    hideTonight,
    switchPhoto,
    openChangeSong: (slot: LineViewSlot) => void (changeSong.value = replaceTargetOf(slot)),
    chooseChangeSong(source: ReplaceSource) {
      const target = changeSong.value;
      changeSong.value = null;
      if (target) links().startReplace(target, source);
    },
    openQuarantine,
    confirmQuarantine,
    close(kind: "remove" | "message" | "photo" | "changeSong" | "quarantine") {
      ({ remove, message, photo, changeSong, quarantine })[kind].value = null;
    },
  };
}

export type Dialogs = ReturnType<typeof createDialogs>;
