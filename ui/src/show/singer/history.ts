// The selected singers' history and favourites as the panel lists them: rows merged over the
// singers, sorted by the host's column, favourites filled from the history.
import type { SongStat } from "../../services/core";

export type SortKey = "song_title" | "song_artist" | "times_sung" | "last_sung";
export interface Sort {
  key: SortKey;
  ascending: boolean;
}
export const DEFAULT_SORT: Sort = { key: "last_sung", ascending: false };
export const FAVORITES_SHOWN = 15;

export const SORT_LABELS: Record<SortKey, string> = {
  song_title: "Song",
  song_artist: "Artist",
  times_sung: "Times",
  last_sung: "Last sung",
};

export const songKey = (artist: string, title: string) => `${artist}|${title}`.toLowerCase();

// Rows of the same artist and title add their counts, keep the later date and the first file.
export function mergeHistory(lists: readonly SongStat[][]): SongStat[] {
  const byKey = new Map<string, SongStat>();
  for (const list of lists)
    for (const row of list) {
      const key = songKey(row.song_artist, row.song_title);
      const had = byKey.get(key);
      if (!had) {
        byKey.set(key, { ...row, filepath: row.filepath ?? "" });
        continue;
      }
      had.times_sung += row.times_sung;
      if ((row.last_sung ?? "") > (had.last_sung ?? "")) had.last_sung = row.last_sung;
      if (!had.filepath && row.filepath) had.filepath = row.filepath;
    }
  return Array.from(byKey.values());
}

// Choosing the active column flips it; another column starts ascending for text, descending
// for counts and dates.
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, ascending: !current.ascending };
  return { key, ascending: key === "song_title" || key === "song_artist" };
}

const text = (v: unknown) => (v == null ? "" : String(v));

export function sortRows(rows: readonly SongStat[], sort: Sort): SongStat[] {
  const dir = sort.ascending ? 1 : -1;
  return [...rows].sort((a, b) => {
    const x = a[sort.key];
    const y = b[sort.key];
    if (typeof x === "number" && typeof y === "number") return (x - y) * dir;
    return text(x).localeCompare(text(y), undefined, { sensitivity: "base" }) * dir;
  });
}

export interface FavoriteRow {
  song_artist: string;
  song_title: string;
  times_sung: number;
  last_sung: string;
  filepath: string;
}

export function favoriteRows(
  favorites: readonly { song_artist: string; song_title: string }[],
  resolved: readonly (string | null | undefined)[],
  history: readonly SongStat[],
): FavoriteRow[] {
  const byKey = new Map(history.map((h) => [songKey(h.song_artist, h.song_title), h]));
  return favorites.map((f, i) => {
    const h = byKey.get(songKey(f.song_artist, f.song_title));
    return {
      song_artist: f.song_artist,
      song_title: f.song_title,
      times_sung: h?.times_sung ?? 0,
      last_sung: h?.last_sung ?? "",
      filepath: resolved[i] || h?.filepath || "",
    };
  });
}
