// The blocked-songs card over the real cloud client and a fake fetch: what goes over the wire
// for a gig's list, and that the core gets the ids on every load and save.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { gigBlockCloud } from "../../src/cloud/blocks";
import { CloudClient } from "../../src/cloud/client";
import { createBlockedSongs } from "../../src/settings/blocked";
import { type FakeBridge, installFakeBridge } from "../support/fakeBridge";
import { fakeFetch } from "./fakeFetch";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge()
    .on("set_active_gig", null)
    .on("get_gig_blocklist", [])
    .on("cache_gig_blocklist", null)
    .on("get_gig_blocklist_cache", []);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => setTransport(null));

function rig(token = "acct-tok") {
  const f = fakeFetch();
  const client = new CloudClient({ base: () => f.base, token: () => token, fetch: f.fetch });
  const handed: (number | string)[][] = [];
  const cloud = gigBlockCloud(client, { replaceLocalBlockedSongIds: async (ids) => void handed.push(ids) });
  return { f, handed, b: createBlockedSongs(() => cloud) };
}

const song = (id: number, artist: string, title: string) => ({ id, artist, title }) as never;

describe("blocked songs through the cloud client", () => {
  it("loads the gig's list with the account token and hands its ids to the core", async () => {
    const { f, handed, b } = rig();
    f.route("GET /api/gigs/g%2F7/song-blocks", {
      body: {
        songs: [
          { id: 4, artist: "Queen", title: "Bohemian Rhapsody" },
          { id: "12", artist: "Queen", title: "bohemian rhapsody " },
          { id: "x", artist: "?", title: "?" },
        ],
      },
    });
    await b.selectGig({ id: "g/7", label: "The Anchor" });
    expect(f.last()).toMatchObject({ method: "GET", headers: { Authorization: "Bearer acct-tok" } });
    expect(f.last().signal).not.toBeNull();
    expect(b.offline.value).toBe(false);
    // Text ids read as the catalog's numbers; an id that is no number is left out.
    expect(b.entries.value.map((e) => e.id)).toEqual([4, 12]);
    expect(handed).toEqual([[4, 12]]);
  });

  it("blocking saves the whole id list, then the core's ids and its cached copy", async () => {
    const { f, handed, b } = rig();
    f.route("GET /api/gigs/g1/song-blocks", {
      body: { songs: [{ id: 4, artist: "Queen", title: "Bohemian Rhapsody" }] },
    });
    f.route("PUT /api/gigs/g1/song-blocks", { status: 204 });
    fake.on("resolve_song_ids_by_meta", [[20, 21]]);
    await b.selectGig({ id: "g1", label: null });
    await b.block(song(20, "Toto", "Africa"));
    const put = f.seen.filter((r) => r.method === "PUT");
    expect(put).toHaveLength(1);
    expect(put[0]).toMatchObject({
      path: "/api/gigs/g1/song-blocks",
      body: { song_ids: [4, 20, 21] },
      headers: { Authorization: "Bearer acct-tok", "Content-Type": "application/json" },
    });
    expect(handed).toEqual([[4], [4, 20, 21]]);
    expect(fake.argsOf("cache_gig_blocklist")).toEqual([{ entries: b.entries.value }]);
    expect(b.status.value).toBe('Blocked "Africa" for this gig.');
  });

  it("a refused save keeps the list, the core's ids and the cache as they were", async () => {
    const { f, handed, b } = rig();
    f.route("GET /api/gigs/g1/song-blocks", { body: { songs: [] } });
    f.route("PUT /api/gigs/g1/song-blocks", { status: 500, body: "boom" });
    fake.on("resolve_song_ids_by_meta", [[]]);
    await b.selectGig({ id: "g1", label: null });
    await b.block(song(3, "", "Intro"));
    expect(b.status.value).toBe("Failed to block song: Could not save blocked songs (500)");
    expect(b.entries.value).toEqual([]);
    expect(handed).toEqual([[]]);
    expect(fake.argsOf("cache_gig_blocklist")).toEqual([]);
  });

  it.each([
    ["signed out", "", { body: { songs: [] } }],
    ["refused", "acct-tok", { status: 503 }],
  ])("%s: the card shows the cached copy offline and the core's ids stay as they are", async (_what, token, answer) => {
    const { f, handed, b } = rig(token);
    f.route("GET /api/gigs/g1/song-blocks", answer);
    fake.on("get_gig_blocklist_cache", [{ id: 9, artist: "Cached", title: "Song" }]);
    await b.selectGig({ id: "g1", label: null });
    expect(b.offline.value).toBe(true);
    expect(b.entries.value).toEqual([{ id: 9, artist: "Cached", title: "Song" }]);
    expect(handed).toEqual([]);
    if (!token) expect(f.seen).toEqual([]);
  });
});
