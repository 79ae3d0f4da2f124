// The library page: the stores of its concerns made together, what each change reloads, and
// the page's opening and closing. Nothing here deletes a file: removals touch the catalog only
// and files leave only for the quarantine folder.
import { signal } from "@preact/signals";
import type { LibraryCore } from "../services/core";
import { createBrandPriority } from "./brands";
import { createFileActions } from "./fileActions";
import { createLibraryFolder } from "./folder";
import { createDuplicateGroups } from "./groups";
import { type SaveFile, createHealth } from "./health";
import { createPageLife } from "./life";
import { createHeadphonePreview } from "./preview";
import { createSongEditor } from "./songEditor";
import { createSongSearch } from "./songSearch";
import { createStatus } from "./status";
import { createVersions } from "./versions";

export interface LibraryPageEnv {
  core: LibraryCore;
  pickFolder: () => Promise<string | null>;
  saveFile: SaveFile;
  // Subscribes to a core event; returns the undo.
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  onLibraryChanged: () => void;
}

const all = async (loads: Promise<void>[]): Promise<void> => void (await Promise.all(loads));

export function createLibraryPage(env: LibraryPageEnv) {
  const { core } = env;
  const life = createPageLife();
  const status = createStatus(life);
  const { say, confirm } = status;
  const busy = signal(false);
  const refreshing = signal(false);
  const brands = createBrandPriority(core, say);
  const groups = createDuplicateGroups(core, say);
  const versions = createVersions(core, say, life);
  const preview = createHeadphonePreview(core, life);
  const search = createSongSearch(core, say, life);
  const editor = createSongEditor({ core, say, groups, search });
  const folder = createLibraryFolder({
    core,
    life,
    say,
    confirm,
    pickFolder: env.pickFolder,
    reloadAfterScan: () =>
      all([
        folder.loadFolder(),
        folder.loadCount(),
        folder.loadWatcher(),
        brands.loadBrands(),
        groups.loadGroups(),
        editor.loadUnparsed(),
        health.load(),
        versions.loadVersions(),
      ]),
    reloadAfterRelink: () => all([folder.loadWatcher(), folder.loadFolder(), folder.loadCount(), health.load()]),
    reloadEverything: () => loadEverything(),
    onLibraryChanged: env.onLibraryChanged,
  });
  const health = createHealth({
    core,
    say,
    busy,
    confirm,
    maintenanceRescan: (path) => folder.maintenanceRescan(path),
    reloadLists: () => all([groups.loadGroups(), editor.loadUnparsed()]),
    saveFile: env.saveFile,
  });
  const files = createFileActions({ core, say, versions, fixer: editor, health });
  let unlisten: (() => void)[] = [];

  function loadEverything(): Promise<void> {
    return all([
      brands.loadBrands(),
      groups.loadGroups(),
      editor.loadUnparsed(),
      health.load(),
      folder.loadWatcher(),
      folder.loadFolder(),
      folder.loadCount(),
    ]);
  }

  async function refresh(): Promise<void> {
    refreshing.value = true;
    try {
      await all([
        brands.loadBrands(),
        groups.loadGroups(),
        editor.loadUnparsed(),
        health.load(),
        folder.loadWatcher(),
        versions.loadVersions(),
        search.rerunSearch(),
      ]);
    } finally {
      refreshing.value = false;
    }
  }

  // One object for the views and the tests: every member comes from exactly one store, and the
  // signals are the stores' own, so a card reading it reads its store.
  return {
    ...status,
    ...folder,
    ...brands,
    ...groups,
    ...versions,
    ...files,
    ...preview,
    ...editor,
    ...search,
    health,
    busy,
    refreshing,
    refresh,
    async open(): Promise<void> {
      life.open();
      unlisten = [
        env.listen("scan-progress", folder.onProgress),
        env.listen("preview-window-error", preview.onWindowError),
      ];
      await loadEverything();
    },
    close(): void {
      for (const u of unlisten.splice(0)) u();
      life.close();
    },
  };
}

export type LibraryPage = ReturnType<typeof createLibraryPage>;
