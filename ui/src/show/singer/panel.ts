// The selected singer's panel: their queue, their history merged over the selected singers, and
// their saved favourites, reloaded whenever the line or the selection changes (only the latest
// load fills the lists); queue moves, removals, restores and requests again.
import { signal } from "@preact/signals";
import type { CatalogSong, SingerQueueEntry, SongStat } from "../../services/core";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import type { Queueing } from "../queueing";
import {
  DEFAULT_SORT,
  type FavoriteRow,
  type Sort,
  type SortKey,
  favoriteRows,
  mergeHistory,
  nextSort,
} from "./history";
import type { ReplaceMode } from "./replace";

export type Column = "history" | "favorites";

// What the last load of each list could not read, in the host's words; "" when it was read.
export interface PanelProblems {
  queue: string;
  history: string;
  favorites: string;
}
const NO_PROBLEMS: PanelProblems = { queue: "", history: "", favorites: "" };

export function accountIdsOf(env: ShowEnv, ids: readonly string[]): string[] {
  const view = env.store.lineView.value;
  const out: string[] = [];
  for (const slot of [...(view?.slots ?? []), ...(view?.pause_queue ?? [])]) {
    slot.singer_ids.forEach((id, i) => {
      const account = slot.account_ids?.[i];
      if (ids.includes(id) && typeof account === "string" && account && !out.includes(account)) out.push(account);
    });
  }
  return out;
}

