import { afterEach, describe, expect, it, vi } from "vitest";
import { CloudClient, CloudStatusError, NO_TOKEN_TEXT } from "../../src/cloud/client";
import { fakeFetch } from "./fakeFetch";

const rig = (token = "tok") => {
  const f = fakeFetch();
  const client = new CloudClient({ base: () => `${f.base}/`, token: () => token, fetch: f.fetch });
  return { f, client };
};

afterEach(() => vi.useRealTimers());

describe("the cloud client's endpoints", () => {
  // Each call: what it sends (method, path, bearer or none, body), whether it has a time-out,
  // and the text of a refusal with status 500.
  const cases: {
    name: string;
    call: (c: CloudClient) => Promise<unknown>;
    method: string;
    path: string;
    auth: string | null;
    body?: unknown;
    timed: boolean;
    refused: string | null;
  }[] = [
    {
      name: "gig blocked songs",
      call: (c) => c.gigBlockedSongs("g/1?x"),
      method: "GET",
      path: "/api/gigs/g%2F1%3Fx/song-blocks",
      auth: "Bearer tok",
      timed: true,
      refused: "Could not load blocked songs (500)",
    },
    {
      name: "save blocked songs",
      call: (c) => c.saveGigBlockedSongs("g 1", [3, 4]),
      method: "PUT",
      path: "/api/gigs/g%201/song-blocks",
      auth: "Bearer tok",
      body: { song_ids: [3, 4] },
      timed: true,
      refused: "Could not save blocked songs (500)",
    },
    {
      name: "always-hidden photos",
      call: (c) => c.alwaysHiddenPhotos(),
      method: "GET",
      path: "/api/host/hidden-avatars",
      auth: "Bearer tok",
      timed: true,
      refused: "Could not load hidden photos (500)",
    },
    {
      name: "hide a photo",
      call: (c) => c.setPhotoHiddenEverywhere("a/b", true),
      method: "POST",
      path: "/api/host/hidden-avatars/a%2Fb",
      auth: "Bearer tok",
      timed: true,
      refused: "Could not update hidden photos (500)",
    },
    {
      name: "unhide a photo",
      call: (c) => c.setPhotoHiddenEverywhere("a&b", false),
      method: "DELETE",
      path: "/api/host/hidden-avatars/a%26b",
      auth: "Bearer tok",
      timed: true,
      refused: "Could not update hidden photos (500)",
    },
    {
      name: "report a photo",
      call: (c) => c.reportPhoto("acc", "rude"),
      method: "POST",
      path: "/api/host/avatar-reports",
      auth: "Bearer tok",
      body: { account_id: "acc", reason: "rude" },
      timed: true,
      refused: "Could not send report (500)",
    },
    {
      name: "grant a badge",
      call: (c) => c.grantBadge("acc", "b1"),
      method: "POST",
      path: "/api/achievements/grant",
      auth: "Bearer tok",
      body: { account_id: "acc", achievement_id: "b1" },
      timed: false,
      refused: "Could not grant the badge (500)",
    },
    {
      name: "history backfill",
      call: (c) => c.historyBackfill("acc", [{ t: 1 }]),
      method: "POST",
      path: "/api/history/backfill",
      auth: "Bearer tok",
      body: { account_id: "acc", performances: [{ t: 1 }] },
      timed: false,
      refused: "History backfill failed (500)",
    },
    {
      name: "song list sync",
      call: (c) => c.syncSongs([["1", "A", "T"]], true),
      method: "POST",
      path: "/api/songs/sync",
      auth: "Bearer tok",
      body: { songs: [["1", "A", "T"]], clear: true },
      timed: false,
      refused: "Sync failed with status: 500",
    },
    {
      name: "gigs",
      call: (c) => c.gigs(),
      method: "GET",
      path: "/api/gigs",
      auth: "Bearer tok",
      timed: true,
      refused: "server down",
    },
    {
      name: "venues",
      call: (c) => c.venues(),
      method: "GET",
      path: "/api/venues",
      auth: "Bearer tok",
      timed: true,
      refused: "server down",
    },
    {
      name: "add a venue",
      call: (c) => c.createVenue({ name: "Bar", address: "1 St" }),
      method: "POST",
      path: "/api/venues",
      auth: "Bearer tok",
      body: { name: "Bar", address: "1 St" },
      timed: true,
      refused: "server down",
    },
    {
      name: "delete a venue",
      call: (c) => c.deleteVenue("v#1"),
      method: "DELETE",
      path: "/api/venues/v%231",
      auth: "Bearer tok",
      timed: true,
      refused: "server down",
    },
    {
      name: "create a gig",
      call: (c) => c.createGig({ venue_id: "v1" }),
      method: "POST",
      path: "/api/gigs",
      auth: "Bearer tok",
      body: { venue_id: "v1" },
      timed: true,
      refused: "server down",
    },
    {
      name: "delete a gig",
      call: (c) => c.deleteGig("g/2"),
      method: "DELETE",
      path: "/api/gigs/g%2F2",
      auth: "Bearer tok",
      timed: true,
      refused: "server down",
    },
    {
      name: "all saved favourites",
      call: (c) => c.allSingerFavorites(),
      method: "GET",
      path: "/api/host/singer-favorites",
      auth: "Bearer tok",
      timed: true,
      refused: "Could not load saved favorites (500)",
    },
    {
      name: "host profile",
      call: (c) => c.hostProfile(),
      method: "GET",
      path: "/api/host/profile",
      auth: "Bearer tok",
      timed: true,
      refused: "server down",
    },
    {
      name: "catalogue preview switch",
      call: (c) => c.setCatalogPreview(true),
      method: "POST",
      path: "/api/host/catalog-preview",
      auth: "Bearer tok",
      body: { enabled: true },
      timed: false,
      refused: "server down",
    },
    {
      name: "link a DJ account",
      call: (c) => c.linkDj("st", "DJ Ann"),
      method: "POST",
      path: "/api/dj-link",
      auth: "Bearer tok",
      body: { singer_token: "st", stage_name: "DJ Ann" },
      timed: false,
      refused: "server down",
    },
    {
      name: "unlink a DJ account",
      call: (c) => c.unlinkDj("DJ Ann"),
      method: "DELETE",
      path: "/api/dj-link",
      auth: "Bearer tok",
      body: { stage_name: "DJ Ann" },
      timed: false,
      refused: "server down",
    },
    {
      name: "singer sign-in",
      call: (c) => c.singerLogin("a@b", "pw"),
      method: "POST",
      path: "/api/singer/login",
      auth: null,
      body: { email: "a@b", password: "pw" },
      timed: false,
      refused: "server down",
    },
    {
      name: "host sign-in",
      call: (c) => c.hostLogin("kj@b", "pw"),
      method: "POST",
      path: "/api/host/login",
      auth: null,
      body: { email: "kj@b", password: "pw" },
      timed: true,
      refused: "server down",
    },
    {
      name: "host sign-out",
      call: (c) => c.hostLogout("old-tok"),
      method: "POST",
      path: "/api/host/logout",
      auth: "Bearer old-tok",
      timed: true,
      refused: "server down",
    },
    {
      name: "DJ profile",
      call: (c) => c.djProfile("sync-1"),
      method: "GET",
      path: "/api/dj-link/profile",
      auth: "Bearer sync-1",
      timed: true,
      refused: "server down",
    },
    {
      name: "save DJ profile",
      call: (c) => c.saveDjProfile("sync-1", { settings: {}, show_config: {} }),
      method: "PUT",
      path: "/api/dj-link/profile",
      auth: "Bearer sync-1",
      body: { profile: JSON.stringify({ settings: {}, show_config: {} }) },
      timed: true,
      refused: "server down",
    },
  ];

  it.each(cases)("$name sends its method, path, auth and body", async (c) => {
    const { f, client } = rig();
    f.route(c.path, { body: c.name.endsWith("sign-in") ? { token: "t" } : c.name === "gigs" ? [] : {} });
    await c.call(client);
    const req = f.last();
    expect(req.method).toBe(c.method);
    expect(req.path).toBe(c.path);
    expect(req.headers.Authorization ?? null).toBe(c.auth);
    expect(req.body).toEqual(c.body);
    expect(req.headers["Content-Type"] ?? null).toBe(c.body === undefined ? null : "application/json");
    expect(req.signal !== null).toBe(c.timed);
  });

  it.each(cases)("$name turns a refusal into its text", async (c) => {
    const { f, client } = rig();
    f.route(c.path, { status: 500, body: "server down" });
    const failure = await c.call(client).then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(CloudStatusError);
    expect((failure as CloudStatusError).message).toBe(c.refused);
    expect((failure as CloudStatusError).status).toBe(500);
  });

  it("reads the answers it uses and tolerates missing parts", async () => {
    const { f, client } = rig();
    f.route("/api/gigs/g1/song-blocks", { body: { songs: [{ id: 7, artist: "A", title: "T" }] } });
    f.route("/api/gigs/g2/song-blocks", { body: {} });
    f.route("/api/host/hidden-avatars", { body: { accounts: ["a", 3, null, "b"] } });
    f.route("/api/achievements/grant", { body: "not json" });
    f.route("/api/songs/sync", { body: "4500" });
    expect(await client.gigBlockedSongs("g1")).toEqual([{ id: 7, artist: "A", title: "T" }]);
    expect(await client.gigBlockedSongs("g2")).toEqual([]);
    expect(await client.alwaysHiddenPhotos()).toEqual(["a", "b"]);
    expect(await client.grantBadge("x", "y")).toBe(false);
    expect(await client.syncSongs([], true)).toBe(4500);
  });

  it("takes the host's token and the cloud's spelling of the address from a sign-in, and refuses one without a token", async () => {
    const { f, client } = rig("");
    f.route("/api/host/login", { body: { token: " tok-1 ", email: "KJ@Example.com" } });
    expect(await client.hostLogin("kj@example.com", "pw")).toEqual({ token: "tok-1", email: "KJ@Example.com" });
    f.route("/api/host/login", { body: { token: "tok-2" } });
    expect(await client.hostLogin("kj@example.com", "pw")).toEqual({ token: "tok-2", email: "kj@example.com" });
    f.route("/api/host/login", { body: { user: { email: "kj@example.com" } } });
    await expect(client.hostLogin("kj@example.com", "pw")).rejects.toThrow(NO_TOKEN_TEXT);
  });

  it("answers empty where the calls are decorations: badges, favourites, featured badges", async () => {
    const { f, client } = rig();
    f.route("/api/host/singer-favorites/a%2Fb", { status: 403 });
    expect(await client.badges()).toEqual([]);
    expect(await client.singerFavorites("a/b")).toEqual([]);
    f.route("/api/singers/featured?ids=a%2C1,b%20c", { body: [{ singer_id: "a,1", achievement_id: "x" }] });
    expect(await client.featuredBadges(["a,1", "b c"])).toEqual([{ singer_id: "a,1", achievement_id: "x" }]);
    expect(f.last().headers.Authorization).toBeUndefined();
    expect(client.avatarUrl("a b/c")).toBe("https://cloud.test/api/singer/a%20b%2Fc/avatar");
  });

  it("aborts an 8 s call after 8000 ms and a profile call after 5000 ms", async () => {
    vi.useFakeTimers();
    const { f, client } = rig();
    const hang = (req: { signal: AbortSignal | null }) =>
      new Promise<Response>((_, reject) =>
        req.signal!.addEventListener("abort", () => reject(new Error("The operation was aborted."))),
      );
    f.route("/api/gigs", hang);
    f.route("/api/dj-link/profile", hang);
    const gigs = client.gigs().catch((e: Error) => e.message);
    const profile = client.djProfile("s").catch((e: Error) => e.message);
    let profileDone = false;
    void profile.then(() => (profileDone = true));
    await vi.advanceTimersByTimeAsync(4999);
    expect(profileDone).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await profile).toBe("The operation was aborted.");
    let gigsDone = false;
    void gigs.then(() => (gigsDone = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(gigsDone).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await gigs).toBe("The operation was aborted.");
  });

  it("passes a network failure on as it is", async () => {
    const client = new CloudClient({
      base: () => "https://x",
      token: () => "t",
      fetch: async () => Promise.reject(new TypeError("Failed to fetch")),
    });
    await expect(client.venues()).rejects.toThrow("Failed to fetch");
  });
});
