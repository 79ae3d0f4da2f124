// The request inbox: normalising phone requests, approving by hand and automatically, the
// reserved-name check, refusals, claims, departures, group consent, withdrawal, and keeping the
// list in the core.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { badgeText, extraMembers, normaliseRequest, versionOptionText } from "../../src/show/inbox/entry";
import { type Inbox, NO_VERSION, RESERVED_REFUSAL, createInbox } from "../../src/show/inbox/inbox";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, singers, testEnv } from "../support/showEnv";

let fake: FakeBridge;
let env: TestEnv;
let inbox: Inbox;
let storage: ReturnType<typeof memoryStorage>;

const DUPLICATE = '"Queen - Bohemian Rhapsody" has already been performed or is queued tonight (duplicate policy)';
const request = (over: Record<string, unknown> = {}) => ({
  rotation_reservation_id: "res-1",
  singer_name: "ann",
  account_id: null,
  song_id: 7,
  singer_count: 1,
  singer_names: [],
  band_name: null,
  title: "Bohemian Rhapsody",
  artist: "Queen",
  filepath: "/songs/Queen - Bohemian Rhapsody.zip",
  ...over,
});

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge()
    .on("get_versions_for_song_cmd", [])
    .on("resolve_pending_request_names", (a: Record<string, unknown>) => a.names)
    .on("add_singer", "new-id")
    .on("add_song_request", "Added: Bohemian Rhapsody")
    .on("add_group_song_request_by_names", "Added group song")
    .on("release_incoming_request", null)
    .on("reject_singer_request", null)
    .on("notify_forced_rename", null)
    .on("get_persisted_pending_requests", [])
    .on("sync_pending_requests", null);
  storage = memoryStorage();
  setPreferenceStore(storage);
  env = testEnv();
  inbox = createInbox(env);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});

const keys = () => inbox.pending.value.map((e) => e.key);

describe("arrival", () => {
  it("keeps every field, takes the reservation id as key and the requester as assignee", async () => {
    inbox.onRequest(request({ assignTo: "someone the core chose", extra: 42 }));
    await settle();
    const [e] = inbox.pending.value;
    expect(e).toMatchObject({
      key: "res-1",
      assignTo: "ann",
      selectedFilepath: "/songs/Queen - Bohemian Rhapsody.zip",
      versions: [],
      extra: 42,
    });
    expect(env.lastStatus()).toBe("New request from ann!");
    expect(fake.argsOf("get_versions_for_song_cmd")).toEqual([{ songId: 7, song_id: 7 }]);
    inbox.onRequest(request());
    expect(keys()).toEqual(["res-1"]);
  });

  it("generates keys for requests without a reservation id and releases them under that key", async () => {
    inbox.onRequest(request({ rotation_reservation_id: null }));
    inbox.onRequest(request({ rotation_reservation_id: 5, singer_name: "bob" }));
    expect(keys()).toEqual(["inbox-1700000000000-0", "inbox-1700000000000-1"]);
    await inbox.reject("inbox-1700000000000-0");
    expect(fake.argsOf("release_incoming_request")).toEqual([{ token: "inbox-1700000000000-0" }]);
    expect(env.lastStatus()).toBe("Rejected request for ann");
    expect(keys()).toEqual(["inbox-1700000000000-1"]);
  });

  it("fills missing texts and writes the card's badge and version options", () => {
    const e = normaliseRequest({ singer_name: "Cy", singer_names: ["Cy", " dee ", "cy", "", "Dee"] }, () => "k");
    expect([e.title, e.artist, e.selectedFilepath]).toEqual(["", "", ""]);
    expect(extraMembers(e, "Cy")).toEqual(["dee"]);
    expect(badgeText(e)).toBe("👥 Cy + dee");
    expect(badgeText({ ...e, band_name: "The Ks", singer_names: ["Cy", "Dee"] })).toBe("🎸 The Ks (Cy + Dee)");
    expect(badgeText({ ...e, singer_names: [] })).toBe("👤 Cy");
    const v = { manufacturer_code: "SC", disk_number: "1001", track_number: "04", is_default_version: true } as never;
    expect(versionOptionText(v)).toBe("SC 1001-04 (default)");
  });
});

