// The blocked-songs card's cloud side: the selected gig's list in the host's account. Both the
// load and the save hand the list's ids to the core, so the local server refuses those songs
// from phones as soon as the host sees the list.
import type { BlockedEntry } from "../services/core";
import type { BlockedSong, CloudClient } from "./client";

export type { BlockedEntry };

// The cloud side of a gig's list, as the blocked-songs card uses it. Saving also hands the ids
// to the local server.
export interface GigBlockCloud {
  signedIn(): boolean;
  load(gigId: string): Promise<BlockedEntry[]>;
  save(gigId: string, entries: BlockedEntry[]): Promise<void>;
}

export interface BlockedIdsCore {
  replaceLocalBlockedSongIds(songIds: (number | string)[]): Promise<unknown>;
}

// Catalog ids are whole numbers; a cloud that sends them as text is read the same way, and an
// entry without a usable id is left out (it could never match a song).
function entryOf(s: BlockedSong): BlockedEntry | null {
  const id =
    typeof s.id === "number" ? s.id : typeof s.id === "string" && /^\d+$/.test(s.id.trim()) ? Number(s.id.trim()) : NaN;
  if (!Number.isSafeInteger(id)) return null;
  return {
    id,
    artist: typeof s.artist === "string" ? s.artist : "",
    title: typeof s.title === "string" ? s.title : "",
  };
}

export function gigBlockCloud(client: CloudClient, core: BlockedIdsCore): GigBlockCloud {
  return {
    signedIn: () => client.signedIn(),
    async load(gigId) {
      const entries = (await client.gigBlockedSongs(gigId)).map(entryOf).filter((e): e is BlockedEntry => e !== null);
      await core.replaceLocalBlockedSongIds(entries.map((e) => e.id));
      return entries;
    },
    async save(gigId, entries) {
      const ids = entries.map((e) => e.id);
      await client.saveGigBlockedSongs(gigId, ids);
      await core.replaceLocalBlockedSongIds(ids);
    },
  };
}
