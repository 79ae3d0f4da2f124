// The console dialogs that act on singers themselves: past singers, rename, merge, and the
// banner that asks whether two similar names are the same person.
import { computed, signal } from "@preact/signals";
import type { PastSinger, Singer } from "../../services/core";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import { sameName } from "../common/text";
import { firstSimilarPair, pairKey } from "./similar";

export function createSingerDialogs(env: ShowEnv, addSinger: (name: string) => Promise<boolean>) {
  const { core, store } = env;
  const past = signal<{ rows: PastSinger[]; query: string } | null>(null);
  const rename = signal<{ ids: string[]; chosen: string | null; name: string } | null>(null);
  const merge = signal<{ id: string; survivor: string } | null>(null);
  const dismissed = signal<ReadonlySet<string>>(new Set());
  const similar = computed(() => firstSimilarPair(store.singers.value, dismissed.value));

  const nameOf = (id: string) => store.singers.value.find((s) => s.id === id)?.name ?? null;
  const inLine = (name: string) => store.singers.value.some((s) => sameName(s.name, name));

  async function openPast(): Promise<void> {
    past.value = { rows: [], query: "" };
    let rows: PastSinger[] = [];
    try {
      rows = (await core.getPastSingers()) ?? [];
    } catch (e) {
      console.error("get_past_singers failed:", e);
      env.status(`Couldn't read the past singers: ${errorText(e)}`);
    }
    if (past.value) past.value = { ...past.value, rows };
  }

  const pastRows = computed(() => {
    const p = past.value;
    if (!p) return [];
    const q = p.query.trim().toLowerCase();
    return q ? p.rows.filter((r) => r.name.toLowerCase().includes(q)) : p.rows;
  });

  async function addPast(row: PastSinger): Promise<void> {
    if (inLine(row.name)) return env.status(`${row.name} is already in tonight's rotation`);
    if (await addSinger(row.name)) past.value = null;
  }

  function openRename(ids: string[]): void {
    const distinct = Array.from(new Set(ids));
    if (distinct.length === 1) rename.value = { ids: distinct, chosen: distinct[0], name: nameOf(distinct[0]) ?? "" };
    else rename.value = { ids: distinct, chosen: null, name: "" };
  }

  async function submitRename(): Promise<void> {
    const r = rename.value;
    const name = r?.name.trim();
    if (!r || !r.chosen || !name) return;
    try {
      await core.renameSinger(r.chosen, name);
      env.status(`Renamed to ${name}`);
      rename.value = null;
      await env.refresh();
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
  }

  async function submitMerge(): Promise<void> {
    const m = merge.value;
    if (!m || !m.survivor) return;
    try {
      await core.mergeSingers(m.survivor, m.id);
      env.status(`Merged into ${nameOf(m.survivor) ?? ""}`);
      merge.value = null;
      store.selectedSingerIds.value = [];
      await env.refresh();
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
  }

  // Merges `absorbed` into `survivor` (the banner's and the rotation menu's merge).
  async function mergeInto(survivor: Singer, absorbed: Singer): Promise<void> {
    try {
      await core.mergeSingers(survivor.id, absorbed.id);
      env.status(`Merged "${absorbed.name}" into "${survivor.name}"`);
    } catch (e) {
      env.status(`Merge failed: ${errorText(e)}`);
    }
    await env.refresh();
  }

  return {
    past,
    pastRows,
    rename,
    merge,
    similar,
    openPast,
    setPastQuery: (query: string) => past.value && (past.value = { ...past.value, query }),
    addPast,
    inLine,
    closePast: () => void (past.value = null),
    openRename,
    chooseRename: (id: string) =>
      rename.value && (rename.value = { ...rename.value, chosen: id, name: nameOf(id) ?? "" }),
    setRenameText: (name: string) => rename.value && (rename.value = { ...rename.value, name }),
    submitRename,
    closeRename: () => void (rename.value = null),
    openMerge: (id: string) => void (merge.value = { id, survivor: "" }),
    chooseSurvivor: (survivor: string) => merge.value && (merge.value = { ...merge.value, survivor }),
    submitMerge,
    closeMerge: () => void (merge.value = null),
    mergeInto,
    notTheSame: (a: Singer, b: Singer) => void (dismissed.value = new Set([...dismissed.value, pairKey(a.id, b.id)])),
    nameOf,
  };
}

export type SingerDialogs = ReturnType<typeof createSingerDialogs>;
