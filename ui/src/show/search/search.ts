// The song search panel: the catalog searched 180 ms after the last keystroke (only the latest
// search may change the results), paging, taken marks, version counts, the preview on the
// headphone cue with its window, and the file actions of the result menu.
import { batch, signal } from "@preact/signals";
import type { CatalogSong } from "../../services/core";
import { errorText } from "../../bridge";
import { createPreviewEndWatch } from "../../services/previewEnd";
import type { ShowEnv } from "../common/env";
import type { Queueing } from "../queueing";

export const SEARCH_DEBOUNCE_MS = 180;
export const PAGE_SIZE = 50;
export const LIBRARY_SETTLE_MS = 800;
export const PREVIEW_POLL_MS = 1000;
export const WINDOW_POLL_MS = 250;
export const WINDOW_WAIT_MS = 8000;

export const takenText = (artist: string, title: string) =>
  `${artist.trim().toLowerCase()} - ${title.trim().toLowerCase()}`;

// "{code} {disk}-{track}": the brand (else "?") and the non-empty disc and track numbers.
export function versionCode(v: Pick<CatalogSong, "manufacturer_code" | "disk_number" | "track_number">): string {
  const numbers = [v.disk_number, v.track_number]
    .filter((x) => x !== null && x !== undefined && String(x) !== "")
    .join("-");
  return numbers ? `${v.manufacturer_code || "?"} ${numbers}` : v.manufacturer_code || "?";
}

const isPreviewMessage = (m: string) => m.startsWith("🔇 Silent preview") || m.startsWith("🎧 Previewing");

export type SearchDialog =
  | { kind: "default"; song: CatalogSong; version: CatalogSong }
  | { kind: "rename"; song: CatalogSong; name: string }
  | { kind: "quarantine"; song: CatalogSong };

export interface SearchMenu {
  song: CatalogSong;
  x: number;
  y: number;
  versions: CatalogSong[] | null;
  loadingVersions: boolean;
  newSinger: string | null;
}

