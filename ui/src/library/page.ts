// The library page's state and actions: the folder, scans and the watcher, relinking, the brand
// priority, duplicate groups and their versions with the headphone preview, renaming and
// quarantining one file, and the song editor. The health cards live in health.ts. Nothing here
// deletes a file: removals touch the catalog only and files leave only for the quarantine folder.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong } from "../services/core";
import type { BrandPref, DuplicateGroup, LibraryCore, WatcherStatus } from "../services/core";
import { createHealth, type Health } from "./health";
import { scanLibrary, scanProgressText, type RestartMode } from "./scan";
import { grouped, menuPlace } from "./texts";
import { createPreviewEndWatch } from "../services/previewEnd";

export const GROUP_PAGE = 200;
export const UNPARSED_SHOWN = 200;
export const SEARCH_DEBOUNCE_MS = 250;
export const PREVIEW_POLL_MS = 1000;
export const HIGHLIGHT_MS = 1800;

export interface Confirmation {
  title: string;
  body: string;
  goLabel: string;
  action: () => void | Promise<void>;
}

export interface ScanProgress {
  phase: string;
  done: number;
  total: number;
}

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

export interface LibraryPageEnv {
  core: LibraryCore;
  pickFolder: () => Promise<string | null>;
  saveFile: (o: {
    title: string;
    defaultPath: string;
    filters: { name: string; extensions: string[] }[];
  }) => Promise<string | null>;
  // Subscribes to a core event; returns the undo.
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  onLibraryChanged: () => void;
}

const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const isDefault = (s: CatalogSong) => s.is_default_version === true || s.is_default_version === 1;

