// The host's catalog as the phone browses it: a search that waits for typing to pause, one page
// at a time ("load more"), and an answer that does not come within a while shown as an error
// (the server drops a browse when the host is away, without a word).
import { signal } from "@preact/signals";
import type { PhoneMessage, Song } from "./protocol";

export const SEARCH_DEBOUNCE_MS = 300;
export const PAGE_SIZE = 30;
export const ANSWER_TIMEOUT_MS = 10000;

export type BrowseState = "idle" | "loading" | "done" | "error";

export interface BrowseDeps {
  send(message: PhoneMessage): boolean;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const NOT_CONNECTED_TEXT = "Not connected to the show — the song list will load when the connection is back.";
export const NO_ANSWER_TEXT = "The host's song list did not answer. Check your connection and try again.";

export function createBrowse(deps: BrowseDeps) {
  const query = signal("");
  const songs = signal<Song[]>([]);
  const total = signal(0);
  const hasMore = signal(false);
  const state = signal<BrowseState>("idle");
  const error = signal("");
  // The query the list shows (the box may hold newer text still waiting for its pause).
  const shownQuery = signal("");

  let seq = 0;
  let pending: { id: string; page: number; query: string } | null = null;
  let page = 1;
  let typing: unknown = null;
  let waiting: unknown = null;

  const stopWaiting = () => {
    if (waiting !== null) deps.clearTimeout(waiting);
    waiting = null;
  };

  function ask(q: string, p: number): void {
    stopWaiting();
    const id = `browse-${++seq}`;
    pending = { id, page: p, query: q };
    error.value = "";
    state.value = "loading";
    if (!deps.send({ type: "browse_library", query: q, page: p, page_size: PAGE_SIZE, request_id: id })) {
      pending = null;
      state.value = "error";
      error.value = NOT_CONNECTED_TEXT;
      return;
    }
    waiting = deps.setTimeout(() => {
      if (pending?.id !== id) return;
      pending = null;
      state.value = "error";
      error.value = NO_ANSWER_TEXT;
    }, ANSWER_TIMEOUT_MS);
  }

  return {
    query,
    songs,
    total,
    hasMore,
    state,
    error,
    shownQuery,
    // The search box changed: the list follows once typing pauses.
    type(text: string): void {
      query.value = text;
      if (typing !== null) deps.clearTimeout(typing);
      typing = deps.setTimeout(() => {
        typing = null;
        ask(text.trim(), 1);
      }, SEARCH_DEBOUNCE_MS);
    },
    // The current query again from its first page (on joining, after a failure).
    reload(): void {
      if (typing !== null) deps.clearTimeout(typing);
      typing = null;
      ask(query.value.trim(), 1);
    },
    loadMore(): void {
      if (state.value === "loading" || !hasMore.value) return;
      ask(shownQuery.value, page + 1);
    },
    // A page the server sent; only the answer to the last question counts.
    results(id: string, list: Song[], count: number, more: boolean): void {
      if (!pending || pending.id !== id) return;
      const asked = pending;
      pending = null;
      stopWaiting();
      page = asked.page;
      shownQuery.value = asked.query;
      songs.value = asked.page === 1 ? list : [...songs.value, ...list];
      total.value = count;
      hasMore.value = more;
      state.value = "done";
    },
    dispose(): void {
      if (typing !== null) deps.clearTimeout(typing);
      stopWaiting();
    },
  };
}

export type Browse = ReturnType<typeof createBrowse>;
