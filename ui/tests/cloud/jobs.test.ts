import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { cloudAccess } from "../../src/cloud/access";
import { BACKFILL_KEY, createCloudJobs } from "../../src/cloud/background";
import { CloudClient } from "../../src/cloud/client";
import { HIDDEN_CACHE_KEY, createHiddenPhotos, readHiddenCache } from "../../src/cloud/hidden";
import { memoryStorage } from "../support/fakeBridge";
import { slot } from "../support/showEnv";
import { fakeFetch } from "./fakeFetch";
import type { LineView } from "../../src/services/core";

let storage: ReturnType<typeof memoryStorage>;
beforeEach(() => {
  storage = memoryStorage();
  setPreferenceStore(storage);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setPreferenceStore(null);
  vi.restoreAllMocks();
});

const rig = (token = "tok") => {
  const f = fakeFetch();
  return { f, client: new CloudClient({ base: () => f.base, token: () => token, fetch: f.fetch }) };
};

const view = (slots: LineView["slots"], pause: LineView["slots"] = []): LineView => ({
  auto_remove_empty: false,
  slots,
  pause_queue: pause,
  in_progress: null,
  show_applause: false,
  current_applause: 0,
  hidden_avatar_accounts: [],
});

describe("the song-list sync", () => {
  it.each([
    [4500, [2000, 2000, 500], 3],
    [2000, [2000], 2],
    [0, [], 1],
  ])("a library of %i songs posts %j and reads %i batches", async (total, posts, reads) => {
    const { f, client } = rig();
    const sent: { n: number; clear: boolean }[] = [];
    f.route("/api/songs/sync", (req) => {
      const b = req.body as { songs: unknown[]; clear: boolean };
      sent.push({ n: b.songs.length, clear: b.clear });
      return new Response("1");
    });
    const batches: number[] = [];
    const jobs = createCloudJobs({
      client,
      historyForSinger: async () => [],
      songsBatch: async (limit, offset) => {
        batches.push(offset);
        return Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => ({
          id: String(offset + i),
          artist: "A",
          title: "T",
        }));
      },
    });
    await jobs.syncSongList();
    expect(sent.map((s) => s.n)).toEqual(posts);
    expect(sent.map((s) => s.clear)).toEqual(posts.map((_, i) => i === 0));
    expect(batches.length).toBe(reads);
    if (posts.length > 0) expect((f.seen[0].body as { songs: unknown[] }).songs[0]).toEqual(["0", "A", "T"]);
  });

  it("does nothing while signed out and drops a trigger during a run", async () => {
    const out = createCloudJobs({
      client: rig("").client,
      historyForSinger: async () => [],
      songsBatch: vi.fn(async () => []),
    });
    await out.syncSongList();
    let release!: () => void;
    const songsBatch = vi.fn(() => new Promise<unknown[]>((r) => (release = () => r([]))));
    const jobs = createCloudJobs({ client: rig().client, historyForSinger: async () => [], songsBatch });
    const first = jobs.syncSongList();
    await jobs.syncSongList();
    release();
    await first;
    expect(songsBatch).toHaveBeenCalledTimes(1);
  });
});

describe("the history backfill", () => {
  it("posts a linked singer's history once per count and again when it grows", async () => {
    const { f, client } = rig();
    f.route("/api/history/backfill", { body: { imported: 2, newly_earned: ["first-song"] } });
    let rows = [{ song: 1 }, { song: 2 }];
    const jobs = createCloudJobs({ client, historyForSinger: async () => rows, songsBatch: async () => [] });
    const line = view([
      slot({ names: ["Ann"], account_ids: ["acc-1"] }),
      slot({ names: ["Bob"], account_ids: [null] }),
    ]);
    await jobs.backfill(line);
    await jobs.backfill(line);
    expect(f.seen.length).toBe(1);
    expect(f.seen[0].body).toEqual({ account_id: "acc-1", performances: rows });
    expect(JSON.parse(storage.data.get(BACKFILL_KEY)!)).toEqual({ "acc-1": 2 });
    rows = [...rows, { song: 3 }];
    await jobs.backfill(line);
    expect(f.seen.length).toBe(2);
    expect(console.info).toHaveBeenCalledWith("History backfill for Ann: 2 rows, badges: first-song");
  });

  it("records an empty history without posting, reads the older list form, and goes on after a refusal", async () => {
    const { f, client } = rig();
    storage.setItem(BACKFILL_KEY, JSON.stringify(["acc-1"]));
    f.route("/api/history/backfill", (req) =>
      (req.body as { account_id: string }).account_id === "acc-2"
        ? new Response("", { status: 502 })
        : new Response("{}"),
    );
    const history: Record<string, unknown[]> = { Ann: [{}], Cy: [{}], Dee: [] };
    const jobs = createCloudJobs({
      client,
      historyForSinger: async (n) => history[n] ?? [],
      songsBatch: async () => [],
    });
    await jobs.backfill(
      view(
        [slot({ names: ["Ann"], account_ids: ["acc-1"] }), slot({ names: ["Cy"], account_ids: ["acc-2"] })],
        [slot({ names: ["Dee"], account_ids: ["acc-3"] })],
      ),
    );
    expect(f.seen.map((s) => (s.body as { account_id: string }).account_id)).toEqual(["acc-1", "acc-2"]);
    expect(JSON.parse(storage.data.get(BACKFILL_KEY)!)).toEqual({ "acc-1": 1, "acc-3": 0 });
    expect(console.warn).toHaveBeenCalledWith("History backfill for Cy failed: HTTP 502");
  });
});

