// The "🚫 Blocked Songs" card's logic. The selected gig's list lives in the host's cloud
// account with a cached copy in the core; songs that are not in the library are kept on this
// computer only. Blocking and unblocking need the cloud; writes are serialised by `busy`.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type BlockedEntry, type CatalogSong, type LocalBlocked, core, linkCommands } from "../services/core";
import type { GigBlockCloud } from "../cloud/blocks";

export type { BlockedEntry, GigBlockCloud, LocalBlocked };

export interface BlockGroup {
  artist: string;
  title: string;
  ids: number[];
}

export const noBlockCloud: GigBlockCloud = {
  signedIn: () => false,
  load: async () => {
    throw "Sign in to your Orvella account first";
  },
  save: async () => {
    throw "Sign in to your Orvella account first";
  },
};

let cloud: GigBlockCloud = noBlockCloud;
export function setGigBlockCloud(c: GigBlockCloud | null): void {
  cloud = c ?? noBlockCloud;
}

export const SEARCH_DELAY_MS = 250;

const norm = (s: string) => s.trim().toLowerCase();

// Groups by artist and title (trimmed, lower-cased): the first spelling and every id; sorted by
// artist, then title.
export function groupBlocked(entries: BlockedEntry[]): BlockGroup[] {
  const map = new Map<string, BlockGroup>();
  for (const e of entries) {
    const k = `${norm(e.artist)}\u0000${norm(e.title)}`;
    const g = map.get(k);
    if (g) g.ids.push(e.id);
    else map.set(k, { artist: e.artist, title: e.title, ids: [e.id] });
  }
  return [...map.values()].sort(
    (a, b) => norm(a.artist).localeCompare(norm(b.artist)) || norm(a.title).localeCompare(norm(b.title)),
  );
}

export interface GigRef {
  id: string;
  label: string | null;
}

export function createBlockedSongs(getCloud: () => GigBlockCloud = () => cloud) {
  const gig = signal<GigRef | null>(null);
  const entries = signal<BlockedEntry[]>([]);
  const local = signal<LocalBlocked[]>([]);
  const offline = signal(false);
  const busy = signal(false);
  const status = signal("");
  const query = signal("");
  const results = signal<CatalogSong[]>([]);
  const searching = signal(false);
  const searched = signal("");
  let generation = 0;
  let searchTimer: ReturnType<typeof setTimeout> | null = null;

  async function selectGig(next: GigRef | null): Promise<void> {
    gig.value = next;
    try {
      await core.setActiveGig(next?.id ?? null, next?.label ?? null);
    } catch (e) {
      console.error("Failed to set active gig:", e);
      const which = next?.label ? `"${next.label}"` : "that gig";
      status.value = next
        ? `Couldn't make ${which} tonight's gig: ${errorText(e)}`
        : `Couldn't clear tonight's gig: ${errorText(e)}`;
    }
    try {
      local.value = await linkCommands.getGigBlocklist();
    } catch (e) {
      console.error("Failed to load gig blocklist:", e);
      status.value = `Couldn't read the songs blocked on this computer: ${errorText(e)}`;
    }
    if (!next) {
      entries.value = [];
      offline.value = false;
      return;
    }
    const c = getCloud();
    try {
      if (!c.signedIn()) throw "Sign in to your Orvella account first";
      entries.value = await c.load(next.id);
      offline.value = false;
    } catch (e) {
      console.error("Cloud blocklist unavailable, showing cached copy:", e);
      try {
        entries.value = await linkCommands.getGigBlocklistCache();
      } catch {
        entries.value = [];
      }
      offline.value = true;
    }
  }

  function setQuery(text: string): void {
    query.value = text;
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => void search(), SEARCH_DELAY_MS);
  }

  async function search(): Promise<void> {
    searchTimer = null;
    const q = query.value.trim();
    const mine = ++generation;
    if (q.length < 2) {
      results.value = [];
      searched.value = "";
      searching.value = false;
      return;
    }
    searching.value = true;
    try {
      const answer = await core.searchSongs(q, 1, 8);
      if (mine !== generation) return;
      results.value = answer.songs ?? [];
      searched.value = q;
    } catch (e) {
      if (mine !== generation) return;
      console.error("Blocklist song search failed:", e);
      status.value = `Song search failed: ${errorText(e)}`;
      results.value = [];
      searched.value = q;
    } finally {
      if (mine === generation) searching.value = false;
    }
  }

  const isBlocked = (song: CatalogSong) => entries.value.some((e) => e.id === song.id);

  async function saveEntries(next: BlockedEntry[]): Promise<void> {
    await getCloud().save(gig.value!.id, next);
    await linkCommands.cacheGigBlocklist(next);
    entries.value = next;
  }

  async function block(song: CatalogSong): Promise<void> {
    if (!gig.value || offline.value || busy.value) return;
    busy.value = true;
    try {
      const found = await linkCommands.resolveSongIdsByMeta([[song.artist, song.title]]);
      const ids = found?.[0]?.length ? found[0] : [song.id];
      const have = new Set(entries.value.map((e) => e.id));
      const added = ids.filter((id) => !have.has(id)).map((id) => ({ id, artist: song.artist, title: song.title }));
      await saveEntries([...entries.value, ...added]);
      query.value = "";
      results.value = [];
      searched.value = "";
      generation++;
      status.value = `Blocked "${song.title}" for this gig.`;
    } catch (e) {
      status.value = `Failed to block song: ${errorText(e)}`;
    } finally {
      busy.value = false;
    }
  }

  async function unblock(group: BlockGroup): Promise<void> {
    if (!gig.value || offline.value || busy.value) return;
    busy.value = true;
    try {
      const drop = new Set(group.ids);
      await saveEntries(entries.value.filter((e) => !drop.has(e.id)));
      status.value = `Unblocked "${group.title}".`;
    } catch (e) {
      status.value = `Failed to unblock song: ${errorText(e)}`;
    } finally {
      busy.value = false;
    }
  }

  async function removeLocal(entry: LocalBlocked): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      local.value = await linkCommands.removeBlockedSong(entry.artist, entry.title);
      status.value = `Removed "${entry.title}".`;
    } catch (e) {
      status.value = `Failed to remove song: ${errorText(e)}`;
    } finally {
      busy.value = false;
    }
  }

  function dispose(): void {
    if (searchTimer !== null) clearTimeout(searchTimer);
    generation++;
  }

  return {
    gig,
    entries,
    local,
    offline,
    busy,
    status,
    query,
    results,
    searching,
    searched,
    selectGig,
    setQuery,
    search,
    isBlocked,
    block,
    unblock,
    removeLocal,
    dispose,
  };
}

export type BlockedSongs = ReturnType<typeof createBlockedSongs>;