describe("approval", () => {
  it("approves automatically without asking: the singer is added and the song queued", async () => {
    env.store.autoApprove.value = true;
    inbox.onRequest(request());
    await settle(40);
    expect(fake.names()).toEqual([
      "resolve_pending_request_names",
      "add_singer",
      "add_song_request",
      "release_incoming_request",
    ]);
    expect(fake.argsOf("add_song_request")[0]).toMatchObject({
      singerName: "ann",
      songFilepath: "/songs/Queen - Bohemian Rhapsody.zip",
      songTitle: "Bohemian Rhapsody",
      songArtist: "Queen",
      requesterName: "ann",
      rotationReservationId: "res-1",
    });
    expect(env.lastStatus()).toBe("Approved request for ann");
    expect(keys()).toEqual([]);
    expect(env.confirms).toEqual([]);
  });

  it("queues a group for the resolved lead and the other members, not a second lead", async () => {
    env.store.singers.value = singers("Alice");
    fake.on("resolve_pending_request_names", () => ["Alice", "bob"]);
    inbox.onRequest(request({ singer_name: "alice", singer_names: ["Alice", "bob"] }));
    await settle();
    await inbox.approve("res-1");
    expect(fake.argsOf("resolve_pending_request_names")).toEqual([{ token: "res-1", names: ["alice", "bob"] }]);
    expect(fake.argsOf("add_group_song_request_by_names")[0]).toMatchObject({
      singerNames: ["Alice", "bob"],
      bandName: null,
      requesterName: "alice",
      rotationReservationId: "res-1",
    });
    expect(fake.names()).not.toContain("add_singer");
    expect(env.lastStatus()).toBe('Approved: "Bohemian Rhapsody" for Alice + bob');
  });

  it("sends a band request without a requester and names the band", async () => {
    inbox.onRequest(request({ band_name: " The Ks ", singer_names: ["ann", "cy"] }));
    await settle();
    await inbox.approve("res-1");
    expect(fake.argsOf("add_group_song_request_by_names")[0]).toMatchObject({
      bandName: "The Ks",
      requesterName: null,
    });
    expect(env.lastStatus()).toBe('Approved: "Bohemian Rhapsody" for 🎸 The Ks');
  });

  it("queues for the chosen singer with the chosen version's title", async () => {
    env.store.singers.value = singers("Ann", "Ben");
    const versions = [
      { id: 1, filepath: "/a.zip", title: "Bohemian Rhapsody", artist: "Queen", is_default_version: true },
      { id: 2, filepath: "/b.zip", title: "Bohemian Rhapsody (Live)", artist: "Queen", is_default_version: false },
    ];
    fake.on("get_versions_for_song_cmd", versions);
    inbox.onRequest(request());
    await settle();
    inbox.assign("res-1", "Ben");
    inbox.chooseVersion("res-1", "/b.zip");
    await inbox.approve("res-1");
    expect(fake.argsOf("add_song_request")[0]).toMatchObject({
      singerName: "Ben",
      songFilepath: "/b.zip",
      songTitle: "Bohemian Rhapsody (Live)",
    });
    expect(env.lastStatus()).toBe('Approved: "Bohemian Rhapsody (Live)" added to Ben\'s queue (requested by ann)');
  });

  it("takes the default version when the request has no file", async () => {
    fake.on("get_versions_for_title_cmd", [
      { id: 3, filepath: "/other.zip", is_default_version: false, title: "Bohemian Rhapsody", artist: "Queen" },
      { id: 4, filepath: "/default.zip", is_default_version: true, title: "Bohemian Rhapsody", artist: "Queen" },
    ]);
    inbox.onRequest(request({ filepath: null }));
    await settle();
    await inbox.approve("res-1");
    expect(fake.argsOf("get_versions_for_title_cmd")).toEqual([{ artist: "Queen", title: "Bohemian Rhapsody" }]);
    expect(fake.argsOf("add_song_request")[0].songFilepath).toBe("/default.zip");
  });

  it("keeps a request without any catalog version in the inbox", async () => {
    fake.on("get_versions_for_title_cmd", []);
    inbox.onRequest(request({ filepath: null }));
    await settle();
    await inbox.approve("res-1");
    expect(env.lastStatus()).toBe(
      `Failed to approve: ${NO_VERSION} — request kept in the inbox for retry or rejection`,
    );
    expect(keys()).toEqual(["res-1"]);
    expect(fake.names()).not.toContain("add_song_request");
  });

  it.each([
    [
      false,
      DUPLICATE,
      '"Bohemian Rhapsody" is already taken tonight — pick another song',
      'Duplicate refused: "Bohemian Rhapsody" — ann was notified',
    ],
    [
      true,
      "\"Queen - Bohemian Rhapsody\" is on this gig's blocked-song list and can't be added",
      '"Bohemian Rhapsody" is not available at this show — the host has it on tonight\'s blocked list.',
      'Blocked song refused: "Bohemian Rhapsody" — ann was notified',
    ],
  ])(
    "refuses and tells the phone after a refusal of the policy (host answers %s)",
    async (answer, refusal, reason, status) => {
      fake.fail("add_song_request", refusal);
      env.answer(answer);
      inbox.onRequest(request());
      await settle();
      await inbox.approve("res-1");
      expect(fake.argsOf("reject_singer_request")).toEqual([{ singerName: "ann", singer_name: "ann", reason }]);
      expect(fake.argsOf("release_incoming_request")).toEqual([{ token: "res-1" }]);
      expect(env.lastStatus()).toBe(status);
      expect(keys()).toEqual([]);
    },
  );

  it("asks before overriding the duplicate policy on a manual approval and queues on yes", async () => {
    fake.on("add_song_request", (a: Record<string, unknown>) => {
      if (a.forceDuplicate !== true) throw DUPLICATE;
      return "Added";
    });
    inbox.onRequest(request());
    await settle();
    await inbox.approve("res-1");
    expect(env.confirms).toEqual([`${DUPLICATE}\n\nAdd it anyway?`]);
    expect(env.lastStatus()).toBe("Approved request for ann");
  });

  it("counts a failed release as a failed approval and keeps the card", async () => {
    fake.fail("release_incoming_request", "Host outbound queue full (LAN)");
    inbox.onRequest(request());
    await settle();
    await inbox.approve("res-1");
    expect(env.lastStatus()).toBe(
      "Failed to approve: Host outbound queue full (LAN) — request kept in the inbox for retry or rejection",
    );
    expect(keys()).toEqual(["res-1"]);
  });

  it("shows a failed rejection and keeps the card", async () => {
    fake.fail("reject_singer_request", "No show link");
    inbox.onRequest(request());
    await inbox.reject("res-1");
    expect(env.lastStatus()).toBe("Failed to reject: No show link");
    expect(keys()).toEqual(["res-1"]);
  });
});

