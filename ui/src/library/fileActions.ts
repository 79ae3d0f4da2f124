// What the version menu does to one file: rename it (the name is the song's metadata, read
// again from the new name) or move it to the library's quarantine folder. Each asks in its own
// dialog first; nothing is deleted.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong, LibraryCore } from "../services/core";
import type { Health } from "./health";
import type { SongEditor } from "./songEditor";
import type { Say } from "./status";
import type { Versions } from "./versions";

export interface FileActionsEnv {
  core: LibraryCore;
  say: Say;
  versions: Pick<Versions, "versionMenu" | "loadVersions">;
  fixer: Pick<SongEditor, "unparsed" | "editor" | "loadUnparsed">;
  health: Pick<Health, "load">;
}

export function createFileActions(env: FileActionsEnv) {
  const { core, say, versions, fixer } = env;
  const renameDialog = signal<{ song: CatalogSong; name: string } | null>(null);
  const quarantineDialog = signal<CatalogSong | null>(null);

  function openRename(song: CatalogSong): void {
    versions.versionMenu.value = null;
    renameDialog.value = { song, name: song.filename };
  }
  async function confirmRename(): Promise<void> {
    const d = renameDialog.value;
    if (!d || !d.name.trim()) return;
    renameDialog.value = null;
    try {
      const name = await core.renameSongFileTo(d.song.id, d.name.trim());
      say(`Renamed to "${name}" — metadata re-read from the new name.`, 4000);
      await versions.loadVersions();
    } catch (e) {
      say(`Rename: ${errorText(e)}`);
    }
  }

  function openQuarantine(song: CatalogSong): void {
    versions.versionMenu.value = null;
    quarantineDialog.value = song;
  }
  async function confirmQuarantine(): Promise<void> {
    const song = quarantineDialog.value;
    if (!song) return;
    quarantineDialog.value = null;
    say(`Moving "${song.filename}" to quarantine…`);
    try {
      const dest = await core.quarantineSong(song.id);
      say(`Quarantined — moved to ${dest}. Nothing was deleted.`, 6000);
      fixer.unparsed.value = fixer.unparsed.value.filter((s) => s.id !== song.id);
      if (fixer.editor.value?.id === song.id) fixer.editor.value = null;
      await Promise.all([versions.loadVersions(), fixer.loadUnparsed(), env.health.load()]);
    } catch (e) {
      say(`Quarantine: ${errorText(e)}`);
    }
  }

  return { renameDialog, quarantineDialog, openRename, confirmRename, openQuarantine, confirmQuarantine };
}

export type FileActions = ReturnType<typeof createFileActions>;
