import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { defaultGigChoice } from "../../src/link/showLink";
import { settle } from "../support/fakeBridge";
import { linkRig } from "./rig";

beforeEach(() => {
  for (const m of ["info", "warn", "error"] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setPreferenceStore(null);
});

const gig = (id: string, venue_name: string, venue_id = `v-${id}`, one_time_date: string | null = null) => ({
  id,
  venue_id,
  venue_name,
  one_time_date,
});

describe("connectShowLink", () => {
  it("in cloud mode starts the local server, reads the gigs, connects the relay and pushes the accepting flag", async () => {
    const r = linkRig({ prefs: { "orvella-selected-gig-id": "g1", "orvella-network-ip": "192.168.1.5" } });
    r.cloud.route("/api/gigs", { body: [gig("g1", "Joe's Bar")] });
    r.cloud.route("/api/gigs/g1/song-blocks", { body: { songs: [{ id: 9, artist: "A", title: "T" }] } });
    r.store.acceptingRequests.value = true;
    await r.link.connectShowLink();
    expect(r.fake.argsOf("start_local_server")).toEqual([
      { port: 8080, preferredIp: "192.168.1.5", preferred_ip: "192.168.1.5", forceKiosk: false, force_kiosk: false },
    ]);
    expect(r.fake.argsOf("connect_cloud_server")[0]).toMatchObject({
      baseUrl: "wss://relay.test",
      token: "tok",
      gigId: "g1",
    });
    expect(r.fake.argsOf("set_active_gig").at(-1)).toMatchObject({ gigId: "g1", gigLabel: "Joe's Bar" });
    expect(r.fake.argsOf("replace_local_blocked_song_ids").at(-1)).toMatchObject({ songIds: [9] });
    expect(r.fake.argsOf("cache_gig_blocklist").at(-1)).toEqual({ entries: [{ id: 9, title: "T", artist: "A" }] });
    expect(r.fake.names().at(-1)).toBe("toggle_requests_accepting");
    expect(r.fake.argsOf("toggle_requests_accepting")).toEqual([{ accepting: true }]);
    expect(r.songSync).toHaveBeenCalledTimes(1);
    expect(r.store.gigs.value.map((g) => g.id)).toEqual(["g1"]);
    expect(JSON.parse(r.storage.getItem("orvella-cached-gigs")!)).toEqual([gig("g1", "Joe's Bar")]);
  });

  it("runs once at a time: calls during a run collapse into one rerun", async () => {
    const r = linkRig();
    await Promise.all([r.link.connectShowLink(), r.link.connectShowLink(), r.link.connectShowLink()]);
    expect(r.fake.argsOf("start_local_server").length).toBe(2);
    await r.link.connectShowLink();
    expect(r.fake.argsOf("start_local_server").length).toBe(3);
  });

  it("in lan mode disconnects the cloud, clears the gig and still starts the local server", async () => {
    const r = linkRig({ prefs: { "orvella-show-connection": "lan", "orvella-selected-gig-id": "g1" } });
    r.store.cloudConnected.value = true;
    await r.link.connectShowLink();
    expect(r.fake.names()).toEqual(["disconnect_cloud_server", "set_active_gig", "start_local_server"]);
    expect(r.fake.argsOf("set_active_gig")[0]).toMatchObject({ gigId: null, gigLabel: null });
    expect(r.store.cloudConnected.value).toBe(false);
    expect(r.cloud.seen).toEqual([]);
  });

  it("without a token starts the local server and makes no cloud call", async () => {
    const r = linkRig({ token: "" });
    await r.link.connectShowLink();
    expect(r.fake.names()).toEqual(["start_local_server", "set_always_hidden_avatars", "toggle_requests_accepting"]);
    expect(r.cloud.seen).toEqual([]);
    expect(r.store.cloudConnected.value).toBe(false);
  });

  it("never runs in a secondary window", async () => {
    const r = linkRig();
    r.setSecondary(true);
    await r.link.connectShowLink();
    r.link.scheduleRetry();
    expect(r.fake.calls).toEqual([]);
    expect(r.link.retryPending()).toBe(false);
  });
});

describe("the retry", () => {
  it("after a failed connect runs the routine again 5 s later, unless the link came up", async () => {
    vi.useFakeTimers();
    const r = linkRig();
    r.fake.fail("connect_cloud_server", "relay unreachable");
    await r.link.connectShowLink();
    expect(r.link.retryPending()).toBe(true);
    await vi.advanceTimersByTimeAsync(4999);
    expect(r.fake.argsOf("connect_cloud_server").length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle(50);
    expect(r.fake.argsOf("connect_cloud_server").length).toBe(2);
    // The second failure arms one more retry; the link coming up cancels it.
    r.link.events["host-connected"](null);
    expect(r.link.retryPending()).toBe(false);
    await vi.advanceTimersByTimeAsync(10000);
    expect(r.fake.argsOf("connect_cloud_server").length).toBe(2);
    expect(r.fake.argsOf("resend_show_state")).toEqual([{ accepting: false }]);
  });

  it("a dropped link retries once; lan mode never retries", async () => {
    vi.useFakeTimers();
    const r = linkRig();
    for (const [event, h] of Object.entries(r.link.events)) await r.fake.listen(event, h);
    r.store.cloudConnected.value = true;
    r.fake.fire("host-disconnected");
    r.fake.fire("host-disconnected");
    expect(r.store.cloudConnected.value).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    await settle(50);
    expect(r.fake.argsOf("start_local_server").length).toBe(1);
    r.link.setMode("lan");
    r.link.scheduleRetry();
    expect(r.link.retryPending()).toBe(false);
  });
});

describe("link events", () => {
  it("a stray host-connected in lan mode only disconnects the cloud link", async () => {
    const r = linkRig({ prefs: { "orvella-show-connection": "lan" } });
    r.link.events["host-connected"](null);
    await settle();
    expect(r.fake.names()).toEqual(["disconnect_cloud_server"]);
    expect(r.store.cloudConnected.value).toBe(false);
  });

  it("local-host-connected resends the show state; a connection error shows once until the link is up", async () => {
    const r = linkRig();
    r.store.acceptingRequests.value = true;
    r.link.events["local-host-connected"](null);
    await settle();
    expect(r.fake.argsOf("resend_show_state")).toEqual([{ accepting: true }]);
    r.link.events["host-connection-failed"]("timed out");
    r.link.events["host-connection-failed"]("timed out again");
    expect(r.statuses.map((s) => s.text)).toEqual(["Cloud connection error: timed out"]);
    r.link.events["host-connected"](null);
    r.link.events["host-connection-failed"]("refused");
    expect(r.statuses.at(-1)!.text).toBe("Cloud connection error: refused");
  });

  it("a 403 for a deleted gig re-reads the gigs once, moves to the same venue's gig and reconnects", async () => {
    const r = linkRig({ prefs: { "orvella-selected-gig-id": "old" } });
    r.store.gigs.value = [gig("old", "Joe's Bar", "v-joe")];
    r.cloud.route("/api/gigs", { body: [gig("other", "Elsewhere", "v-else"), gig("new", "Joe's Bar", "v-joe")] });
    r.link.events["host-connection-fatal"]("HTTP 403 Forbidden");
    await vi.waitFor(() => expect(r.fake.argsOf("connect_cloud_server").length).toBe(1));
    expect(r.store.selectedGigId.value).toBe("new");
    expect(r.storage.getItem("orvella-selected-gig-id")).toBe("new");
    expect(r.fake.argsOf("connect_cloud_server")[0]).toMatchObject({ gigId: "new" });
    expect(console.info).toHaveBeenCalledWith("Saved gig old no longer exists; switching to new.");
    r.link.events["host-connection-fatal"]("HTTP 403 Forbidden");
    expect(r.statuses.at(-1)).toEqual({
      text: "Cloud sign-in rejected: HTTP 403 Forbidden — please sign out and back in.",
      ms: 15000,
    });
    expect(r.cloud.seen.filter((s) => s.path === "/api/gigs").length).toBe(2);
  });

  it("a fatal error in lan mode is ignored", () => {
    const r = linkRig({ prefs: { "orvella-show-connection": "lan" } });
    r.link.events["host-connection-fatal"]("HTTP 401");
    expect(r.statuses).toEqual([]);
  });
});

describe("gigs", () => {
  it.each([
    [
      "a weekly Default Venue gig gives way to Joe's Bar",
      [gig("d", " Default VENUE "), gig("j", "Joe's Bar")],
      "",
      "j",
    ],
    ["a selected default gig gives way too", [gig("d", "Default Venue"), gig("j", "Joe's Bar")], "d", "j"],
    [
      "a one-night gig at Default Venue is a real gig",
      [gig("d", "Default Venue", "v", "2024-01-05"), gig("j", "Joe's Bar")],
      "d",
      "d",
    ],
    [
      "only default gigs: the first when nothing is selected",
      [gig("d1", "Default Venue"), gig("d2", "Default Venue")],
      "",
      "d1",
    ],
    ["a selected real gig stays", [gig("j", "Joe's Bar"), gig("k", "Karaoke Kave")], "k", "k"],
    ["an empty list selects nothing", [], "", ""],
  ])("%s", (_, gigs, selected, expected) => {
    expect(defaultGigChoice(gigs, selected)).toBe(expected);
  });

  it("useGig selects and stores the gig in cloud mode, or switches to lan only", async () => {
    const r = linkRig({ prefs: { "orvella-show-connection": "lan" } });
    r.cloud.route("/api/gigs", { body: [gig("g2", "Joe's Bar")] });
    await r.link.useGig("g2");
    expect(r.storage.getItem("orvella-show-connection")).toBe("cloud");
    expect(r.storage.getItem("orvella-selected-gig-id")).toBe("g2");
    expect(r.fake.argsOf("connect_cloud_server")[0]).toMatchObject({ gigId: "g2" });
    await r.link.useGig("__lan_only__");
    expect(r.store.showConnectionMode.value).toBe("lan");
    expect(r.storage.getItem("orvella-show-connection")).toBe("lan");
    expect(r.fake.names().slice(-3)).toEqual(["disconnect_cloud_server", "set_active_gig", "start_local_server"]);
  });

  it("drops a gig list that arrives after its account signed out", async () => {
    const r = linkRig();
    let answer: (res: Response) => void = () => undefined;
    r.cloud.route("/api/gigs", () => new Promise<Response>((resolve) => (answer = resolve)));
    const reading = r.link.reloadGigs();
    await settle();
    r.setToken("");
    answer(new Response(JSON.stringify([gig("g1", "Joe's Bar")])));
    await reading;
    expect([r.store.gigs.value, r.storage.getItem("orvella-cached-gigs"), r.store.selectedGigId.value]).toEqual([
      [],
      null,
      "",
    ]);
  });

  it("a refused gig list shows the body for 8 s and falls back to the cache", async () => {
    const r = linkRig({
      prefs: { "orvella-cached-gigs": JSON.stringify([gig("c1", "Cached Bar")]), "orvella-selected-gig-id": "c1" },
    });
    r.cloud.route("/api/gigs", { status: 500, body: "maintenance" });
    await r.link.reloadGigs();
    expect(r.statuses).toEqual([{ text: "Could not load gigs: maintenance", ms: 8000 }]);
    expect(r.store.gigs.value.map((g) => g.id)).toEqual(["c1"]);
    await settle();
    expect(r.fake.argsOf("set_active_gig").at(-1)).toMatchObject({ gigId: "c1", gigLabel: "Cached Bar" });
    // A cloud that cannot be reached at all says so too.
    r.cloud.route("/api/gigs", () => Promise.reject(new TypeError("Failed to fetch")));
    await r.link.reloadGigs();
    expect(r.statuses.at(-1)).toEqual({ text: "Could not load gigs: Failed to fetch", ms: 8000 });
  });
});

describe("blocklist migration", () => {
  const setup = () => {
    const r = linkRig({ prefs: { "orvella-selected-gig-id": "g1" } });
    r.store.gigs.value = [gig("g1", "Joe's Bar")];
    let cloudIds = [5];
    r.cloud.route(
      "GET /api/gigs/g1/song-blocks",
      () => new Response(JSON.stringify({ songs: cloudIds.map((id) => ({ id, artist: "X", title: String(id) })) })),
    );
    r.cloud.route("PUT /api/gigs/g1/song-blocks", (req) => {
      cloudIds = (req.body as { song_ids: number[] }).song_ids;
      return new Response(null, { status: 204 });
    });
    r.fake.on("get_gig_blocklist", [
      { artist: "Toto", title: "Africa" },
      { artist: "Nobody", title: "Nothing" },
      { artist: "Abba", title: "SOS" },
    ]);
    r.fake.on("resolve_song_ids_by_meta", [[11, 12], [], [5]]);
    return r;
  };

  it("adds the resolved ids to the cloud list, removes those entries from the core's list and keeps the unresolved", async () => {
    const r = setup();
    await r.link.refreshSelectedGig();
    expect(r.cloud.seen.find((s) => s.method === "PUT")!.body).toEqual({ song_ids: [5, 11, 12] });
    expect(r.fake.argsOf("resolve_song_ids_by_meta")[0]).toEqual({
      pairs: [
        ["Toto", "Africa"],
        ["Nobody", "Nothing"],
        ["Abba", "SOS"],
      ],
    });
    expect(r.fake.argsOf("replace_local_blocked_song_ids").at(-1)).toMatchObject({ songIds: [5, 11, 12] });
    expect(r.fake.argsOf("remove_blocked_song")).toEqual([
      { artist: "Toto", title: "Africa" },
      { artist: "Abba", title: "SOS" },
    ]);
    expect(r.link.migration.value).toEqual({ migrated: 2, unresolved: [{ artist: "Nobody", title: "Nothing" }] });
    // The cloud list was read again and cached as read.
    expect((r.fake.argsOf("cache_gig_blocklist").at(-1)!.entries as { id: number }[]).map((e) => e.id)).toEqual([
      5, 11, 12,
    ]);
  });

  it("a failed cloud write removes nothing and reports the failure", async () => {
    const r = setup();
    r.cloud.route("PUT /api/gigs/g1/song-blocks", { status: 503 });
    await r.link.refreshSelectedGig();
    expect(r.fake.argsOf("remove_blocked_song")).toEqual([]);
    expect(r.link.migration.value).toEqual({
      migrated: 0,
      unresolved: [{ artist: "Nobody", title: "Nothing" }],
      error: "Could not save blocked songs (503)",
    });
    expect((r.fake.argsOf("cache_gig_blocklist").at(-1)!.entries as { id: number }[]).map((e) => e.id)).toEqual([5]);
  });
});

describe("a deleted saved gig at start", () => {
  it("finds its venue in the stored cache when no gigs are in memory yet", async () => {
    const r = linkRig({
      prefs: {
        "orvella-selected-gig-id": "old",
        "orvella-cached-gigs": JSON.stringify([gig("old", "Joe's Bar", "v-joe")]),
      },
    });
    r.cloud.route("/api/gigs", { body: [gig("a", "Elsewhere", "v-else"), gig("b", "Joe's Bar", "v-joe")] });
    await r.link.reloadGigs();
    expect(r.store.selectedGigId.value).toBe("b");
  });
});