describe("reserved names", () => {
  beforeEach(() => {
    env.djProfiles = [{ name: "DJ Max", linkedSingerId: "acct-max" }, { name: "Ann" }];
    env.active = "Ann";
  });

  it("refuses an automatic approval under a profile that is not active", async () => {
    env.store.autoApprove.value = true;
    inbox.onRequest(request({ singer_name: "dj max" }));
    await settle(40);
    expect(fake.argsOf("reject_singer_request")).toEqual([
      { singerName: "dj max", singer_name: "dj max", reason: RESERVED_REFUSAL },
    ]);
    expect(fake.names()).not.toContain("add_song_request");
    expect(env.lastStatus()).toBe('Auto-rejected "dj max" — reserved DJ name');
    expect(keys()).toEqual([]);
  });

  it("asks on a manual approval; someone else gets a numbered name and the phone is told", async () => {
    env.answer(false);
    inbox.onRequest(request({ singer_name: "dj max" }));
    await inbox.approve("res-1");
    expect(env.confirms).toEqual([
      '"dj max" is reserved by DJ DJ Max.\n\nIs that really DJ Max singing tonight?\n\nOK — yes, it\'s DJ Max\nCancel — someone else',
    ]);
    expect(fake.argsOf("notify_forced_rename")).toEqual([
      {
        oldName: "dj max",
        old_name: "dj max",
        newName: "dj max500",
        new_name: "dj max500",
        reason:
          '"dj max" is reserved by the host — your name is now dj max500. Pick a different name in the app if you\'d rather.',
      },
    ]);
    expect(fake.argsOf("add_song_request")[0].singerName).toBe("dj max500");
  });

  it("keeps the name when the host confirms, or when the phone's account is the profile's", async () => {
    inbox.onRequest(request({ singer_name: "DJ Max" }));
    await inbox.approve("res-1");
    expect(fake.argsOf("add_song_request")[0].singerName).toBe("DJ Max");
    env.answer(false);
    inbox.onRequest(request({ rotation_reservation_id: "res-2", singer_name: "DJ Max", account_id: "acct-max" }));
    await inbox.approve("res-2");
    expect(env.confirms).toHaveLength(1);
    expect(fake.argsOf("add_song_request")[1].singerName).toBe("DJ Max");
  });

  it("renames a request under the active profile's name when that DJ is not in the line", async () => {
    const draws = [0.5, 0.25];
    env.random = () => draws.shift() ?? 0;
    env.store.singers.value = singers("Ann500");
    env.store.autoApprove.value = true;
    inbox.onRequest(request({ singer_name: "ann" }));
    await settle(40);
    expect(env.confirms).toEqual([]);
    // 500 is taken by a singer in the line: drawn again.
    expect(fake.argsOf("notify_forced_rename")[0].newName).toBe("ann250");
    expect(fake.argsOf("add_song_request")[0].singerName).toBe("ann250");
  });

  it("keeps a reserved name that already sings in the line", async () => {
    env.store.singers.value = singers("DJ Max");
    env.store.autoApprove.value = true;
    inbox.onRequest(request({ singer_name: "dj max" }));
    await settle(40);
    expect(fake.argsOf("add_song_request")[0].singerName).toBe("dj max");
  });
});

