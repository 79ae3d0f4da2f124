// Blocked songs online and offline with the 250 ms search, and the singer phones' show
// configuration.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { type BlockedEntry, type GigBlockCloud, createBlockedSongs, groupBlocked } from "../../src/settings/blocked";
import { createBans, createSingerPhones } from "../../src/settings/singers";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  setPreferenceStore(memoryStorage());
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
  vi.useRealTimers();
});

const song = (id: number, artist: string, title: string) => ({ id, artist, title, filepath: `/k/${id}.zip` });

function cloud(initial: BlockedEntry[] = [], signedIn = true) {
  const saved: BlockedEntry[][] = [];
  const c: GigBlockCloud & { saved: BlockedEntry[][]; failLoad: boolean; failSave: string | null } = {
    saved,
    failLoad: false,
    failSave: null,
    signedIn: () => signedIn,
    load: async () => {
      if (c.failLoad) throw "Could not load blocked songs (503)";
      return initial;
    },
    save: async (_gig, entries) => {
      if (c.failSave) throw c.failSave;
      saved.push(entries);
    },
  };
  return c;
}

function answers(f: FakeBridge) {
  return f
    .on("set_active_gig", null)
    .on("get_gig_blocklist", [{ artist: "Local Band", title: "Garage Song" }])
    .on("get_gig_blocklist_cache", [{ id: 9, artist: "Cached", title: "Song" }])
    .on("cache_gig_blocklist", null)
    .on("search_songs_cmd", (a: Record<string, unknown>) => ({
      songs: [song(1, "Queen", `Result for ${a.query}`)],
      total_count: 1,
      page: 1,
      page_size: 8,
      has_more: false,
    }));
}

describe("grouping", () => {
  it("groups copies by trimmed, case-blind artist and title, sorted", () => {
    expect(
      groupBlocked([
        { id: 3, artist: "Queen", title: "Bohemian Rhapsody" },
        { id: 1, artist: "ABBA", title: "Waterloo" },
        { id: 4, artist: " queen", title: "bohemian rhapsody " },
      ]),
    ).toEqual([
      { artist: "ABBA", title: "Waterloo", ids: [1] },
      { artist: "Queen", title: "Bohemian Rhapsody", ids: [3, 4] },
    ]);
  });
});

