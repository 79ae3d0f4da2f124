// The versions of the chosen duplicate group: loaded when a group is picked (the card lights up
// for a moment so the eye finds it), the default version overridden, and the right-click menu
// of one version.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong, DuplicateGroup, LibraryCore } from "../services/core";
import { asList } from "./answers";
import { type PageLife, createTimeout } from "./life";
import type { Say } from "./status";
import { menuPlace } from "./texts";

export const HIGHLIGHT_MS = 1800;

const isDefault = (s: CatalogSong) => s.is_default_version === true || s.is_default_version === 1;

export function createVersions(core: LibraryCore, say: Say, life: PageLife) {
  const selected = signal<{ id: number; label: string; versions: CatalogSong[] } | null>(null);
  const highlight = signal(false);
  const versionMenu = signal<{ x: number; y: number; version: CatalogSong } | null>(null);
  const unlight = createTimeout(life);

  async function loadVersions(): Promise<void> {
    const s = selected.value;
    if (!s) return;
    try {
      const versions = asList<CatalogSong>(await core.getSongVersions(s.id));
      if (selected.value?.id === s.id) selected.value = { ...selected.value, versions };
    } catch (e) {
      console.error("Failed to load versions:", e);
      say(`Couldn't read the song's versions: ${errorText(e)}`);
    }
  }

  async function selectGroup(g: DuplicateGroup): Promise<void> {
    selected.value = { id: g.version_group_id, label: `${g.artist} - ${g.title}`, versions: [] };
    await loadVersions();
    highlight.value = true;
    unlight.start(HIGHLIGHT_MS, () => (highlight.value = false));
  }

  async function makeDefault(song: CatalogSong): Promise<void> {
    versionMenu.value = null;
    try {
      await core.overrideSongVersion(song.id);
      say("Default version override updated — queued copies switch too.", 3000);
      await loadVersions();
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    }
  }

  function openVersionMenu(version: CatalogSong, x: number, y: number, width: number, height: number): void {
    versionMenu.value = { ...menuPlace(x, y, width, height), version };
  }

  return { selected, highlight, versionMenu, isDefault, loadVersions, selectGroup, makeDefault, openVersionMenu };
}

export type Versions = ReturnType<typeof createVersions>;
