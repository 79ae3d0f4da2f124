// The break-music library dock under the decks: the search pane (180 ms after the last key),
// the folder explorer with its path bar, per-row and batch analysis, adding rows to the Lullmix
// playlist, and the track-identification progress.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type DockRow, type Listing, djCommands as dj } from "../services/core";
import { PLAYLIST_DECK, needsAnalysis } from "./playlist";
import { type Selection, clickRow, emptySelection, keepListed, plural } from "./selection";
import { type LibraryPane, breakLibraryPane, breakLibraryPath, setBreakLibraryPane } from "./stores";
import { timedText } from "./timedText";

export const SEARCH_DELAY_MS = 180;
export const SEARCH_LIMIT = 25;

export type { DockFolder, DockRow, Listing } from "../services/core";

export interface IdentifyProgress {
  phase: string;
  total: number;
  done: number;
  identified: number;
  current?: string | null;
  error?: string | null;
}

const trimSlashes = (p: string) => p.replace(/[\\/]+$/, "");

// The explorer's path bar below "Library": one button per folder from the root to here.
export function pathBar(root: string, current: string): { name: string; path: string }[] {
  const r = trimSlashes(root);
  const c = trimSlashes(current);
  if (!r || c.toLowerCase() === r.toLowerCase()) return [];
  if (!c.toLowerCase().startsWith(r.toLowerCase()) || !/[\\/]/.test(c.charAt(r.length))) return [];
  const sep = root.includes("\\") ? "\\" : "/";
  let built = r;
  return c
    .slice(r.length)
    .split(/[\\/]/)
    .filter((part) => part !== "")
    .map((name) => ({ name, path: (built = `${built}${sep}${name}`) }));
}

export function identifyDoneText(p: IdentifyProgress): string {
  if (p.error) return `Track identification failed: ${p.error}`;
  if (p.phase === "cancelled")
    return `Identification cancelled — ${p.identified} of ${plural(p.done, "processed track")} identified.`;
  return `Identified ${p.identified} of ${plural(p.total, "track")}.`;
}

export function identifyRunningText(p: IdentifyProgress): string {
  return p.total > 0 ? `${p.done} / ${p.total} processed — ${p.identified} identified` : "Starting…";
}

export const trackRecord = (r: DockRow) => ({ filepath: r.filepath, artist: r.artist, title: r.title, format: "" });