describe("what a refusal or an approval could not do", () => {
  const DOWN = "No show link";
  beforeEach(() => {
    env.djProfiles = [{ name: "DJ Max" }];
    env.active = "";
  });

  it.each<[string, string, Record<string, unknown>, boolean, string, string[]]>([
    [
      "a duplicate whose phone is not told",
      "reject_singer_request",
      {},
      false,
      `Duplicate refused: "Bohemian Rhapsody" — ann could not be told: ${DOWN}`,
      [],
    ],
    [
      "a duplicate whose card cannot be released",
      "release_incoming_request",
      {},
      false,
      `Duplicate refused: "Bohemian Rhapsody" — the request stays in the inbox: ${DOWN}`,
      ["res-1"],
    ],
    [
      "a reserved name refused automatically whose phone is not told",
      "reject_singer_request",
      { singer_name: "dj max" },
      true,
      `Auto-rejected "dj max" — reserved DJ name, but dj max could not be told: ${DOWN}`,
      [],
    ],
    [
      "a forced new name the phone is not told",
      "notify_forced_rename",
      { singer_name: "dj max" },
      false,
      `Approved: "Bohemian Rhapsody" added to dj max500's queue (requested by dj max) — but dj max could not be told they sing as dj max500: ${DOWN}`,
      [],
    ],
  ])("%s", async (_what, failing, over, automatic, status, left) => {
    if (!("singer_name" in over)) fake.fail("add_song_request", DUPLICATE);
    env.answer(false);
    fake.fail(failing, DOWN);
    env.store.autoApprove.value = automatic;
    inbox.onRequest(request(over));
    await settle(40);
    if (!automatic) await inbox.approve("res-1");
    expect(env.lastStatus()).toBe(status);
    expect(keys()).toEqual(left);
  });

  it("says when the requests left in the inbox could not be read back at start", async () => {
    fake.fail("get_persisted_pending_requests", "the disk is full");
    await inbox.restore();
    expect(env.lastStatus()).toBe("Couldn't read back the requests left in the inbox: the disk is full");
  });
});