export function createLibraryPage(env: LibraryPageEnv) {
  const { core } = env;
  const message = signal("");
  const folder = signal<string | null>(null);
  const songCount = signal(0);
  const watcher = signal<WatcherStatus>({ running: false, library_path: null });
  const scanning = signal(false);
  const scanStatus = signal("");
  const progress = signal<ScanProgress | null>(null);
  const brands = signal<BrandPref[]>([]);
  const brandsChanged = signal(false);
  const brandsSaving = signal(false);
  const brandInput = signal("");
  const dragFrom = signal<number | null>(null);
  const dragOver = signal<number | null>(null);
  const groups = signal<DuplicateGroup[]>([]);
  const groupFilter = signal("");
  const groupsShown = signal(GROUP_PAGE);
  const selected = signal<{ id: number; label: string; versions: CatalogSong[] } | null>(null);
  const highlight = signal(false);
  const previewKey = signal(0);
  const previewing = signal<string | null>(null);
  const previewMessage = signal("");
  const unparsed = signal<CatalogSong[]>([]);
  const editor = signal<Editor | null>(null);
  const searchQuery = signal("");
  const searchResults = signal<CatalogSong[]>([]);
  const searching = signal(false);
  const busy = signal(false);
  const refreshing = signal(false);
  const confirmation = signal<Confirmation | null>(null);
  const versionMenu = signal<{ x: number; y: number; version: CatalogSong } | null>(null);
  const renameDialog = signal<{ song: CatalogSong; name: string } | null>(null);
  const quarantineDialog = signal<CatalogSong | null>(null);

  let messageTimer: ReturnType<typeof setTimeout> | null = null;
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  const previewEnd = createPreviewEndWatch(() => core.previewStatus(), PREVIEW_POLL_MS);
  let highlightTimer: ReturnType<typeof setTimeout> | null = null;
  let unlisten: (() => void)[] = [];
  let closed = false;

  // Sets the status message; ms above 0 clears it after that delay.
  function say(text: string, ms = 0): void {
    if (messageTimer !== null) clearTimeout(messageTimer);
    messageTimer = null;
    message.value = text;
    if (ms > 0)
      messageTimer = setTimeout(() => {
        messageTimer = null;
        message.value = "";
      }, ms);
  }

  // ---- loads ----
  async function loadFolder(): Promise<void> {
    try {
      const p = await core.getLibraryPath();
      folder.value = typeof p === "string" && p ? p : null;
    } catch (e) {
      console.error("Failed to read the library folder:", e);
      say(`Couldn't read the library folder: ${errorText(e)}`);
    }
  }
  async function loadCount(): Promise<void> {
    try {
      const n = await core.getSongCount();
      songCount.value = typeof n === "number" ? n : 0;
    } catch (e) {
      console.error("Failed to read the song count:", e);
      say(`Couldn't read the song count: ${errorText(e)}`);
    }
  }
  async function loadWatcher(): Promise<void> {
    try {
      const s = (await core.getLibraryWatcherStatus()) as Partial<WatcherStatus> | null;
      watcher.value = {
        running: s?.running === true,
        library_path: typeof s?.library_path === "string" ? s.library_path : null,
      };
    } catch (e) {
      console.error("Failed to read the watcher status:", e);
      say(`Couldn't read whether the folder watcher runs: ${errorText(e)}`);
    }
  }
  async function loadBrands(): Promise<void> {
    try {
      brands.value = asList<BrandPref>(await core.getManufacturerPrefs());
    } catch (e) {
      console.error("Failed to load manufacturer preferences:", e);
      say(`Couldn't read the brand preferences: ${errorText(e)}`);
    }
  }
  async function loadGroups(): Promise<void> {
    try {
      groups.value = asList<DuplicateGroup>(await core.getDuplicateGroups());
    } catch (e) {
      console.error("Failed to load duplicate groups:", e);
      say(`Couldn't read the duplicate groups: ${errorText(e)}`);
    }
  }
  async function loadUnparsed(): Promise<void> {
    try {
      unparsed.value = asList<CatalogSong>(await core.getUnparsedSongs());
    } catch (e) {
      console.error("Failed to load unparsed songs:", e);
      say(`Couldn't read the songs without an artist: ${errorText(e)}`);
    }
  }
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

  const health: Health = createHealth({
    core,
    say,
    busy,
    confirm: (c) => (confirmation.value = c),
    maintenanceRescan: (path) => maintenanceRescan(path),
    reloadLists: async () => {
      await Promise.all([loadGroups(), loadUnparsed()]);
    },
    saveFile: env.saveFile,
  });

  async function loadEverything(): Promise<void> {
    await Promise.all([
      loadBrands(),
      loadGroups(),
      loadUnparsed(),
      health.load(),
      loadWatcher(),
      loadFolder(),
      loadCount(),
    ]);
  }

  // ---- scans ----
  async function runScan(path: string, mode: RestartMode): Promise<void> {
    scanning.value = true;
    scanStatus.value = "Scanning library…";
    progress.value = null;
    try {
      const r = await scanLibrary(core, path, mode);
      songCount.value = r.totalSongs;
      scanStatus.value = r.watcherError
        ? `${r.status} — but the folder watcher could not start: ${r.watcherError}`
        : r.status;
      await Promise.all([
        loadFolder(),
        loadCount(),
        loadWatcher(),
        loadBrands(),
        loadGroups(),
        loadUnparsed(),
        health.load(),
        loadVersions(),
      ]);
      env.onLibraryChanged();
    } catch (e) {
      scanStatus.value = `Error: ${errorText(e)}`;
    } finally {
      progress.value = null;
      scanning.value = false;
    }
  }

  function onProgress(payload: unknown): void {
    if (!scanning.value) {
      // Another window's (or the setup wizard's) scan leaves its progress there, but what it
      // changed is shown here too.
      if ((payload as { phase?: unknown } | null)?.phase === "done" && !closed) void loadEverything();
      return;
    }
    const text = scanProgressText(payload);
    if (text === null) return;
    const p = payload as { phase: string; done?: unknown; total?: unknown };
    progress.value = { phase: p.phase, done: Number(p.done) || 0, total: Number(p.total) || 0 };
    scanStatus.value = text;
  }

  async function chooseFolder(): Promise<void> {
    if (scanning.value) return;
    let chosen: string | null;
    try {
      chosen = await env.pickFolder();
    } catch (e) {
      say(`Error: ${errorText(e)}`);
      return;
    }
    if (chosen) await runScan(chosen, "always");
  }

  function rescan(): void {
    const path = folder.value;
    if (!path || scanning.value) return;
    confirmation.value = {
      title: "Rescan the whole library?",
      body: "New and changed files are picked up; nothing is deleted.",
      goLabel: "Rescan",
      action: () => runScan(path, "if-running"),
    };
  }

  // The rescan after a cleanup or a quarantine, when a folder is set.
  async function maintenanceRescan(path?: string | null): Promise<void> {
    let root = path ?? null;
    if (!root) {
      try {
        root = await core.getLibraryPath();
      } catch (e) {
        console.error("Failed to read the library folder:", e);
        say(`Couldn't read the library folder, so the library was not rescanned: ${errorText(e)}`);
      }
    }
    if (root) {
      try {
        const r = await scanLibrary(core, root, "if-running");
        songCount.value = r.totalSongs;
        if (r.watcherError) say(`Rescan finished, but the folder watcher could not restart: ${r.watcherError}`);
      } finally {
        await loadWatcher();
      }
    }
  }

  // ---- watcher and relink ----
  async function toggleWatcher(): Promise<void> {
    try {
      if (watcher.value.running) {
        await core.stopLibraryWatcher();
        say("Library file watcher stopped.", 4000);
      } else {
        const path = watcher.value.library_path ?? (await core.getLibraryPath());
        if (!path) {
          say("No library path configured to watch.", 4000);
          return;
        }
        await core.startLibraryWatcher(path);
        say("Library file watcher started.", 4000);
      }
      await loadWatcher();
    } catch (e) {
      say(`Watcher error: ${errorText(e)}`);
    }
  }

  async function relink(): Promise<void> {
    if (scanning.value) return;
    let chosen: string | null;
    try {
      chosen = await env.pickFolder();
    } catch (e) {
      say(`Relink failed: ${errorText(e)}`);
      return;
    }
    if (!chosen) return;
    say("Verifying folder against your catalog…");
    try {
      const r = await core.relinkLibraryRoot(chosen);
      say(
        r.sampled > 0
          ? `Library relinked to ${chosen} — ${grouped(r.matched)} of ${grouped(r.sampled)} sampled files found.`
          : `Library relinked to ${chosen}.`,
        6000,
      );
      await Promise.all([loadWatcher(), loadFolder(), loadCount(), health.load()]);
    } catch (e) {
      say(`Relink failed: ${errorText(e)}`);
    }
  }

  // ---- brand priority ----
  const renumber = (list: BrandPref[]) => list.map((b, i) => ({ ...b, preference_order: i }));
  function setBrands(list: BrandPref[]): void {
    brands.value = renumber(list);
    brandsChanged.value = true;
  }
  function addBrand(): void {
    if (brandsSaving.value) return;
    const code = brandInput.value.trim().toUpperCase();
    if (!code) return;
    if (brands.value.some((b) => b.manufacturer_code.toUpperCase() === code)) {
      say("Manufacturer already exists in preferences.", 3000);
      return;
    }
    setBrands([...brands.value, { id: -1, manufacturer_code: code, preference_order: brands.value.length }]);
    brandInput.value = "";
  }
  function moveBrand(from: number, to: number): void {
    const list = [...brands.value];
    if (from < 0 || from >= list.length) return;
    const target = Math.max(0, Math.min(list.length - 1, to));
    if (target === from) return;
    const [row] = list.splice(from, 1);
    list.splice(target, 0, row);
    setBrands(list);
  }
  function removeBrand(index: number): void {
    setBrands(brands.value.filter((_, i) => i !== index));
  }
  function dropBrand(target: number): void {
    const from = dragFrom.value;
    dragFrom.value = null;
    dragOver.value = null;
    if (from !== null) moveBrand(from, target);
  }
  async function saveBrands(): Promise<void> {
    brandsSaving.value = true;
    say("Saving — recalculating default versions across the library…");
    try {
      await core.setManufacturerPrefs(brands.value.map((b, i) => [b.manufacturer_code, i] as [string, number]));
      await loadBrands();
      brandsChanged.value = false;
      say("Manufacturer preferences saved.", 3000);
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      brandsSaving.value = false;
    }
  }
  async function revertBrands(): Promise<void> {
    await loadBrands();
    brandsChanged.value = false;
  }

  // ---- duplicate groups and versions ----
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
  async function selectGroup(g: DuplicateGroup): Promise<void> {
    selected.value = { id: g.version_group_id, label: `${g.artist} - ${g.title}`, versions: [] };
    await loadVersions();
    highlight.value = true;
    if (highlightTimer !== null) clearTimeout(highlightTimer);
    highlightTimer = setTimeout(() => {
      highlightTimer = null;
      highlight.value = false;
    }, HIGHLIGHT_MS);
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
  function openRename(song: CatalogSong): void {
    versionMenu.value = null;
    renameDialog.value = { song, name: song.filename };
  }
  async function confirmRename(): Promise<void> {
    const d = renameDialog.value;
    if (!d || !d.name.trim()) return;
    renameDialog.value = null;
    try {
      const name = await core.renameSongFileTo(d.song.id, d.name.trim());
      say(`Renamed to "${name}" — metadata re-read from the new name.`, 4000);
      await loadVersions();
    } catch (e) {
      say(`Rename: ${errorText(e)}`);
    }
  }
  function openQuarantine(song: CatalogSong): void {
    versionMenu.value = null;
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
      unparsed.value = unparsed.value.filter((s) => s.id !== song.id);
      if (editor.value?.id === song.id) editor.value = null;
      await Promise.all([loadVersions(), loadUnparsed(), health.load()]);
    } catch (e) {
      say(`Quarantine: ${errorText(e)}`);
    }
  }

  // ---- headphone preview ----
  function stopPolling(): void {
    previewEnd.stop();
  }
  function pollUntilEnd(file: string): void {
    previewEnd.start(
      () => !closed && previewing.value === file,
      (s) => {
        previewing.value = null;
        if (s?.error) previewMessage.value = s.error;
      },
    );
  }
  async function startPreview(file: string): Promise<void> {
    stopPolling();
    previewMessage.value = "";
    previewing.value = file;
    try {
      const silent = await core.previewStart(file, previewKey.value);
      if (silent === true)
        previewMessage.value =
          "🔇 Silent preview — the headphone cue is off or shares an output with karaoke/Lullmix, so only the video window plays.";
    } catch (e) {
      if (previewing.value === file) previewing.value = null;
      previewMessage.value = errorText(e);
      return;
    }
    pollUntilEnd(file);
    try {
      await core.previewShowWindow();
    } catch (e) {
      if (previewing.value === file)
        previewMessage.value = `Preview is running but its window could not open: ${errorText(e)}`;
    }
  }
  async function stopPreview(): Promise<void> {
    stopPolling();
    previewing.value = null;
    try {
      await core.previewStop();
    } catch {
      // a preview that already ended
    }
  }
  async function togglePreview(song: CatalogSong): Promise<void> {
    if (previewing.value === song.filepath) await stopPreview();
    else await startPreview(song.filepath);
  }
  async function setPreviewKey(key: number): Promise<void> {
    previewKey.value = Math.max(-6, Math.min(6, Math.round(key * 2) / 2));
    if (previewing.value) await startPreview(previewing.value);
  }

  // ---- the song editor and its search ----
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
      await Promise.all([
        loadUnparsed(),
        loadGroups(),
        searchQuery.value.trim().length >= 2 ? runSearch() : Promise.resolve(),
      ]);
    } catch (err) {
      if (editor.value?.id === e.id) editor.value = { ...editor.value, saving: false };
      say(`Error: ${errorText(err)}`);
    }
  }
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
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      void runSearch();
    }, SEARCH_DEBOUNCE_MS);
  }

  async function refresh(): Promise<void> {
    refreshing.value = true;
    try {
      await Promise.all([
        loadBrands(),
        loadGroups(),
        loadUnparsed(),
        health.load(),
        loadWatcher(),
        loadVersions(),
        searchQuery.value.trim().length >= 2 ? runSearch() : Promise.resolve(),
      ]);
    } finally {
      refreshing.value = false;
    }
  }

  async function runConfirmation(): Promise<void> {
    const c = confirmation.value;
    confirmation.value = null;
    if (c) await c.action();
  }

  return {
    message,
    folder,
    songCount,
    watcher,
    scanning,
    scanStatus,
    progress,
    brands,
    brandsChanged,
    brandsSaving,
    brandInput,
    dragFrom,
    dragOver,
    groups,
    groupFilter,
    groupsShown,
    selected,
    highlight,
    previewKey,
    previewing,
    previewMessage,
    unparsed,
    editor,
    searchQuery,
    searchResults,
    searching,
    busy,
    refreshing,
    confirmation,
    versionMenu,
    renameDialog,
    quarantineDialog,
    health,
    say,
    isDefault,
    async open(): Promise<void> {
      closed = false;
      unlisten = [
        env.listen("scan-progress", onProgress),
        env.listen("preview-window-error", (p) => {
          if (!closed) previewMessage.value = `Preview is running but its window could not open: ${errorText(p)}`;
        }),
      ];
      await loadEverything();
    },
    close(): void {
      closed = true;
      for (const u of unlisten.splice(0)) u();
      for (const t of [searchTimer, messageTimer, highlightTimer]) if (t !== null) clearTimeout(t);
      searchTimer = messageTimer = highlightTimer = null;
      stopPolling();
    },
    chooseFolder,
    rescan,
    runScan,
    maintenanceRescan,
    toggleWatcher,
    relink,
    addBrand,
    moveBrand,
    removeBrand,
    dropBrand,
    saveBrands,
    revertBrands,
    visibleGroups,
    setGroupFilter,
    showMoreGroups: () => (groupsShown.value += GROUP_PAGE),
    selectGroup,
    makeDefault,
    openVersionMenu,
    openRename,
    confirmRename,
    openQuarantine,
    confirmQuarantine,
    togglePreview,
    stopPreview,
    setPreviewKey,
    openEditor,
    editField,
    saveEditor,
    closeEditor: () => (editor.value = null),
    setSearchQuery,
    refresh,
    runConfirmation,
    cancelConfirmation: () => (confirmation.value = null),
  };
}

export type LibraryPage = ReturnType<typeof createLibraryPage>;
