// Fixing a song's details: the songs the scan could not split into artist and title, and the
// editor opened on one of them or on a search hit. A song without an artist or title opens with
// the core's best guess, and saving can rename the file to match.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong, LibraryCore } from "../services/core";
import { asList } from "./answers";
import type { DuplicateGroups } from "./groups";
import type { SongSearch } from "./songSearch";
import type { Say } from "./status";

export const UNPARSED_SHOWN = 200;

export interface Editor {
  id: number;
  artist: string;
  title: string;
  brand: string;
  rename: boolean;
  saving: boolean;
  note: string;
  // Which list opened it: the note shows in the unparsed list's editor only.
  from: "unparsed" | "search";
}

export interface SongEditorEnv {
  core: LibraryCore;
  say: Say;
  // A saved song may join a duplicate group or change a search hit.
  groups: Pick<DuplicateGroups, "loadGroups">;
  search: Pick<SongSearch, "rerunSearch">;
}

export function createSongEditor(env: SongEditorEnv) {
  const { core, say } = env;
  const unparsed = signal<CatalogSong[]>([]);
  const editor = signal<Editor | null>(null);

  async function loadUnparsed(): Promise<void> {
    try {
      unparsed.value = asList<CatalogSong>(await core.getUnparsedSongs());
    } catch (e) {
      console.error("Failed to load unparsed songs:", e);
      say(`Couldn't read the songs without an artist: ${errorText(e)}`);
    }
  }

  async function openEditor(song: CatalogSong, from: Editor["from"]): Promise<void> {
    editor.value = {
      id: song.id,
      artist: song.artist,
      title: song.title,
      brand: song.manufacturer_code ?? "",
      rename: true,
      saving: false,
      note: "",
      from,
    };
    if (song.artist.trim() && song.title.trim()) return;
    try {
      const s = await core.suggestSongMetadata(song.id);
      const e = editor.value;
      if (!e || e.id !== song.id) return;
      const next = { ...e };
      if (s.artist?.trim()) {
        next.artist = s.artist;
        next.title = s.title ?? next.title;
        next.note =
          s.source === "known-artist"
            ? `Best guess — "${s.artist}" matched an artist already in your catalog. Confirm or correct.`
            : "Best guess from the filename — confirm or correct.";
      } else if (s.title?.trim() && s.title !== e.title) {
        next.title = s.title;
        next.note = "Cleaned the filename up, but couldn't split artist from title — fill in the artist.";
      }
      if (s.manufacturer_code && !next.brand.trim()) next.brand = s.manufacturer_code;
      editor.value = next;
    } catch (err) {
      console.error("Failed to suggest metadata:", err);
      const e = editor.value;
      if (e && e.id === song.id)
        editor.value = { ...e, note: `Couldn't suggest a name from the file: ${errorText(err)}` };
    }
  }

  function editField(field: "artist" | "title" | "brand" | "rename", value: string | boolean): void {
    const e = editor.value;
    if (e) editor.value = { ...e, [field]: value };
  }

  async function saveEditor(): Promise<void> {
    const e = editor.value;
    if (!e || e.saving) return;
    const artist = e.artist.trim();
    const title = e.title.trim();
    if (!artist || !title) {
      say("Artist and title are both required.");
      return;
    }
    editor.value = { ...e, saving: true };
    try {
      await core.updateSongMetadata(e.id, artist, title, e.brand.trim());
      let text = "Song fixed — it now searches and dedupes under the corrected name.";
      if (e.rename) {
        try {
          const name = await core.renameSongFile(e.id);
          text = `Song fixed and file renamed to "${name}".`;
        } catch (err) {
          text = `Metadata saved, but the file rename failed: ${errorText(err)}`;
        }
      }
      say(text, 6000);
      editor.value = null;
      await Promise.all([loadUnparsed(), env.groups.loadGroups(), env.search.rerunSearch()]);
    } catch (err) {
      if (editor.value?.id === e.id) editor.value = { ...editor.value, saving: false };
      say(`Error: ${errorText(err)}`);
    }
  }

  return {
    unparsed,
    editor,
    loadUnparsed,
    openEditor,
    editField,
    saveEditor,
    closeEditor: () => (editor.value = null),
  };
}

export type SongEditor = ReturnType<typeof createSongEditor>;