export function createSearch(env: ShowEnv, deps: { queueing: () => Queueing; cloudSongSync?: () => void }) {
  const { core, store } = env;
  const query = signal("");
  const results = signal<CatalogSong[]>([]);
  const total = signal(0);
  const hasMore = signal(false);
  const loading = signal(false);
  const songCount = signal(0);
  const countRead = signal(false);
  const versionCounts = signal<ReadonlyMap<number, number>>(new Map());
  const previewing = signal<string | null>(null);
  const message = signal("");
  const menu = signal<SearchMenu | null>(null);
  const dialog = signal<SearchDialog | null>(null);
  let page = 1;
  let generation = 0;
  let typing: ReturnType<typeof setTimeout> | null = null;
  let libraryTimer: ReturnType<typeof setTimeout> | null = null;
  let windowTimer: ReturnType<typeof setTimeout> | null = null;
  let closed = false;

  const isTaken = (s: CatalogSong) => store.takenSongs.value.has(takenText(s.artist ?? "", s.title ?? ""));
  const versionCount = (s: CatalogSong) =>
    s.version_group_id > 0 ? (versionCounts.value.get(s.version_group_id) ?? 0) : 0;

  async function loadVersionCounts(songs: readonly CatalogSong[]) {
    const have = versionCounts.value;
    const ids = Array.from(new Set(songs.map((s) => s.version_group_id).filter((id) => id > 0 && !have.has(id))));
    if (ids.length === 0) return;
    try {
      const answer = await core.getVersionCounts(ids);
      const next = new Map(versionCounts.value);
      for (const [k, v] of Object.entries(answer ?? {})) next.set(Number(k), Number(v));
      versionCounts.value = next;
    } catch {
      // counts are a hint only
    }
  }

  async function search(): Promise<void> {
    const g = ++generation;
    loading.value = true;
    try {
      const answer = await core.searchSongs(query.value, 1, PAGE_SIZE);
      if (g !== generation) return;
      // One redraw for the answer: the rows, the counts and the spinner together.
      batch(() => {
        results.value = answer.songs ?? [];
        total.value = answer.total_count ?? 0;
        hasMore.value = answer.has_more === true;
        loading.value = false;
      });
      page = 1;
      void loadVersionCounts(results.value);
    } catch (e) {
      if (g !== generation) return;
      batch(() => {
        results.value = [];
        total.value = 0;
        hasMore.value = false;
        message.value = `Search error: ${errorText(e)}`;
      });
    } finally {
      if (g === generation) loading.value = false;
    }
  }

  function type(text: string): void {
    query.value = text;
    if (typing !== null) clearTimeout(typing);
    typing = setTimeout(() => {
      typing = null;
      void search();
    }, SEARCH_DEBOUNCE_MS);
  }

  async function loadMore(): Promise<void> {
    if (loading.value || !hasMore.value) return;
    const g = generation;
    loading.value = true;
    try {
      const answer = await core.searchSongs(query.value, page + 1, PAGE_SIZE);
      if (g !== generation) return;
      results.value = [...results.value, ...(answer.songs ?? [])];
      hasMore.value = answer.has_more === true;
      page += 1;
      void loadVersionCounts(answer.songs ?? []);
    } catch (e) {
      if (g === generation) message.value = `Search error: ${errorText(e)}`;
    } finally {
      if (g === generation) loading.value = false;
    }
  }

  async function readCount(): Promise<number | null> {
    try {
      const n = Number(await core.getSongCount());
      songCount.value = Number.isFinite(n) ? n : 0;
      countRead.value = true;
      return songCount.value;
    } catch (e) {
      console.error("get_song_count_cmd failed:", e);
      return null;
    }
  }

  // ---- preview ----
  const previewEnd = createPreviewEndWatch(() => core.previewStatus(), PREVIEW_POLL_MS);
  const stopPolling = () => {
    previewEnd.stop();
    if (windowTimer !== null) clearTimeout(windowTimer);
    windowTimer = null;
  };
  const clearPreviewMessage = () => {
    if (isPreviewMessage(message.value)) message.value = "";
  };

  function pollUntilEnd(file: string) {
    previewEnd.start(
      () => !closed && previewing.value === file,
      (status) => {
        stopPolling();
        previewing.value = null;
        if (status?.error) message.value = `Preview error: ${status.error}`;
        else clearPreviewMessage();
      },
    );
  }

  function showPreviewWindow(file: string) {
    const deadline = env.now() + WINDOW_WAIT_MS;
    const say = (text: string) => {
      if (previewing.value === file) message.value = `🎧 ${text}`;
    };
    const attempt = async () => {
      windowTimer = null;
      if (closed || previewing.value !== file) return;
      try {
        const status = await core.previewStatus();
        if (status?.file) {
          try {
            await core.previewShowWindow();
          } catch (e) {
            say(`Preview is running but its window could not open: ${errorText(e)}`);
          }
          return;
        }
        if (status?.error) return;
      } catch (e) {
        say(`Preview status unavailable: ${errorText(e)}`);
        return;
      }
      if (env.now() + WINDOW_POLL_MS <= deadline) windowTimer = setTimeout(() => void attempt(), WINDOW_POLL_MS);
    };
    void attempt();
  }

  async function togglePreview(song: CatalogSong): Promise<void> {
    menu.value = null;
    if (previewing.value === song.filepath) {
      try {
        await core.previewStop();
      } catch {
        // stopping a preview that already ended
      }
      stopPolling();
      previewing.value = null;
      clearPreviewMessage();
      return;
    }
    stopPolling();
    previewing.value = song.filepath;
    try {
      const silent = await core.previewStart(song.filepath, 0);
      message.value =
        silent === true
          ? `🔇 Silent preview of ${song.artist} - ${song.title} — the headphone cue is off or shares an output, so only the video window plays.`
          : `🎧 Previewing ${song.artist} - ${song.title} on the cue device — right-click → Stop preview.`;
    } catch (e) {
      previewing.value = null;
      message.value = `Preview: ${errorText(e)}`;
      return;
    }
    showPreviewWindow(song.filepath);
    pollUntilEnd(song.filepath);
  }

  // ---- the result menu and its dialogs ----
  async function openMenu(song: CatalogSong, x: number, y: number) {
    menu.value = { song, x, y, versions: null, loadingVersions: false, newSinger: null };
  }

  async function loadVersions(): Promise<void> {
    const m = menu.value;
    if (!m) return;
    menu.value = { ...m, loadingVersions: true };
    try {
      const versions = (await core.getVersionsForSong(m.song.id)) ?? [];
      if (menu.value?.song.id === m.song.id) menu.value = { ...menu.value, versions, loadingVersions: false };
    } catch (e) {
      if (menu.value) menu.value = { ...menu.value, loadingVersions: false };
      message.value = `Versions: ${errorText(e)}`;
    }
  }

  async function confirmDialog(): Promise<void> {
    const d = dialog.value;
    if (!d) return;
    try {
      if (d.kind === "default") {
        await core.overrideSongVersion(d.version.id);
        dialog.value = null;
        message.value = `Default version of “${d.song.title}” is now ${versionCode(d.version)} — queued copies switch too.`;
      } else if (d.kind === "rename") {
        if (!d.name.trim()) return;
        const answer = await core.renameSongFileTo(d.song.id, d.name.trim());
        dialog.value = null;
        message.value = `Renamed to “${answer}” — metadata re-read from the new name.`;
      } else {
        dialog.value = null;
        const answer = await core.quarantineSong(d.song.id);
        message.value = `Quarantined — moved to ${answer}. Nothing was deleted.`;
      }
      await search();
    } catch (e) {
      const prefix = d.kind === "default" ? "Make default" : d.kind === "rename" ? "Rename" : "Quarantine";
      dialog.value = null;
      message.value = `${prefix}: ${errorText(e)}`;
    }
  }

  // ---- events ----
  const events: Record<string, (payload: unknown) => void> = {
    "preview-error": (p) => {
      previewing.value = null;
      stopPolling();
      message.value = `🎧 ${errorText(p)}`;
    },
    "preview-window-error": (p) => {
      message.value = `🎧 Preview is running but its window could not open: ${errorText(p)}`;
    },
    "preview-ended": () => {
      previewing.value = null;
      stopPolling();
      clearPreviewMessage();
    },
    "library-file-added": (p) => {
      const r = (p ?? {}) as { total_songs?: number; artist?: string; title?: string };
      if (typeof r.total_songs === "number") {
        songCount.value = r.total_songs;
        countRead.value = true;
      }
      message.value = `Added ${r.artist ?? ""} - ${r.title ?? ""}`;
      if (libraryTimer !== null) clearTimeout(libraryTimer);
      libraryTimer = setTimeout(() => {
        libraryTimer = null;
        void search();
        void env.refresh();
        deps.cloudSongSync?.();
      }, LIBRARY_SETTLE_MS);
    },
    "library-watcher-error": (p) => {
      message.value = `Watcher error: ${errorText((p as { error?: unknown })?.error ?? p)}`;
    },
    // A scan ended, wherever it was started (the setup wizard, the library page, another
    // window): the count and the results are read again.
    "scan-progress": (p) => {
      if ((p as { phase?: unknown } | null)?.phase !== "done") return;
      void readCount().then((n) => {
        if (n !== null) void search();
      });
    },
    "library-file-removed": () => {
      void readCount().then((n) => {
        if (n !== null && n > 0) void search();
      });
    },
    "queue-verify-notice": (p) => {
      message.value = `⚠ ${errorText((p as { message?: unknown })?.message ?? p)}`;
      versionCounts.value = new Map();
      void readCount();
      if (query.value !== "") void search();
    },
  };

  return {
    query,
    results,
    total,
    hasMore,
    loading,
    songCount,
    countRead,
    versionCounts,
    previewing,
    message,
    menu,
    dialog,
    events,
    isTaken,
    versionCount,
    type,
    search,
    loadMore,
    togglePreview,
    openMenu,
    closeMenu: () => void (menu.value = null),
    loadVersions,
    setNewSinger: (name: string | null) => menu.value && (menu.value = { ...menu.value, newSinger: name }),
    openDialog: (d: SearchDialog) => {
      menu.value = null;
      dialog.value = d;
    },
    setRenameText: (name: string) => dialog.value?.kind === "rename" && (dialog.value = { ...dialog.value, name }),
    closeDialog: () => void (dialog.value = null),
    confirmDialog,
    add: (s: CatalogSong) =>
      deps.queueing().addSongForSelection({ file: s.filepath, title: s.title, artist: s.artist }),
    queueFor: (name: string, s: CatalogSong) => {
      menu.value = null;
      return deps.queueing().queueFor(name, { file: s.filepath, title: s.title, artist: s.artist });
    },
    async open(): Promise<void> {
      closed = false;
      const n = await readCount();
      if (n !== null && n > 0) await search();
    },
    close(): void {
      closed = true;
      for (const t of [typing, libraryTimer]) if (t !== null) clearTimeout(t);
      typing = libraryTimer = null;
      stopPolling();
      if (previewing.value) {
        previewing.value = null;
        core.previewStop().catch(() => undefined);
      }
    },
  };
}