export function createSingerPanel(env: ShowEnv, deps: { replace: ReplaceMode; queueing: () => Queueing }) {
  const { core, store } = env;
  const queue = signal<SingerQueueEntry[]>([]);
  const history = signal<SongStat[]>([]);
  const favorites = signal<FavoriteRow[]>([]);
  const sort = signal<Sort>(DEFAULT_SORT);
  const column = signal<Column>("history");
  const problems = signal<PanelProblems>(NO_PROBLEMS);
  const menu = signal<{ entry: SingerQueueEntry; x: number; y: number; versions: CatalogSong[] | null } | null>(null);
  const changeSong = signal<SingerQueueEntry | null>(null);
  let generation = 0;

  async function load(): Promise<void> {
    const g = ++generation;
    const ids = store.selectedSingerIds.value;
    if (ids.length === 0) {
      queue.value = [];
      history.value = [];
      favorites.value = [];
      problems.value = NO_PROBLEMS;
      deps.replace.observe(ids, []);
      return;
    }
    // An empty list that could not be read is not shown as "no history": the column says so.
    const note = (list: keyof PanelProblems, text: string) => {
      if (g === generation) problems.value = { ...problems.value, [list]: text };
    };
    const names = ids.map((id) => store.singers.value.find((s) => s.id === id)?.name).filter((n): n is string => !!n);
    const loadHistory = async () => {
      let rows: SongStat[] = [];
      try {
        rows = mergeHistory(await Promise.all(names.map((n) => core.getSingerHistoryStats(n))));
        note("history", "");
      } catch (e) {
        console.error("Singer history failed:", e);
        note("history", `Couldn't read the song history: ${errorText(e)}`);
      }
      if (g === generation) history.value = rows;
      try {
        const accounts = accountIdsOf(env, ids);
        let rowsOut: FavoriteRow[] = [];
        if (accounts.length > 0 && env.cloud.signedIn()) {
          const favs = (await Promise.all(accounts.map((a) => env.cloud.favorites(a)))).flat();
          const paths =
            favs.length > 0 ? await core.resolveSongsByMeta(favs.map((f) => [f.song_artist, f.song_title])) : [];
          rowsOut = favoriteRows(favs, Array.isArray(paths) ? paths : [], rows);
        }
        if (g === generation) favorites.value = rowsOut;
        note("favorites", "");
      } catch (e) {
        console.error("Singer favourites failed:", e);
        if (g === generation) favorites.value = [];
        note("favorites", `Couldn't read the saved favorites: ${errorText(e)}`);
      }
    };
    const loadQueue = async () => {
      let rows: SingerQueueEntry[] = [];
      try {
        rows = (await core.getSingerQueue(ids)) ?? [];
        note("queue", "");
      } catch (e) {
        console.error("Singer queue failed:", e);
        note("queue", `Couldn't read the queue: ${errorText(e)}`);
      }
      if (g !== generation) return;
      queue.value = rows;
      deps.replace.observe(store.selectedSingerIds.value, rows);
    };
    await Promise.all([loadHistory(), loadQueue()]);
  }

  const singerArg = () => (store.selectedSingerIds.value.length === 1 ? store.selectedSingerIds.value[0] : null);
  const active = () => queue.value.filter((e) => e.status !== "Completed");

  async function swap(a: SingerQueueEntry, b: SingerQueueEntry): Promise<void> {
    await core.swapQueueEntries(singerArg(), a.request_id, b.request_id);
  }

  async function moveBy(entry: SingerQueueEntry, delta: -1 | 1): Promise<void> {
    const list = active();
    const i = list.findIndex((e) => e.request_id === entry.request_id);
    const other = list[i + delta];
    if (i < 0 || !other) return;
    try {
      await swap(entry, other);
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
    await env.refresh();
  }

  // Moves the entry at `from` to `to` by neighbour swaps, stopping before the playing song.
  async function dragMove(from: number, to: number): Promise<void> {
    const list = [...active()];
    if (from === to || !list[from] || !list[to]) return;
    const step = to > from ? 1 : -1;
    try {
      for (let i = from; i !== to; i += step) {
        const a = list[i];
        const b = list[i + step];
        if (a.status === "Playing" || b.status === "Playing") break;
        await swap(a, b);
        list[i] = b;
        list[i + step] = a;
      }
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
    await env.refresh();
  }

  async function removeEntry(entry: SingerQueueEntry): Promise<void> {
    try {
      env.status(await core.deleteRequest(entry.request_id));
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
    await env.refresh();
  }

  async function requeue(entry: SingerQueueEntry): Promise<void> {
    const singer = store.selectedSingerIds.value[0];
    if (!singer) return;
    try {
      env.status(await core.requeueRequest(singer, entry.song_id));
      await env.refresh();
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
  }

  async function requestAgain(row: { song_title: string; song_artist: string; filepath: string }): Promise<void> {
    if (store.selectedSingerIds.value.length === 0) return env.status("Select a singer first");
    if (!row.filepath) return env.status(`"${row.song_title}" isn't in the current library`);
    await deps.queueing().addSongForSelection({ file: row.filepath, title: row.song_title, artist: row.song_artist });
  }

  async function openMenu(entry: SingerQueueEntry, x: number, y: number): Promise<void> {
    menu.value = { entry, x, y, versions: null };
    let versions: CatalogSong[] = [];
    try {
      versions = (await core.getVersionsForTitle(entry.song_artist, entry.song_title)) ?? [];
    } catch (e) {
      console.error("Versions failed:", e);
      env.status(`Couldn't read the versions of "${entry.song_title}": ${errorText(e)}`);
    }
    if (menu.value?.entry.request_id === entry.request_id) menu.value = { ...menu.value, versions };
  }

  async function chooseVersion(v: CatalogSong): Promise<void> {
    menu.value = null;
    try {
      await core.overrideSongVersion(v.id);
      env.status(`Default version switched to ${v.manufacturer_code || v.filename} — queued copies follow.`);
      await env.refresh();
    } catch (e) {
      env.status(`Version override failed: ${errorText(e)}`);
    }
  }

  return {
    queue,
    history,
    favorites,
    sort,
    column,
    problems,
    menu,
    changeSong,
    load,
    active,
    moveUp: (e: SingerQueueEntry) => moveBy(e, -1),
    moveDown: (e: SingerQueueEntry) => moveBy(e, 1),
    dragMove,
    removeEntry,
    requeue,
    requestAgain,
    openMenu,
    chooseVersion,
    sortBy: (key: SortKey) => void (sort.value = nextSort(sort.value, key)),
    showColumn: (c: Column) => void (column.value = c),
  };
}
