// The library page rig of the tests: a fake bridge answering a quiet library, the page's
// store opened on it, and stand-ins for the folder picker, the save dialog and the events.
import type { CatalogSong } from "../../src/services/core";
import { libraryCore } from "../../src/services/core";
import { type LibraryPage, createLibraryPage } from "../../src/library/page";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";

export const song = (id: number, over: Partial<CatalogSong> = {}): CatalogSong => ({
  id,
  artist: "ABBA",
  title: `Song ${id}`,
  manufacturer_code: "KV",
  disk_number: "1",
  track_number: String(id),
  filename: `KV - ABBA - Song ${id}.mp4`,
  filepath: `/lib/${id}.mp4`,
  format: "mp4",
  version_group_id: 7,
  is_default_version: id === 1,
  ...over,
});

// A library core with one folder, two brands and nothing wrong in it.
export function quietLibrary(fake: FakeBridge): FakeBridge {
  return fake
    .on("get_library_path_cmd", "/lib")
    .on("get_song_count_cmd", 12)
    .on("get_library_watcher_status", { running: true, library_path: "/lib" })
    .on("get_manufacturer_prefs_cmd", [
      { id: 1, manufacturer_code: "SC", preference_order: 0 },
      { id: 2, manufacturer_code: "KV", preference_order: 1 },
    ])
    .on("get_duplicate_groups_cmd", [])
    .on("get_unparsed_songs_cmd", [])
    .on("get_library_stats_cmd", {
      total_songs: 12,
      distinct_artists: 5,
      duplicate_groups: 0,
      unparsed: 0,
      brands: [["KV", 12]],
    })
    .on("get_missing_files_cmd", [])
    .on("get_exact_duplicates_cmd", { clusters: [], total_clusters: 0, total_extra_copies: 0 })
    .on("get_near_duplicates_cmd", { pairs: [], total: 0 })
    .on("get_artist_variants_cmd", { clusters: [], total: 0 });
}

export interface Rig {
  fake: FakeBridge;
  page: LibraryPage;
  changed: number;
  fire: (event: string, payload: unknown) => void;
  folders: (string | null)[];
  saves: (string | null)[];
}

export async function openPage(prepare: (f: FakeBridge) => void = () => undefined): Promise<Rig> {
  const fake = quietLibrary(installFakeBridge());
  prepare(fake);
  const handlers = new Map<string, (p: unknown) => void>();
  const rig: Rig = {
    fake,
    page: null as unknown as LibraryPage,
    changed: 0,
    fire: (e, p) => handlers.get(e)?.(p),
    folders: [],
    saves: [],
  };
  rig.page = createLibraryPage({
    core: libraryCore,
    pickFolder: async () => rig.folders.shift() ?? null,
    saveFile: async () => rig.saves.shift() ?? null,
    listen: (event, h) => {
      handlers.set(event, h);
      return () => handlers.delete(event);
    },
    onLibraryChanged: () => void rig.changed++,
  });
  await rig.page.open();
  await settle();
  return rig;
}
