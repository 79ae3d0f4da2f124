// The duplicate groups: songs the catalog holds in more than one version, filtered by artist or
// title and shown a page at a time.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { DuplicateGroup, LibraryCore } from "../services/core";
import { asList } from "./answers";
import type { Say } from "./status";

export const GROUP_PAGE = 200;

export function createDuplicateGroups(core: LibraryCore, say: Say) {
  const groups = signal<DuplicateGroup[]>([]);
  const groupFilter = signal("");
  const groupsShown = signal(GROUP_PAGE);

  async function loadGroups(): Promise<void> {
    try {
      groups.value = asList<DuplicateGroup>(await core.getDuplicateGroups());
    } catch (e) {
      console.error("Failed to load duplicate groups:", e);
      say(`Couldn't read the duplicate groups: ${errorText(e)}`);
    }
  }

  function visibleGroups(): { shown: DuplicateGroup[]; matching: number } {
    const f = groupFilter.value.trim().toLowerCase();
    const matching = f
      ? groups.value.filter((g) => g.artist.toLowerCase().includes(f) || g.title.toLowerCase().includes(f))
      : groups.value;
    return { shown: matching.slice(0, groupsShown.value), matching: matching.length };
  }
  function setGroupFilter(text: string): void {
    groupFilter.value = text;
    groupsShown.value = GROUP_PAGE;
  }

  return {
    groups,
    groupFilter,
    groupsShown,
    loadGroups,
    visibleGroups,
    setGroupFilter,
    showMoreGroups: () => (groupsShown.value += GROUP_PAGE),
  };
}

export type DuplicateGroups = ReturnType<typeof createDuplicateGroups>;
