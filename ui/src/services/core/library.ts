// The library maintenance commands as the library page calls them, with their answers' shapes.
import { invoke } from "../../bridge";
import { type CatalogSong, core } from "./show";

export interface WatcherStatus {
  running: boolean;
  library_path: string | null;
}

export interface BrandPref {
  id: number;
  manufacturer_code: string;
  preference_order: number;
}

export interface DuplicateGroup {
  version_group_id: number;
  artist: string;
  title: string;
}

export interface LibraryStats {
  total_songs: number;
  distinct_artists: number;
  duplicate_groups: number;
  unparsed: number;
  brands: [string, number][];
}

export interface ExactDuplicates {
  total_clusters: number;
  total_extra_copies: number;
  clusters: CatalogSong[][];
}

export interface NearPair {
  artist: string;
  title_a: string;
  count_a: number;
  ids_a: number[];
  title_b: string;
  count_b: number;
  ids_b: number[];
}

export interface ArtistCluster {
  variants: [string, number][];
}

export interface Suggestion {
  artist: string;
  title: string;
  manufacturer_code: string;
  source: string;
}

export interface RetitleResult {
  retitled: number;
  renamed: number;
  rename_errors: string[];
}

export interface CleanupResult {
  zipped: string[];
  moved: string[];
  skipped: string[];
  moved_dir: string;
  dry_run: boolean;
  library_path: string;
}

export interface AuditEntry {
  filepath: string;
  reason: string;
}

export const libraryCommands = {
  getLibraryPath: () => invoke<string | null>("get_library_path_cmd"),
  stopLibraryWatcher: () => invoke("stop_library_watcher"),
  relinkLibraryRoot: (newRoot: string) =>
    invoke<{ sampled: number; matched: number }>("relink_library_root", { newRoot, new_root: newRoot }),
  getLibraryStats: () => invoke<LibraryStats>("get_library_stats_cmd"),
  getMissingFiles: () => invoke<CatalogSong[]>("get_missing_files_cmd"),
  getExactDuplicates: () => invoke<ExactDuplicates>("get_exact_duplicates_cmd"),
  getNearDuplicates: () => invoke<{ total: number; pairs: NearPair[] }>("get_near_duplicates_cmd"),
  getArtistVariants: () => invoke<{ total: number; clusters: ArtistCluster[] }>("get_artist_variants_cmd"),
  getDuplicateGroups: () => invoke<DuplicateGroup[]>("get_duplicate_groups_cmd"),
  getSongVersions: (versionGroupId: number) =>
    invoke<CatalogSong[]>("get_song_versions_cmd", { versionGroupId, version_group_id: versionGroupId }),
  getUnparsedSongs: () => invoke<CatalogSong[]>("get_unparsed_songs_cmd"),
  suggestSongMetadata: (songId: number) => invoke<Suggestion>("suggest_song_metadata_cmd", { songId, song_id: songId }),
  updateSongMetadata: (songId: number, artist: string, title: string, manufacturerCode: string) =>
    invoke("update_song_metadata_cmd", {
      songId,
      song_id: songId,
      artist,
      title,
      manufacturerCode,
      manufacturer_code: manufacturerCode,
    }),
  renameSongFile: (songId: number) => invoke<string>("rename_song_file_cmd", { songId, song_id: songId }),
  removeSongsFromCatalog: (songIds: number[]) =>
    invoke<number>("remove_songs_from_catalog_cmd", { songIds, song_ids: songIds }),
  auditLibrary: () => invoke<AuditEntry[]>("audit_library_cmd"),
  quarantineFiles: (relPaths: string[], reason: "corrupt" | "duplicates") =>
    invoke<{ moved: string[]; skipped: string[] }>("quarantine_files_cmd", { relPaths, rel_paths: relPaths, reason }),
  getRedundantExtraPaths: () => invoke<string[]>("get_redundant_extra_paths_cmd"),
  dismissNearDuplicate: (artist: string, titleA: string, titleB: string) =>
    invoke("dismiss_near_duplicate_cmd", { artist, titleA, title_a: titleA, titleB, title_b: titleB }),
  mergeNearDuplicate: (songIds: number[], artist: string, title: string) =>
    invoke<RetitleResult>("merge_near_duplicate_cmd", {
      songIds,
      song_ids: songIds,
      artist,
      title,
      renameFiles: true,
      rename_files: true,
    }),
  renameArtist: (fromArtist: string, toArtist: string) =>
    invoke<RetitleResult>("rename_artist_cmd", {
      fromArtist,
      from_artist: fromArtist,
      toArtist,
      to_artist: toArtist,
      renameFiles: true,
      rename_files: true,
    }),
  cleanupLooseFiles: (dryRun: boolean) => invoke<CleanupResult>("cleanup_loose_files_cmd", { dryRun, dry_run: dryRun }),
  exportSongbook: (path: string) => invoke<number>("export_songbook_cmd", { path }),
  getManufacturerPrefs: () => invoke<BrandPref[]>("get_manufacturer_prefs_cmd"),
  setManufacturerPrefs: (prefs: [string, number][]) => invoke("set_manufacturer_prefs_cmd", { prefs }),
};

// Everything the library page calls: the catalog commands of the console and the maintenance
// commands above.
export const libraryCore = { ...core, ...libraryCommands };
export type LibraryCore = typeof libraryCore;
