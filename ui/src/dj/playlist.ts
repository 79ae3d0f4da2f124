// The Lullmix playlist block under deck A (deck A's playlist in the core is the break queue):
// its rows with the automix marks and hop glyphs, reordering and removal, shuffle, saving and
// loading named playlists, batch analysis and the Identify button.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type PlaylistRow, type SavedPlaylist, djCommands as dj } from "../services/core";
import { transitionGlyph } from "./automix";
import { type Selection, clickRow, emptySelection, keepListed, plural } from "./selection";
import { automixPlanHops, automixState } from "./stores";
import { timedText } from "./timedText";

export const PLAYLIST_DECK = 0;
export const ROWS_SHOWN_HINT = 25;

export type { PlaylistRow, SavedPlaylist } from "../services/core";

export const needsAnalysis = (r: { bpm?: number | null; key_camelot?: string | null }): boolean =>
  r.bpm == null && !r.key_camelot;

// The glyph of the hop out of row i into row i + 1: the runner's own transition, else the plan's.
export function hopGlyph(rows: readonly PlaylistRow[], i: number): string {
  const here = rows[i]?.filepath;
  const next = rows[i + 1]?.filepath;
  if (!here || !next) return "";
  const s = automixState.value;
  if (s && s.current_filepath === here && s.next_filepath === next && s.transition)
    return transitionGlyph(s.transition);
  const hop = automixPlanHops.value.get(here);
  return hop && hop.to === next ? transitionGlyph(hop.transition) : "";
}

export const moreBelowText = (n: number): string | null =>
  n > ROWS_SHOWN_HINT ? `${n - ROWS_SHOWN_HINT} more below — scroll the list` : null;

export function createPlaylist(report: (text: string) => void) {
  const deck = PLAYLIST_DECK;
  const rows = signal<PlaylistRow[]>([]);
  const selection = signal<Selection>(emptySelection());
  const busy = signal(false);
  const analyzing = signal(0);
  const saved = signal<SavedPlaylist[] | null>(null);
  const saveName = signal<string | null>(null);
  const identifying = signal(false);
  const message = timedText(5000);

  async function reload(): Promise<void> {
    try {
      const list = await dj.deckPlaylist(deck);
      rows.value = Array.isArray(list) ? list : [];
      selection.value = keepListed(
        selection.value,
        rows.value.map((r) => r.filepath),
      );
    } catch (e) {
      report(errorText(e));
    }
  }

  // A playlist change, then the rows again; a failure lands in the deck status.
  async function change(edit: () => Promise<unknown>): Promise<boolean> {
    try {
      await edit();
      await reload();
      return true;
    } catch (e) {
      report(errorText(e));
      return false;
    }
  }

  async function whileBusy(action: () => Promise<unknown>): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      await action();
    } finally {
      busy.value = false;
    }
  }

  const selectedRows = () => rows.value.filter((r) => selection.value.paths.has(r.filepath));

  return {
    deck,
    rows,
    selection,
    busy,
    analyzing,
    saved,
    saveName,
    identifying,
    message,
    reload,
    selectedRows,
    click(index: number, mods: { shift?: boolean; ctrl?: boolean }) {
      selection.value = clickRow(
        selection.value,
        rows.value.map((r) => r.filepath),
        index,
        mods,
      );
    },
    // A right-click selects the row first when it was not selected.
    menuRows(index: number): PlaylistRow[] {
      const row = rows.value[index];
      if (row && !selection.value.paths.has(row.filepath))
        selection.value = { paths: new Set([row.filepath]), anchor: index };
      return selectedRows();
    },
    move: (from: number, dir: -1 | 1) => {
      const to = from + dir;
      if (to < 0 || to >= rows.value.length) return Promise.resolve(false);
      return change(() => dj.moveDeckTrack(deck, from, to));
    },
    remove: (index: number) => change(() => dj.removeDeckTrack(deck, index)),
    async removeSelected(paths: string[]) {
      if (await change(() => dj.removeDeckTracksByPath(deck, paths))) selection.value = emptySelection();
    },
    shuffle: () =>
      rows.value.length < 2 ? Promise.resolve() : whileBusy(() => change(() => dj.shuffleDeckPlaylist(deck))),
    openSave: () => void (saveName.value = ""),
    cancelSave: () => void (saveName.value = null),
    canSave: () => (saveName.value ?? "").trim() !== "" && !busy.value,
    save: () =>
      whileBusy(async () => {
        const name = (saveName.value ?? "").trim();
        if (!name) return;
        try {
          await dj.savePlaylistAs(deck, name);
          saveName.value = null;
          message.show(`Saved playlist "${name}"`);
        } catch (e) {
          report(errorText(e));
        }
      }),
    async listSaved() {
      try {
        const list = await dj.listSavedPlaylists();
        saved.value = Array.isArray(list) ? list : [];
      } catch (e) {
        report(errorText(e));
      }
    },
    closeSaved: () => void (saved.value = null),
    loadSaved: (playlistId: number | string) =>
      whileBusy(async () => {
        saved.value = null;
        await change(() => dj.loadSavedPlaylist(deck, playlistId));
      }),
    async deleteSaved(playlistId: number | string) {
      try {
        await dj.deleteSavedPlaylist(playlistId);
        await this.listSaved();
      } catch (e) {
        report(errorText(e));
      }
    },
    async analyze(paths: string[]) {
      if (analyzing.value > 0 || !paths.length) return;
      analyzing.value = paths.length;
      message.show(`Analyzing ${plural(paths.length, "track")}…`, 0);
      try {
        const k = await dj.analyzeBatch(paths);
        await reload();
        message.show(
          k > 0
            ? `Analyzed ${plural(k, "track")} — BPM and key filled in`
            : "Already analyzed — BPM and key are up to date",
        );
      } catch (e) {
        message.clear();
        report(errorText(e));
      } finally {
        analyzing.value = 0;
      }
    },
    async identify() {
      if (identifying.value) return;
      identifying.value = true;
      try {
        const n = await dj.identifyTracksStart();
        message.show(`Identifying ${n} ${n === 1 ? "track" : "tracks"}…`);
      } catch (e) {
        message.show(`Identify failed: ${errorText(e)}`);
      } finally {
        identifying.value = false;
      }
    },
    events: {
      "deck-playlist-updated": (p: unknown) => void (p === deck && reload()),
      "dj-analysis-ready": (p: unknown) => {
        const a = (p ?? {}) as { filepath?: string; bpm?: number | null; key_camelot?: string | null };
        if (!a.filepath || !rows.value.some((r) => r.filepath === a.filepath)) return;
        rows.value = rows.value.map((r) =>
          r.filepath === a.filepath ? { ...r, bpm: a.bpm ?? null, key_camelot: a.key_camelot ?? null } : r,
        );
      },
    } as Record<string, (payload: unknown) => void>,
    dispose: message.dispose,
  };
}

export type Playlist = ReturnType<typeof createPlaylist>;
