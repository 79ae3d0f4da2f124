// The rotation view's state and actions: the shown list (line or paused), the paused list's
// attention mark, selection, drag and drop, keyboard removal and the per-row context menu with
// its submenus. Line edits go to the core; the console refreshes after each one.
import { signal } from "@preact/signals";
import type { CatalogSong, LineView, LineViewSlot, SongPref } from "../../services/core";
import { errorText } from "../../bridge";
import type { Badge } from "../common/cloud";
import type { ShowEnv } from "../common/env";
import type { Toast } from "../common/toast";
import type { Dialogs } from "../dialogs/dialogs";
import type { GroupSong } from "../dialogs/groupSong";
import type { SingerDialogs } from "../singer/singerDialogs";
import type { Turns } from "../turns/turns";
import { markTarget, selectionKey, slotKey, slotLabel } from "./rows";

export type Submenu = "versions" | "merge" | "key" | "badge";

export interface RowMenu {
  slot: LineViewSlot;
  x: number;
  y: number;
  open: Submenu | null;
  versions: CatalogSong[] | null;
  pref: SongPref | null;
  badges: Badge[] | null;
}

export const MENU_MAX_RIGHT = 230;
export const MENU_MAX_BOTTOM = 320;

export const KEY_STEPS = [6, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6];
export const keyStepText = (n: number) => (n === 0 ? "0 (original)" : n > 0 ? `+${n}` : `${n}`);

export interface RotationDeps {
  dialogs: Dialogs;
  groupSong: GroupSong;
  singerDialogs: SingerDialogs;
  turns: () => Turns;
  toast: Toast;
  setDragging: (on: boolean) => void;
}