describe("claims, departures, consent and withdrawal", () => {
  const claim = { account_id: "acct-1", account_name: "Annie", target_name: "Ann" };

  it("keeps one claim per account and target, and approves or denies it", async () => {
    fake.on("approve_claim", null).on("deny_claim", null);
    inbox.onClaim(claim);
    inbox.onClaim({ ...claim });
    expect(inbox.claims.value).toHaveLength(1);
    expect(env.lastStatus()).toBe('Annie wants to claim "Ann"');
    fake.fail("approve_claim", '"Ann" is no longer in the line');
    await inbox.approveClaim(inbox.claims.value[0]);
    expect(env.lastStatus()).toBe('Claim failed: "Ann" is no longer in the line');
    expect(inbox.claims.value).toHaveLength(1);
    fake.on("approve_claim", null);
    await inbox.approveClaim(inbox.claims.value[0]);
    expect(env.lastStatus()).toBe('"Ann" now belongs to Annie');
    expect(inbox.claims.value).toEqual([]);
    inbox.onClaim(claim);
    await inbox.denyClaim(inbox.claims.value[0]);
    expect(fake.argsOf("deny_claim")).toEqual([
      { accountId: "acct-1", account_id: "acct-1", targetName: "Ann", target_name: "Ann" },
    ]);
    expect(inbox.claims.value).toEqual([]);
  });

  it("removes a departed singer or records why it could not", async () => {
    fake
      .fail("delete_singer", "Ann is singing right now — complete or skip their song before removing them")
      .on("dismiss_departure_alert", null);
    inbox.onDeparture({ singer_id: "s1", name: "Ann" });
    inbox.onDeparture({ singer_id: "s1", name: "Ann" });
    expect(inbox.departures.value).toHaveLength(1);
    expect(env.statuses.at(-1)).toEqual({ text: "📍 Ann left the area 45+ min ago", ms: 10000 });
    await inbox.removeDeparted(inbox.departures.value[0]);
    const failure = "Couldn't remove Ann: Ann is singing right now — complete or skip their song before removing them";
    expect(inbox.departureErrors.value).toEqual({ s1: failure });
    expect(env.lastStatus()).toBe(failure);
    fake.on("delete_singer", "Removed Ann");
    await inbox.removeDeparted(inbox.departures.value[0]);
    expect(fake.argsOf("dismiss_departure_alert")).toEqual([{ singerId: "s1", singer_id: "s1" }]);
    expect(inbox.departures.value).toEqual([]);
    expect(inbox.departureErrors.value).toEqual({});
    expect(env.lastStatus()).toBe("Removed Ann from the line");
  });

  it("follows the invited members' answers", () => {
    inbox.onInvitesSent({ request_id: "g1", requester: "Ann", members: ["ann", "Ben", "Cy"] });
    expect(inbox.consent.value).toEqual({ g1: { Ben: "pending", Cy: "pending" } });
    inbox.onInviteResponse({ request_id: "g1", singer_name: "ben", accept: true });
    inbox.onInviteResponse({ request_id: "g1", singer_name: "Cy", accept: false });
    expect(inbox.consent.value).toEqual({ g1: { Ben: "accepted", Cy: "declined" } });
    expect(env.lastStatus()).toBe("✗ Cy declined the group song");
  });

  it.each([
    // The phone cancels its song in the line: the line's id, not a card's.
    {
      what: "a queued song",
      cancel: { request_id: "line-song-9", singer_name: "Ann" },
      left: ["res-1", "res-2", "res-3"],
    },
    { what: "one of two waiting", cancel: { request_id: "RES-2", singer_name: "ann" }, left: ["res-1", "res-3"] },
    {
      what: "another singer's card",
      cancel: { request_id: "res-3", singer_name: "Ann" },
      left: ["res-1", "res-2", "res-3"],
    },
    { what: "a cancel naming no request", cancel: { singer_name: "Ann" }, left: ["res-1", "res-2", "res-3"] },
  ])("releases only the withdrawn request: $what", async ({ cancel, left }) => {
    inbox.onRequest(request());
    inbox.onRequest(request({ rotation_reservation_id: "res-2", singer_name: " ANN " }));
    inbox.onRequest(request({ rotation_reservation_id: "res-3", singer_name: "Ben" }));
    const before = env.lastStatus();
    await inbox.onCancelled(cancel);
    expect(keys()).toEqual(left);
    const released = left.length < 3;
    expect(fake.argsOf("release_incoming_request")).toEqual(released ? [{ token: "res-2" }] : []);
    expect(env.lastStatus()).toBe(released ? `${cancel.singer_name} withdrew their request` : before);
  });

  it("empties the list, the claims and the resume offer on a session reset", () => {
    inbox.onRequest(request());
    inbox.onClaim(claim);
    env.store.resumeOffer.value = {
      singer_names: ["Ann"],
      song_title: "x",
      song_artist: "",
      position_secs: 3,
      has_file: true,
    };
    inbox.onSessionReset();
    expect([inbox.pending.value, inbox.claims.value, env.store.resumeOffer.value]).toEqual([[], [], null]);
  });

  it("moves cards and ignores moves to the same or a missing place", () => {
    for (const id of ["a", "b", "c"]) inbox.onRequest(request({ rotation_reservation_id: id }));
    inbox.move(0, 2);
    expect(keys()).toEqual(["b", "c", "a"]);
    inbox.move(1, 1);
    inbox.move(0, 3);
    expect(keys()).toEqual(["b", "c", "a"]);
  });
});

