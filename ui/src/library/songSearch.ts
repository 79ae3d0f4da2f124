// The search for any song to edit: it runs a moment after the last keystroke, from two
// characters on, and lists every version of each hit once.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong, LibraryCore } from "../services/core";
import { asList } from "./answers";
import { type PageLife, createTimeout } from "./life";
import type { Say } from "./status";

export const SEARCH_DEBOUNCE_MS = 250;

export function createSongSearch(core: LibraryCore, say: Say, life: PageLife) {
  const searchQuery = signal("");
  const searchResults = signal<CatalogSong[]>([]);
  const searching = signal(false);
  const debounce = createTimeout(life);

  async function runSearch(): Promise<void> {
    const q = searchQuery.value.trim();
    if (q.length < 2) {
      searchResults.value = [];
      return;
    }
    searching.value = true;
    try {
      const answer = await core.searchSongs(q, 1, 25);
      const hits = asList<CatalogSong>(answer?.songs);
      const expanded = await Promise.all(
        hits.map(async (h) => {
          try {
            const v = asList<CatalogSong>(await core.getVersionsForSong(h.id));
            return v.length > 0 ? v : [h];
          } catch {
            return [h];
          }
        }),
      );
      if (searchQuery.value.trim() !== q) return;
      const seen = new Set<number>();
      searchResults.value = expanded.flat().filter((s) => !seen.has(s.id) && (seen.add(s.id), true));
    } catch (e) {
      console.error("Song search failed:", e);
      say(`Song search failed: ${errorText(e)}`);
      searchResults.value = [];
    } finally {
      searching.value = false;
    }
  }

  function setSearchQuery(text: string): void {
    searchQuery.value = text;
    debounce.start(SEARCH_DEBOUNCE_MS, () => void runSearch());
  }

  // Runs the search again after the catalog changed, if one is showing.
  const rerunSearch = (): Promise<void> => (searchQuery.value.trim().length >= 2 ? runSearch() : Promise.resolve());

  return { searchQuery, searchResults, searching, setSearchQuery, rerunSearch };
}

export type SongSearch = ReturnType<typeof createSongSearch>;