describe("online", () => {
  it("searches 250 ms after the last keystroke, drops older answers, and needs two characters", async () => {
    answers(fake);
    const b = createBlockedSongs(() => cloud());
    await b.selectGig({ id: "g1", label: "The Anchor" });
    b.setQuery("q");
    await vi.advanceTimersByTimeAsync(300);
    expect(fake.argsOf("search_songs_cmd")).toEqual([]);
    b.setQuery("qu");
    await vi.advanceTimersByTimeAsync(200);
    b.setQuery("que");
    await vi.advanceTimersByTimeAsync(249);
    expect(fake.argsOf("search_songs_cmd")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(fake.argsOf("search_songs_cmd")).toEqual([{ query: "que", page: 1, pageSize: 8, page_size: 8 }]);
    expect(b.results.value.map((r) => r.title)).toEqual(["Result for que"]);

    // An answer that comes back after a newer search started is dropped.
    let late: (v: unknown) => void = () => undefined;
    fake.on("search_songs_cmd", () => new Promise((r) => (late = r)));
    b.setQuery("queen");
    await vi.advanceTimersByTimeAsync(250);
    fake.on("search_songs_cmd", {
      songs: [song(2, "Queen", "Newer")],
      total_count: 1,
      page: 1,
      page_size: 8,
      has_more: false,
    });
    b.setQuery("queen b");
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    late({ songs: [song(3, "Queen", "Older")], total_count: 1 });
    await settle();
    expect(b.results.value.map((r) => r.title)).toEqual(["Newer"]);
  });

  it("blocks every catalog copy of a song, then unblocks the whole group", async () => {
    answers(fake).on("resolve_song_ids_by_meta", [[11, 12, 13]]);
    const c = cloud([{ id: 12, artist: "Queen", title: "Bohemian Rhapsody" }]);
    const b = createBlockedSongs(() => c);
    await b.selectGig({ id: "g1", label: "The Anchor" });
    expect(b.offline.value).toBe(false);
    await b.block(song(11, "Queen", "Bohemian Rhapsody") as never);
    expect(fake.argsOf("resolve_song_ids_by_meta")).toEqual([{ pairs: [["Queen", "Bohemian Rhapsody"]] }]);
    expect(c.saved[0].map((e) => e.id)).toEqual([12, 11, 13]);
    expect(fake.argsOf("cache_gig_blocklist")).toEqual([{ entries: c.saved[0] }]);
    expect(b.status.value).toBe('Blocked "Bohemian Rhapsody" for this gig.');
    expect(b.isBlocked(song(13, "Queen", "Bohemian Rhapsody") as never)).toBe(true);

    await b.unblock(groupBlocked(b.entries.value)[0]);
    expect(c.saved[1]).toEqual([]);
    expect(b.status.value).toBe('Unblocked "Bohemian Rhapsody".');
  });

  it("a failed cloud save blocks nothing and says so", async () => {
    answers(fake).on("resolve_song_ids_by_meta", [[]]);
    const c = cloud();
    c.failSave = "Could not save blocked songs (500)";
    const b = createBlockedSongs(() => c);
    await b.selectGig({ id: "g1", label: null });
    await b.block(song(5, "", "Intro") as never);
    expect(b.status.value).toBe("Failed to block song: Could not save blocked songs (500)");
    expect(fake.argsOf("cache_gig_blocklist")).toEqual([]);
    expect(b.entries.value).toEqual([]);
    expect(b.busy.value).toBe(false);
  });
});

describe("offline and without a gig", () => {
  it.each([
    ["the cloud cannot be read", cloud([], true), true],
    ["no account is signed in", cloud([], false), false],
  ])("when %s, the cached copy shows and nothing can be blocked", async (_what, c, failLoad) => {
    c.failLoad = failLoad;
    answers(fake).on("resolve_song_ids_by_meta", [[1]]);
    const b = createBlockedSongs(() => c);
    await b.selectGig({ id: "g1", label: "The Anchor" });
    expect(b.offline.value).toBe(true);
    expect(b.entries.value).toEqual([{ id: 9, artist: "Cached", title: "Song" }]);
    await b.block(song(1, "Queen", "X") as never);
    await b.unblock({ artist: "Cached", title: "Song", ids: [9] });
    expect(c.saved).toEqual([]);
    expect(fake.argsOf("resolve_song_ids_by_meta")).toEqual([]);
    // Local entries can still be removed.
    fake.on("remove_blocked_song", []);
    await b.removeLocal({ artist: "Local Band", title: "Garage Song" });
    expect(fake.argsOf("remove_blocked_song")).toEqual([{ artist: "Local Band", title: "Garage Song" }]);
    expect(b.local.value).toEqual([]);
    expect(b.status.value).toBe('Removed "Garage Song".');
  });

  it("without a gig the cloud list is empty and the card is online", async () => {
    answers(fake);
    const c = cloud([{ id: 1, artist: "A", title: "B" }]);
    const b = createBlockedSongs(() => c);
    await b.selectGig(null);
    expect(fake.argsOf("set_active_gig")).toEqual([{ gigId: null, gig_id: null, gigLabel: null, gig_label: null }]);
    expect([b.entries.value, b.offline.value, b.local.value.length]).toEqual([[], false, 1]);
  });
});

describe("singer phones", () => {
  it("sends the whole configuration on each change and marks it saved for 1.5 s", async () => {
    fake
      .on("get_show_config", { max_singers: 2, on_deck_message: "Hi", tip_venmo: "@kj", kj_name: "DJ Sam" })
      .on("set_show_config", null);
    const s = createSingerPhones();
    await s.load();
    await s.change("tip_paypal", "kjsam");
    expect(fake.argsOf("set_show_config")).toEqual([
      {
        config: expect.objectContaining({
          max_singers: 2,
          on_deck_message: "Hi",
          tip_venmo: "@kj",
          tip_paypal: "kjsam",
          kj_name: "DJ Sam",
        }),
      },
    ]);
    expect(s.saved.value).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect(s.saved.value).toBe(false);
  });
});

describe("banned singers", () => {
  it("says the list may be out of date while the ban list cannot be read, and forgets it once read", async () => {
    fake.on("list_banned_singers", [{ name: "Rowdy" }]);
    const b = createBans();
    b.start();
    await settle();
    fake.fail("list_banned_singers", "database is locked");
    await vi.advanceTimersByTimeAsync(5000);
    expect([b.bans.value.map((x) => x.name), b.error.value]).toEqual([
      ["Rowdy"],
      "Couldn't read the ban list — it may be out of date: database is locked",
    ]);
    fake.on("list_banned_singers", []);
    await vi.advanceTimersByTimeAsync(5000);
    expect([b.bans.value, b.error.value]).toEqual([[], ""]);
    b.stop();
  });
});