describe("persistence and switches", () => {
  const synced = () =>
    fake.argsOf("sync_pending_requests").map((a) => (a.requests as { key: string }[]).map((e) => e.key));

  it("saves nothing before the saved list is read back, then the whole list after every change", async () => {
    inbox.onRequest(request({ rotation_reservation_id: "early" }));
    await settle();
    expect(synced()).toEqual([]);
    fake.on("get_persisted_pending_requests", [
      { ...request({ rotation_reservation_id: "saved" }), key: "saved", assignTo: "Ben", versions: [] },
    ]);
    await inbox.restore();
    // The request that came in meanwhile is kept behind the saved one, and both are saved.
    expect(keys()).toEqual(["saved", "early"]);
    expect(inbox.pending.value[0].assignTo).toBe("Ben");
    expect(synced()).toEqual([["saved", "early"]]);
    inbox.onRequest(request({ rotation_reservation_id: "next" }));
    await settle();
    expect(synced().at(-1)).toEqual(["saved", "early", "next"]);
  });

  it("reads a list that failed to load again before saving, so nothing saved is lost", async () => {
    fake.fail("get_persisted_pending_requests", "busy");
    await inbox.restore();
    expect(synced()).toEqual([]);
    fake.on("get_persisted_pending_requests", [{ ...request({ rotation_reservation_id: "saved" }), key: "saved" }]);
    inbox.onRequest(request({ rotation_reservation_id: "new" }));
    await settle(20);
    // The first save already holds the saved request.
    expect(synced()[0]).toEqual(["saved", "new"]);
  });

  it("turns auto-approve on and off and restores the accept switch when the core refuses", async () => {
    inbox.setAutoApprove(true);
    expect([storage.data.get("orvella-auto-approve"), env.lastStatus()]).toEqual([
      "true",
      "Auto-approve requests enabled",
    ]);
    fake.on("toggle_requests_accepting", null);
    await inbox.setAccepting(true);
    expect([storage.data.get("orvella-accepting-requests"), env.lastStatus()]).toEqual([
      "true",
      "Accepting requests online!",
    ]);
    fake.fail("toggle_requests_accepting", "Local server is not running");
    await inbox.setAccepting(false);
    expect(env.store.acceptingRequests.value).toBe(true);
    expect(storage.data.get("orvella-accepting-requests")).toBe("true");
    expect(env.lastStatus()).toBe("Failed to disable requests: Local server is not running");
  });
});
