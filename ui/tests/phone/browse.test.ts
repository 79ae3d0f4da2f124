// Browsing the host's songs: the search waits for typing to pause, pages are added by "load
// more", only the last question's answer counts, and no answer becomes an error.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ANSWER_TIMEOUT_MS,
  NOT_CONNECTED_TEXT,
  NO_ANSWER_TEXT,
  PAGE_SIZE,
  SEARCH_DEBOUNCE_MS,
  createBrowse,
} from "../../phone/src/browse";
import type { PhoneMessage } from "../../phone/src/protocol";
import { song } from "./rig";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function rig() {
  const sent: Extract<PhoneMessage, { type: "browse_library" }>[] = [];
  let open = true;
  const browse = createBrowse({
    send: (m) => {
      if (!open) return false;
      sent.push(m as (typeof sent)[number]);
      return true;
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return { browse, sent, close: () => (open = false) };
}

describe("browsing the catalog", () => {
  it("asks once typing pauses, with the last text", () => {
    const { browse, sent } = rig();
    browse.type("d");
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1);
    browse.type("do");
    browse.type("dol ");
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([
      { type: "browse_library", query: "dol", page: 1, page_size: PAGE_SIZE, request_id: "browse-1" },
    ]);
    expect(browse.state.value).toBe("loading");
  });

  it("adds the next page on load more and ignores an answer it no longer waits for", () => {
    const { browse, sent } = rig();
    browse.reload();
    browse.type("queen");
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    // The first question's late answer.
    browse.results("browse-1", [song(1, "Africa", "Toto")], 1, false);
    expect(browse.songs.value).toEqual([]);
    browse.results("browse-2", [song(2, "Bohemian Rhapsody", "Queen")], 2, true);
    browse.loadMore();
    expect(sent.at(-1)).toMatchObject({ query: "queen", page: 2 });
    browse.results("browse-3", [song(3, "Don't Stop Me Now", "Queen")], 2, false);
    expect(browse.songs.value.map((s) => s.id)).toEqual([2, 3]);
    expect([browse.hasMore.value, browse.total.value, browse.shownQuery.value]).toEqual([false, 2, "queen"]);
    browse.loadMore();
    expect(sent).toHaveLength(3);
  });

  it("says so when nothing answers, or when it cannot ask", () => {
    const { browse, close } = rig();
    browse.reload();
    vi.advanceTimersByTime(ANSWER_TIMEOUT_MS);
    expect([browse.state.value, browse.error.value]).toEqual(["error", NO_ANSWER_TEXT]);
    browse.results("browse-1", [song(1, "Africa", "Toto")], 1, false);
    expect(browse.songs.value).toEqual([]);
    close();
    browse.reload();
    expect([browse.state.value, browse.error.value]).toEqual(["error", NOT_CONNECTED_TEXT]);
  });

  it("shows an empty answer as done with no songs", () => {
    const { browse } = rig();
    browse.reload();
    browse.results("browse-1", [], 0, false);
    expect([browse.state.value, browse.songs.value]).toEqual(["done", []]);
  });
});