export function createRotationView(env: ShowEnv, deps: RotationDeps) {
  const { core, store } = env;
  const shown = signal<"line" | "paused">("line");
  const attention = signal(false);
  const menu = signal<RowMenu | null>(null);
  const failedPhotos = signal<ReadonlySet<string>>(new Set());
  let pausedKeys: Set<string> | null = null;

  // Every new line view: a newcomer in the paused list while it is not shown marks its tab.
  function observe(view: LineView | null): void {
    if (!view) return;
    const keys = new Set(view.pause_queue.map(slotKey));
    if (pausedKeys !== null && shown.value !== "paused" && Array.from(keys).some((k) => !pausedKeys!.has(k)))
      attention.value = true;
    pausedKeys = keys;
  }

  function show(list: "line" | "paused"): void {
    shown.value = list;
    if (list === "paused") attention.value = false;
  }

  const select = (slot: LineViewSlot) => void (store.selectedSingerIds.value = Array.from(new Set(slot.singer_ids)));

  // ---- drag and drop ----
  function dragStart(): void {
    deps.setDragging(true);
  }
  async function drop(from: LineViewSlot, toPlace: number, fromPlace: number): Promise<void> {
    deps.setDragging(false);
    if (toPlace === fromPlace || !from.singer_ids[0]) return;
    try {
      await core.moveSinger(from.singer_ids[0], toPlace);
    } catch (e) {
      console.error("move_singer failed:", e);
      deps.toast.show(`Couldn't move ${slotLabel(from)}: ${errorText(e)}`);
    }
    await env.refresh();
  }

  // Delete or Backspace outside text fields opens the removal of the selected row.
  function onKey(e: KeyboardEvent): boolean {
    if (e.key === "Escape" && menu.value) {
      menu.value = null;
      return true;
    }
    if (e.key !== "Delete" && e.key !== "Backspace") return false;
    const sel = store.selectedSingerIds.value;
    if (sel.length === 0 || deps.dialogs.remove.value) return false;
    const el = (e.target as HTMLElement | null) ?? null;
    if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable))
      return false;
    const view = store.lineView.value;
    const key = selectionKey(sel);
    const slot = [...(view?.slots ?? []), ...(view?.pause_queue ?? [])].find((s) => selectionKey(s.singer_ids) === key);
    if (!slot) return false;
    e.preventDefault();
    deps.dialogs.openRemove(slot);
    return true;
  }

  // ---- the context menu ----
  function openMenu(slot: LineViewSlot, x: number, y: number): void {
    select(slot);
    menu.value = { slot, x, y, open: null, versions: null, pref: null, badges: null };
  }
  const patchMenu = (p: Partial<RowMenu>) => menu.value && (menu.value = { ...menu.value, ...p });

  async function toggleSubmenu(which: Submenu): Promise<void> {
    const m = menu.value;
    if (!m) return;
    if (m.open === which) return void patchMenu({ open: null });
    patchMenu({ open: which });
    const slot = m.slot;
    const same = () => menu.value?.slot === slot;
    if (which === "versions" && m.versions === null) {
      let versions: CatalogSong[] = [];
      try {
        versions = (await core.getVersionsForTitle(slot.song_artist ?? "", slot.song_title ?? "")) ?? [];
      } catch (e) {
        console.error("Versions failed:", e);
        deps.toast.show(`Couldn't read the versions of "${slot.song_title ?? ""}": ${errorText(e)}`);
      }
      if (same()) patchMenu({ versions });
    } else if (which === "key") {
      let pref: SongPref = { pitch: 0, tempo: 1 };
      try {
        pref = (await core.getSongPref(slot.names[0] ?? "", slot.song_artist ?? "", slot.song_title ?? "")) ?? pref;
      } catch {
        // no saved key: the original
      }
      if (same()) patchMenu({ pref });
    } else if (which === "badge" && m.badges === null) {
      let badges: Badge[] = [];
      try {
        badges = await env.cloud.badges();
      } catch {
        // the list stays empty
      }
      if (same()) patchMenu({ badges });
    }
  }

  const closeMenu = () => void (menu.value = null);

  async function chooseVersion(v: CatalogSong): Promise<void> {
    closeMenu();
    try {
      await core.overrideSongVersion(v.id);
      deps.toast.show(`Default version switched to ${v.manufacturer_code || v.filename}`);
      await env.refresh();
    } catch (e) {
      deps.toast.show(`Version switch failed: ${errorText(e)}`);
    }
  }

  async function setKey(slot: LineViewSlot, pitch: number, pref: SongPref | null): Promise<void> {
    closeMenu();
    const name = slot.names[0] ?? "";
    try {
      await core.saveSongPref(name, slot.song_artist ?? "", slot.song_title ?? "", pitch, pref?.tempo ?? 1);
      deps.toast.show(`Key for ${name} set to ${pitch > 0 ? `+${pitch}` : pitch}`);
    } catch (e) {
      env.alert(`Could not save key for ${name}: ${errorText(e)}`);
    }
  }

  async function setPaused(slot: LineViewSlot, pause: boolean): Promise<void> {
    closeMenu();
    const name = slot.names[0] ?? "";
    try {
      if (pause) await core.pauseSinger(name);
      else await core.unpauseSinger(name);
      await env.refresh();
    } catch (e) {
      env.alert(`Could not ${pause ? "pause" : "unpause"} ${name}: ${errorText(e)}`);
    }
  }

  async function mark(slot: LineViewSlot, which: "now" | "deck"): Promise<void> {
    closeMenu();
    const slots = store.lineView.value?.slots ?? [];
    try {
      await core.moveSinger(slot.singer_ids[0], markTarget(slots, which));
      await env.refresh();
    } catch (e) {
      env.alert(`Could not move ${slotLabel(slot)}: ${errorText(e)}`);
    }
  }

  async function grantBadge(slot: LineViewSlot, badge: Badge): Promise<void> {
    closeMenu();
    const i = (slot.account_ids ?? []).findIndex((a) => typeof a === "string" && a !== "");
    if (i < 0) return;
    try {
      deps.toast.show(await env.cloud.grantBadge(slot.account_ids![i]!, slot.names[i] ?? "", badge));
    } catch (e) {
      deps.toast.show(errorText(e));
    }
  }

  async function clearNoShow(slot: LineViewSlot): Promise<void> {
    try {
      await core.clearNoShowFlag(slot.singer_ids[0]);
      await env.refresh();
    } catch (e) {
      console.error("clear_no_show_flag failed:", e);
      deps.toast.show(`Couldn't clear the no-show mark of ${slotLabel(slot)}: ${errorText(e)}`);
    }
  }

  return {
    shown,
    attention,
    menu,
    failedPhotos,
    observe,
    show,
    select,
    dragStart,
    dragEnd: () => deps.setDragging(false),
    drop,
    onKey,
    openMenu,
    closeMenu,
    toggleSubmenu,
    chooseVersion,
    setKey,
    setPaused,
    unpause: async (slot: LineViewSlot) => {
      try {
        await core.unpauseSinger(slot.names[0] ?? "");
        await env.refresh();
      } catch (e) {
        env.alert(`Could not unpause ${slotLabel(slot)}: ${errorText(e)}`);
      }
    },
    mark,
    grantBadge,
    clearNoShow,
    photoFailed: (accountId: string) => void (failedPhotos.value = new Set([...failedPhotos.value, accountId])),
    playNow: (slot: LineViewSlot) => {
      closeMenu();
      if (slot.request_id) void deps.turns().playRequestNow(slot.request_id);
    },
  };
}