export function createDock() {
  const query = signal("");
  const results = signal<DockRow[]>([]);
  const searching = signal(false);
  const folder = signal<string>("");
  const listing = signal<Listing | null>(null);
  const opening = signal(false);
  const selection = signal<Selection>(emptySelection());
  const analyzingRows = signal<ReadonlySet<string>>(new Set());
  const batchBusy = signal(false);
  const batchStatus = timedText(4000);
  const message = timedText(3000);
  const progress = signal<IdentifyProgress | null>(null);
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  let lastRoot = breakLibraryPath.value;
  // The pane's last failure on show: a later search or listing that works takes it down, and so
  // does a new folder, while other news in the message line stays.
  let failure: string | null = null;
  const showFailure = (text: string) => {
    failure = text;
    message.show(text, 0);
  };
  const clearFailure = () => {
    if (failure !== null && message.text.value === failure) message.clear();
    failure = null;
  };

  const visibleRows = (): DockRow[] =>
    breakLibraryPane.value === "explorer" ? (listing.value?.tracks ?? []) : results.value;

  const patchRow = (path: string, patch: Partial<DockRow>) => {
    const fix = (rows: DockRow[]) => rows.map((r) => (r.filepath === path ? { ...r, ...patch } : r));
    results.value = fix(results.value);
    if (listing.value) listing.value = { ...listing.value, tracks: fix(listing.value.tracks) };
  };

  async function search(): Promise<void> {
    const libraryPath = breakLibraryPath.value;
    if (!libraryPath) return;
    searching.value = true;
    try {
      const rows = await dj.searchBreakLibrary(libraryPath, query.value);
      results.value = Array.isArray(rows) ? rows : [];
      clearFailure();
    } catch (e) {
      showFailure(`Library search failed: ${errorText(e)}`);
      results.value = [];
    } finally {
      searching.value = false;
      selection.value = keepListed(
        selection.value,
        visibleRows().map((r) => r.filepath),
      );
    }
  }

  async function list(dirPath: string): Promise<void> {
    const libraryPath = breakLibraryPath.value;
    opening.value = true;
    try {
      const l = await dj.listBreakFolder(libraryPath, dirPath);
      listing.value = l;
      folder.value = l.current ?? dirPath;
      clearFailure();
    } catch (e) {
      showFailure(`Explorer failed: ${errorText(e)}`);
      listing.value = { current: dirPath, parent: null, folders: [], tracks: [] };
    } finally {
      opening.value = false;
      selection.value = keepListed(
        selection.value,
        visibleRows().map((r) => r.filepath),
      );
    }
  }

  const refreshPane = () =>
    breakLibraryPane.value === "explorer" ? list(folder.value || breakLibraryPath.value) : search();

  async function add(row: DockRow, position?: number): Promise<boolean> {
    try {
      await dj.addDeckTrack(PLAYLIST_DECK, trackRecord(row), position);
      return true;
    } catch (e) {
      message.show(`Failed to add track: ${errorText(e)}`, 0);
      return false;
    }
  }

  return {
    query,
    results,
    searching,
    folder,
    listing,
    opening,
    selection,
    analyzingRows,
    batchBusy,
    batchStatus,
    message,
    progress,
    visibleRows,
    search,
    list,
    // On opening: a stored folder starts an empty search (or lists itself in the explorer).
    open() {
      lastRoot = breakLibraryPath.value;
      if (lastRoot) {
        folder.value = lastRoot;
        void refreshPane();
      }
    },
    // The folder changed: forget what was shown and start over at the new root.
    folderChanged(root: string) {
      if (!root || root === lastRoot) return;
      lastRoot = root;
      clearFailure();
      results.value = [];
      listing.value = null;
      folder.value = root;
      void refreshPane();
    },
    setPane(pane: LibraryPane) {
      setBreakLibraryPane(pane);
      void refreshPane();
    },
    type(text: string) {
      query.value = text;
      if (searchTimer !== null) clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        searchTimer = null;
        void search();
      }, SEARCH_DELAY_MS);
    },
    click(index: number, mods: { shift?: boolean; ctrl?: boolean }) {
      selection.value = clickRow(
        selection.value,
        visibleRows().map((r) => r.filepath),
        index,
        mods,
      );
    },
    menuRows(index: number): DockRow[] {
      const row = visibleRows()[index];
      if (row && !selection.value.paths.has(row.filepath))
        selection.value = { paths: new Set([row.filepath]), anchor: index };
      return visibleRows().filter((r) => selection.value.paths.has(r.filepath));
    },
    async addNext(row: DockRow) {
      if (await add(row, 0)) message.show(`"${row.title}" is next in the Lullmix playlist.`);
    },
    async addEnd(row: DockRow) {
      if (await add(row)) message.show(`Added "${row.title}" to the end of the Lullmix playlist.`);
    },
    // Several rows keep their list order, at the front or at the end.
    async addManyNext(rows: DockRow[]) {
      for (let i = 0; i < rows.length; i++) {
        try {
          await dj.addDeckTrack(PLAYLIST_DECK, trackRecord(rows[i]), i);
        } catch (e) {
          message.show(`Failed to add "${rows[i].title}": ${errorText(e)}`, 0);
          return;
        }
      }
      message.show(`${rows.length} tracks queued next in the Lullmix playlist.`);
    },
    async addManyEnd(rows: DockRow[]) {
      for (const row of rows) {
        try {
          await dj.addDeckTrack(PLAYLIST_DECK, trackRecord(row));
        } catch (e) {
          message.show(`Failed to add "${row.title}": ${errorText(e)}`, 0);
          return;
        }
      }
      message.show(`Added ${rows.length} tracks to the end of the Lullmix playlist.`);
    },
    async analyzeRow(row: DockRow) {
      if (analyzingRows.value.has(row.filepath)) return;
      analyzingRows.value = new Set([...analyzingRows.value, row.filepath]);
      try {
        const r = await dj.analyzeFile(row.filepath);
        patchRow(row.filepath, { bpm: r?.bpm ?? null, key_camelot: r?.key_camelot ?? null });
      } catch (e) {
        message.show(`Analysis failed: ${errorText(e)}`, 0);
      } finally {
        const next = new Set(analyzingRows.value);
        next.delete(row.filepath);
        analyzingRows.value = next;
      }
    },
    async analyzeBatch(rows: DockRow[]) {
      if (batchBusy.value || !rows.length) return;
      batchBusy.value = true;
      batchStatus.show(`Analyzing ${plural(rows.length, "track")}…`, 0);
      try {
        const k = await dj.analyzeBatch(rows.map((r) => r.filepath));
        await refreshPane();
        batchStatus.show(k > 0 ? `Analyzed ${plural(k, "track")}!` : "Already analyzed — BPM and key are up to date.");
      } catch (e) {
        batchStatus.show(`Analysis failed: ${errorText(e)}`);
      } finally {
        batchBusy.value = false;
      }
    },
    async analyzeAll() {
      if (batchBusy.value) return;
      const todo = visibleRows().filter(needsAnalysis);
      if (!todo.length) return;
      batchBusy.value = true;
      batchStatus.show(`Analyzing ${todo.length} track(s)...`, 0);
      let failed = 0;
      let lastError = "";
      try {
        for (let i = 0; i < todo.length; i++) {
          batchStatus.show(`Analyzing (${i + 1}/${todo.length}): ${todo[i].title}`, 0);
          try {
            const r = await dj.analyzeFile(todo[i].filepath);
            patchRow(todo[i].filepath, { bpm: r?.bpm ?? null, key_camelot: r?.key_camelot ?? null });
          } catch (e) {
            console.error(`Analysis of ${todo[i].filepath} failed:`, e);
            failed++;
            lastError = errorText(e);
          }
        }
        batchStatus.show(
          failed
            ? `Analyzed ${todo.length - failed} of ${todo.length} track(s); ${failed} could not be analyzed: ${lastError}`
            : `Analyzed ${todo.length} track(s)!`,
        );
      } finally {
        batchBusy.value = false;
      }
    },
    events: {
      "identify-progress": (p: unknown) => {
        const pr = p as IdentifyProgress | null;
        if (!pr || typeof pr !== "object") return;
        if (pr.phase === "running") progress.value = pr;
        else {
          progress.value = null;
          message.show(identifyDoneText(pr), 6000);
        }
      },
      "dj-analysis-ready": (p: unknown) => {
        const a = (p ?? {}) as { filepath?: string; bpm?: number | null; key_camelot?: string | null };
        if (a.filepath) patchRow(a.filepath, { bpm: a.bpm ?? null, key_camelot: a.key_camelot ?? null });
      },
    } as Record<string, (payload: unknown) => void>,
    dispose() {
      if (searchTimer !== null) clearTimeout(searchTimer);
      message.dispose();
      batchStatus.dispose();
    },
  };
}

export type Dock = ReturnType<typeof createDock>;