describe("the always-hidden photos", () => {
  it("ignores a cache of another account and keeps the list with its owner", async () => {
    storage.setItem(HIDDEN_CACHE_KEY, JSON.stringify({ owner: "other@x", accounts: ["z"] }));
    expect(readHiddenCache("kj@x")).toEqual([]);
    expect(readHiddenCache("other@x")).toEqual(["z"]);
    storage.setItem(HIDDEN_CACHE_KEY, "{broken");
    expect(readHiddenCache("other@x")).toEqual([]);
    const { f, client } = rig();
    f.route("/api/host/hidden-avatars", { body: { accounts: ["a"] } });
    for (const id of ["a", "b"]) f.route(`/api/host/hidden-avatars/${id}`, { status: 204 });
    const hidden = createHiddenPhotos(client, () => "kj@x");
    expect(await hidden.read()).toEqual(["a"]);
    expect(await hidden.set("b", true)).toEqual(["a", "b"]);
    expect(await hidden.set("b", true)).toEqual(["a", "b"]);
    expect(await hidden.set("a", false)).toEqual(["b"]);
    expect(JSON.parse(storage.data.get(HIDDEN_CACHE_KEY)!)).toEqual({ owner: "kj@x", accounts: ["b"] });
  });
});

describe("the show's cloud access", () => {
  const badge = { id: "star", emoji: "⭐", name: "Star", description: "" };
  const annoy = { id: "annoy-the-kj", emoji: "😤", name: "Annoy", description: "" };
  it.each([
    [200, { granted: true }, badge, "⭐ Ann was awarded Star."],
    [200, { granted: false }, badge, "Ann already has Star."],
    [200, { granted: true }, annoy, "😤 Ann has officially Annoyed the KJ."],
    [200, "garbage", annoy, "Ann already wears that shame."],
    [409, {}, badge, "Couldn't grant the badge (409)."],
  ])("a grant answered %i %j reads as its toast", async (status, body, b, text) => {
    const { f, client } = rig();
    f.route("/api/achievements/grant", { status, body });
    const access = cloudAccess(
      client,
      createHiddenPhotos(client, () => ""),
      async () => undefined,
    );
    expect(await access.grantBadge("acc", "Ann", b)).toBe(text);
  });

  it("says so without a token or a network", async () => {
    const signedOut = rig("").client;
    expect(
      await cloudAccess(
        signedOut,
        createHiddenPhotos(signedOut, () => ""),
        async () => undefined,
      ).grantBadge("a", "Ann", badge),
    ).toBe("Sign in to the cloud to grant badges.");
    const down = new CloudClient({
      base: () => "https://x",
      token: () => "t",
      fetch: () => Promise.reject(new TypeError("Failed to fetch")),
    });
    expect(
      await cloudAccess(
        down,
        createHiddenPhotos(down, () => ""),
        async () => undefined,
      ).grantBadge("a", "Ann", badge),
    ).toBe("Couldn't reach the cloud to grant the badge.");
  });

  it("sends the new always-hidden list to the core and maps favourites", async () => {
    const { f, client } = rig();
    f.route("/api/host/singer-favorites/acc", { body: { favorites: [{ artist: "Toto", title: "Africa" }] } });
    f.route("/api/host/hidden-avatars/acc", { status: 204 });
    const toCore = vi.fn(async () => undefined);
    const access = cloudAccess(
      client,
      createHiddenPhotos(client, () => "kj@x"),
      toCore,
    );
    expect(await access.setAlwaysHidden("acc", true)).toEqual(["acc"]);
    expect(toCore).toHaveBeenCalledWith(["acc"]);
    expect(await access.favorites("acc")).toEqual([{ song_artist: "Toto", song_title: "Africa" }]);
  });
});
