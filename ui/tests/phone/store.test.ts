// The phone's store: joining and rejoining as the same singer, what each message of the show
// does to the screen, and what the singer's actions send.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { APPLAUSE_CAP } from "../../phone/src/applause";
import { NOTICE_MS } from "../../phone/src/notices";
import { backText, nameTakenText } from "../../phone/src/session";
import type { Phone } from "../../phone/src/store";
import { DEVICE, type Rig, joinedRig, memoryStore, phoneRig, queueRow, rotation, slot, song } from "./rig";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const noticeTexts = (p: Phone) => p.notices.value.map((n) => `${n.tone}: ${n.text}`);

describe("joining", () => {
  it("joins under the trimmed name with the kept device id, and keeps the name once the show greets", () => {
    const rig = phoneRig({ accountId: "acct-7" });
    rig.phone.boot();
    expect(rig.phone.stage.value).toBe("start");
    expect(rig.link.starts).toBe(0);

    rig.phone.join("  Dee ");
    expect(rig.phone.stage.value).toBe("joining");
    expect(rig.link.starts).toBe(1);
    rig.link.open = true;
    rig.phone.opened();
    expect(rig.sent).toEqual([{ type: "connect_to_show", name: "Dee", device_id: DEVICE, account_id: "acct-7" }]);
    expect(rig.storage.data.get("orvella-phone-name")).toBeUndefined();

    rig.server({ type: "show_connected", show_name: "Local Show", accepting_requests: false });
    expect(rig.phone.stage.value).toBe("joined");
    expect(rig.phone.show.value).toEqual({ showName: "Local Show", accepting: false });
    expect(rig.storage.data.get("orvella-phone-name")).toBe("Dee");
    // The song list is asked for as soon as the phone is in.
    expect(rig.lastSent("browse_library")).toMatchObject({ query: "", page: 1 });
  });

  it("rejoins by itself after the connection drops, as the same singer", () => {
    const rig = joinedRig("Dee");
    rig.server(rotation({ line: [slot(["Ann"]), slot(["Dee"])] }));
    rig.phone.lost();
    expect(rig.phone.stage.value).toBe("joining");
    // What the phone showed stays on screen while it reconnects.
    expect(rig.phone.place.value.kind).toBe("waiting");

    rig.phone.opened();
    const joins = rig.sent.filter((m) => m.type === "connect_to_show");
    expect(joins).toHaveLength(2);
    expect(joins[1]).toEqual(joins[0]);
    rig.server({ type: "show_connected", show_name: "Local Show", accepting_requests: true });
    expect(rig.phone.stage.value).toBe("joined");
  });

  it("settles a request whose answer was missed while it was away", () => {
    const rig = joinedRig("Dee");
    rig.phone.submit(song(5, "9 to 5", "Dolly Parton"), [], null);
    rig.phone.submit(song(6, "Jolene", "Dolly Parton"), [], null);
    rig.phone.lost();
    rig.phone.opened();
    rig.server({ type: "show_connected", show_name: "Local Show", accepting_requests: true });
    rig.server(rotation({ line: [slot(["Dee"])], singer_queues: [queueRow("DEE", "r1", "9 to 5", "dolly parton")] }));
    expect(rig.phone.requests.value.map((r) => r.title)).toEqual(["Jolene"]);
  });

  it("joins at once with the name kept from the last visit", () => {
    const rig = phoneRig({ name: "Dee" });
    rig.phone.boot();
    expect([rig.phone.stage.value, rig.link.starts]).toEqual(["joining", 1]);
  });

  it("looks for an ended show again and, when it answers, is back in as the same singer", () => {
    const rig = joinedRig("Dee");
    rig.phone.submit(song(5, "9 to 5", "Dolly Parton"), [], null);
    rig.server(rotation({ line: [slot(["Dee"])] }));
    rig.server({ type: "show_ended", reason: "The host ended the show.", host_lost: false });
    expect([rig.phone.stage.value, rig.phone.endReason.value]).toEqual(["ended", "The host ended the show."]);
    expect([rig.link.seeks, rig.link.stops]).toEqual([[false], 0]);
    // The server closes the socket after its last word; the show stays over until one answers.
    rig.phone.lost();
    rig.phone.opened();
    expect(rig.phone.stage.value).toBe("ended");
    rig.server({ type: "show_connected", show_name: "Local Show", accepting_requests: true });
    const joins = rig.sent.filter((m) => m.type === "connect_to_show");
    expect(joins).toEqual([joins[0], joins[0]]);
    expect([rig.phone.stage.value, rig.phone.name.value, rig.phone.joinedAs.value]).toEqual(["joined", "Dee", "Dee"]);
    expect(noticeTexts(rig.phone)).toEqual([`good: ${backText("Dee")}`]);
    // What the phone knew of the night is still there.
    expect([rig.phone.requests.value.length, rig.phone.place.value.kind]).toEqual([1, "up_next"]);
  });

  it("asks for the ended show at once when the singer says so, and takes a refusal on its way back", () => {
    const rig = joinedRig("Dee");
    rig.phone.rejoin();
    expect(rig.link.seeks).toEqual([]);
    rig.server({ type: "show_ended", reason: "The host ended the show.", host_lost: false });
    rig.phone.rejoin();
    expect(rig.link.seeks).toEqual([false, true]);
    rig.phone.lost();
    rig.phone.opened();
    rig.server({ type: "name_taken", name: "Dee" });
    expect([rig.phone.stage.value, rig.phone.joinError.value, rig.link.stops]).toEqual([
      "refused",
      nameTakenText("Dee"),
      1,
    ]);
  });

  it("waits for a lost host as for a dropped connection", () => {
    const rig = joinedRig("Dee");
    rig.server({ type: "show_ended", reason: "The host's connection was lost.", host_lost: true });
    expect([rig.phone.stage.value, rig.link.seeks, rig.link.stops]).toEqual(["ended", [], 0]);
  });
});

type Case = [string, "joining" | "joined", Record<string, unknown>, (rig: Rig) => void];

// Each server message and what the singer "Dee" (account acct-1, one request waiting) sees.
const cases: Case[] = [
  [
    "a too-long name is refused with the server's text and the phone stops trying",
    "joining",
    { type: "connection_rejected", singer_name: "Dee", reason: "Stage name must be 30 characters or fewer." },
    ({ phone, link }) => {
      expect([phone.stage.value, phone.joinError.value]).toEqual([
        "refused",
        "Stage name must be 30 characters or fewer.",
      ]);
      expect(link.stops).toBe(1);
    },
  ],
  [
    "a taken name sends the singer back to the form",
    "joining",
    { type: "name_taken", name: "Dee" },
    ({ phone, link }) => {
      expect([phone.stage.value, phone.joinError.value, link.stops]).toEqual(["refused", nameTakenText("Dee"), 1]);
    },
  ],
  [
    "a ban of this singer ends the show for the phone, with the server's text",
    "joined",
    { type: "connection_rejected", singer_name: "dee ", reason: "Connection rejected" },
    ({ phone, link }) => {
      expect([phone.stage.value, phone.joinError.value, link.stops]).toEqual(["banned", "Connection rejected", 1]);
    },
  ],
  [
    "a ban of another singer changes nothing",
    "joined",
    { type: "connection_rejected", singer_name: "Ann", reason: "Connection rejected" },
    ({ phone, link }) => expect([phone.stage.value, link.stops]).toEqual(["joined", 0]),
  ],
  [
    "a confirmation waits for the line to name its song",
    "joined",
    { type: "request_confirmed", singer_name: "DEE", request_id: "r1", slot: 3 },
    ({ phone, server }) => {
      expect(phone.notices.value).toEqual([]);
      server(rotation({ line: [slot(["Dee"])], singer_queues: [queueRow("Dee", "r1", "9 to 5", "Dolly Parton")] }));
      expect(phone.requests.value).toEqual([]);
      expect(noticeTexts(phone)).toEqual(['good: Approved: "9 to 5" — you\'re up next']);
    },
  ],
  [
    "another singer's confirmation is not this phone's",
    "joined",
    { type: "request_confirmed", singer_name: "Ann", request_id: "r1", slot: 1 },
    ({ phone }) => expect(phone.requests.value.map((r) => r.state)).toEqual(["waiting"]),
  ],
  [
    "a refusal marks the waiting request with the text as it came",
    "joined",
    { type: "request_rejected", singer_name: " dee", reason: "Song request declined by host" },
    ({ phone }) => {
      expect(phone.requests.value.map((r) => [r.state, r.reason])).toEqual([
        ["refused", "Song request declined by host"],
      ]);
      expect(phone.notices.value).toEqual([]);
    },
  ],
  [
    "the show's end keeps the reason and has the phone look for the show again",
    "joined",
    { type: "show_ended", reason: "The host ended the show.", host_lost: false },
    ({ phone, link }) =>
      expect([phone.stage.value, phone.endReason.value, link.seeks, link.stops]).toEqual([
        "ended",
        "The host ended the show.",
        [false],
        0,
      ]),
  ],
  [
    "an accepted rename is the singer's name from then on, kept on the phone",
    "joined",
    { type: "rename_result", old_name: "Dee", new_name: "Mia", accepted: true, reason: "" },
    ({ phone, storage }) => {
      expect([phone.name.value, storage.data.get("orvella-phone-name")]).toEqual(["Mia", "Mia"]);
      expect(noticeTexts(phone)).toEqual(["good: You're now Mia."]);
    },
  ],
  [
    "a refused rename keeps the name and shows why",
    "joined",
    {
      type: "rename_result",
      old_name: "Dee",
      new_name: "Kim",
      accepted: false,
      reason: "That stage name is reserved by a host on this rig",
    },
    ({ phone }) =>
      expect([phone.name.value, phone.renameError.value]).toEqual([
        "Dee",
        "That stage name is reserved by a host on this rig",
      ]),
  ],
  [
    "a group invitation for this singer waits for an answer",
    "joined",
    { type: "group_invite", request_id: "g1", song_title: "Africa", requestor_name: "Ann", singer_name: "Dee" },
    ({ phone, buzzes }) => {
      expect(phone.invites.value).toEqual([{ requestId: "g1", songTitle: "Africa", from: "Ann" }]);
      expect(buzzes).toHaveLength(1);
    },
  ],
  [
    "the host's message lands in the thread, unread",
    "joined",
    {
      type: "direct_message_from_host",
      message_id: "msg-1",
      singer_name: "Dee",
      text: "You're next!",
      allow_reply: true,
    },
    ({ phone }) => {
      expect(phone.chat.value).toEqual([
        { id: "msg-1", from: "host", kind: "chat", text: "You're next!", amount: null, allowReply: true },
      ]);
      expect(phone.unread.value).toBe(1);
    },
  ],
  [
    "a message for another singer is not shown",
    "joined",
    { type: "direct_message_from_host", message_id: "msg-2", singer_name: "Ann", text: "hi", allow_reply: true },
    ({ phone }) => expect([phone.chat.value, phone.unread.value]).toEqual([[], 0]),
  ],
  [
    "an accepted check-in shows the host's words and offers presence",
    "joined",
    { type: "check_in_result", singer_name: "Dee", accepted: true, slot: 2, message: "You're in line — #2" },
    ({ phone }) => {
      expect(phone.checkedIn.value).toBe(true);
      expect(noticeTexts(phone)).toEqual(["good: You're in line — #2"]);
    },
  ],
  [
    "a claim verdict is this phone's when it names its account",
    "joined",
    { type: "claim_result", account_id: "acct-1", target_name: "Dee W", accepted: false },
    ({ phone }) => expect(noticeTexts(phone)).toEqual(['bad: The host turned down your claim to "Dee W".']),
  ],
  [
    "closed requests are shown as closed",
    "joined",
    { type: "requests_toggled", accepting: false },
    ({ phone }) => expect(phone.show.value.accepting).toBe(false),
  ],
  [
    "the host's thanks for this singer's tip",
    "joined",
    { type: "tip_thank_you", singer_name: "Dee", amount: "$5" },
    ({ phone }) => expect(noticeTexts(phone)).toEqual(["good: The host thanks you for your tip of $5!"]),
  ],
  [
    "a frame that is not a message of the link is dropped",
    "joined",
    { type: "no_such_message", singer_name: "Dee" },
    ({ phone }) =>
      expect([phone.stage.value, phone.notices.value, phone.requests.value.length]).toEqual(["joined", [], 1]),
  ],
];

describe("the show's messages", () => {
  it.each(cases)("%s", (_, stage, message, check) => {
    const rig = stage === "joined" ? joinedRig("Dee", "acct-1") : phoneRig({ accountId: "acct-1" });
    if (stage === "joining") {
      rig.phone.join("Dee");
      rig.link.open = true;
      rig.phone.opened();
    } else {
      rig.phone.submit(song(5, "9 to 5", "Dolly Parton"), [], null);
    }
    rig.server(message);
    check(rig);
  });

  it("names the song the host approved by its request id, whatever order the singer asked in", () => {
    const rig = joinedRig("Dee");
    rig.phone.submit(song(1, "One", "A"), [], null);
    rig.phone.submit(song(2, "Two", "B"), [], null);
    const two = queueRow("Dee", "r2", "Two", "B");
    // Ann sings: the host's slot 3 is the phone's second place in line.
    const stage = (...rows: ReturnType<typeof queueRow>[]) =>
      rotation({
        line: [slot(["Ann"]), slot(["Bob"]), slot(["Dee"])],
        is_playing: true,
        singer_queues: [queueRow("Ann", "r0", "Africa", "Toto", "Playing"), ...rows],
      });
    // The confirmation, then the line that lists its song.
    rig.server({ type: "request_confirmed", singer_name: "Dee", request_id: "r2", slot: 3 });
    rig.server(stage(two));
    expect(noticeTexts(rig.phone)).toEqual(['good: Approved: "Two" — you\'re #2 in line']);
    expect(rig.phone.requests.value.map((r) => [r.title, r.state])).toEqual([["One", "waiting"]]);
    // A line that came first, and the same confirmation under the line's name, name it once.
    const one = queueRow("Dee", "r1", "One", "A");
    rig.server(stage(two, one));
    rig.server({ type: "request_confirmed", singer_name: "Dee", request_id: "r1", slot: 3 });
    rig.server({ type: "request_confirmed", singer_name: "dee", request_id: "r1", slot: 3 });
    expect(noticeTexts(rig.phone)).toEqual([
      'good: Approved: "Two" — you\'re #2 in line',
      'good: Approved: "One" — you\'re #2 in line',
    ]);
    expect(rig.phone.requests.value).toEqual([]);
    // A song the host queued for the singer is named as the host's doing; a confirmation whose
    // song no line lists names none.
    rig.server({ type: "request_confirmed", singer_name: "Dee", request_id: "r3", slot: 0 });
    rig.server(rotation({ singer_queues: [two, one, queueRow("Dee", "r3", "Three", "C")] }));
    rig.server({ type: "request_confirmed", singer_name: "Dee", request_id: "r4", slot: 0 });
    rig.server(rotation({ singer_queues: [two, one] }));
    expect(noticeTexts(rig.phone).slice(-2)).toEqual([
      'good: "Three" was added for you',
      "good: A song was added for you",
    ]);
  });

  it("tells a refusal as it came, on a song only when it can only be that one's", () => {
    const rig = joinedRig("Dee");
    rig.phone.submit(song(1, "One", "A"), [], null);
    rig.phone.submit(song(2, "Two", "B"), [], null);
    rig.server({ type: "request_rejected", singer_name: "Dee", reason: "Song request declined by host" });
    expect(rig.phone.requests.value.map((r) => r.state)).toEqual(["waiting", "waiting"]);
    expect(noticeTexts(rig.phone)).toEqual(["bad: Song request declined by host"]);
    const blocked = '"Two" is not available at this show — the host has it on tonight\'s blocked list.';
    rig.server({ type: "request_rejected", singer_name: "Dee", reason: blocked });
    rig.server({ type: "request_rejected", singer_name: "Dee", reason: "Queue unchanged: nothing to swap" });
    expect(rig.phone.requests.value.map((r) => [r.title, r.state, r.reason])).toEqual([
      ["One", "waiting", ""],
      ["Two", "refused", blocked],
    ]);
    expect(noticeTexts(rig.phone)).toEqual([
      "bad: Song request declined by host",
      "bad: Queue unchanged: nothing to swap",
    ]);
    vi.advanceTimersByTime(NOTICE_MS);
    expect(rig.phone.notices.value).toEqual([]);
  });

  it("gives the host's answer to the song it is for when the singer hid a waiting request", () => {
    const rig = joinedRig("Dee");
    rig.phone.submit(song(1, "One", "A"), [], null);
    rig.phone.submit(song(2, "Two", "B"), [], null);
    rig.phone.dismissRequest(rig.phone.requests.value[0].id);
    rig.server({ type: "request_confirmed", singer_name: "Dee", request_id: "r1", slot: 1 });
    rig.server(rotation({ line: [slot(["Dee"])], singer_queues: [queueRow("Dee", "r1", "One", "A")] }));
    expect(noticeTexts(rig.phone)).toEqual(['good: Approved: "One" — you\'re up next']);
    expect(rig.phone.requests.value.map((r) => [r.title, r.state, r.hidden])).toEqual([["Two", "waiting", false]]);
    // A hidden request that the host turns down comes back into view with the host's words.
    rig.phone.dismissRequest(rig.phone.requests.value[0].id);
    rig.server({ type: "request_rejected", singer_name: "Dee", reason: "Song request declined by host" });
    expect(rig.phone.requests.value.map((r) => [r.title, r.reason, r.hidden])).toEqual([
      ["Two", "Song request declined by host", false],
    ]);
    rig.phone.dismissRequest(rig.phone.requests.value[0].id);
    expect(rig.phone.requests.value).toEqual([]);
  });

  it("shows a refused swap of the singer's own songs as a notice, leaving a waiting request waiting", () => {
    const rig = joinedRig("Dee");
    rig.phone.submit(song(1, "One", "A"), [], null);
    rig.server({ type: "request_rejected", singer_name: "Dee", reason: "Queue unchanged: request not found" });
    expect(rig.phone.requests.value.map((r) => r.state)).toEqual(["waiting"]);
    expect(noticeTexts(rig.phone)).toEqual(["bad: Queue unchanged: request not found"]);
  });

  it("buzzes once when the singer becomes the next up, and again when it is their turn", () => {
    const rig = joinedRig("Dee");
    const playing = (singer: string) => queueRow(singer, `r-${singer}`, "Song", "Artist", "Playing");
    rig.server(
      rotation({
        line: [slot(["Ann"]), slot(["Bob"]), slot(["Dee"])],
        is_playing: true,
        singer_queues: [playing("Ann")],
      }),
    );
    expect([rig.phone.place.value.kind, rig.buzzes.length]).toEqual(["waiting", 0]);
    rig.server(
      rotation({
        line: [slot(["Bob"]), slot(["Dee"]), slot(["Ann"])],
        is_playing: true,
        singer_queues: [playing("Bob")],
      }),
    );
    rig.server(
      rotation({
        line: [slot(["Bob"]), slot(["Dee"]), slot(["Ann"])],
        is_playing: true,
        singer_queues: [playing("Bob")],
      }),
    );
    expect([rig.phone.alert.value, rig.buzzes.length]).toEqual(["up_next", 1]);
    rig.server({ type: "song_playing", singer_name: "Dee", song_title: "9 to 5" });
    expect([rig.phone.alert.value, rig.buzzes.length]).toEqual(["on_stage", 2]);
  });
});

describe("the singer's actions", () => {
  it("sends a request alone, with friends, or as a band", () => {
    const rig = joinedRig("Dee");
    const africa = song(9, "Africa", "Toto");
    rig.phone.submit(africa, ["", "  "], "Ignored band");
    expect(rig.lastSent("submit_request")).toEqual({
      type: "submit_request",
      song_id: 9,
      artist: "Toto",
      title: "Africa",
      singer_name: "Dee",
      singer_count: 1,
      singer_names: [],
      band_name: null,
    });
    rig.phone.submit(africa, [" Ann ", "dee", "Bob"], "  ");
    expect(rig.lastSent("submit_request")).toMatchObject({
      singer_count: 3,
      singer_names: ["Dee", "Ann", "Bob"],
      band_name: null,
    });
    rig.phone.submit(africa, ["Ann"], " The Tuesday Crew ");
    expect(rig.lastSent("submit_request")).toMatchObject({ singer_count: 2, band_name: "The Tuesday Crew" });
    expect(rig.phone.requests.value.map((r) => r.state)).toEqual(["waiting", "waiting", "waiting"]);
  });

  it("sends nothing and keeps no request while the connection is down", () => {
    const rig = joinedRig("Dee");
    rig.link.open = false;
    expect(rig.phone.submit(song(9, "Africa", "Toto"), [], null)).toBe(false);
    expect(rig.phone.requests.value).toEqual([]);
  });

  it("cancels and reorders its own queued songs", () => {
    const rig = joinedRig("Dee");
    rig.server(
      rotation({
        line: [slot(["Dee"])],
        singer_queues: [
          queueRow("Dee", "a", "One", "A"),
          queueRow("Ann", "x", "X", "X"),
          queueRow("Dee", "b", "Two", "B"),
        ],
      }),
    );
    expect(rig.phone.myQueue.value.map((q) => q.request_id)).toEqual(["a", "b"]);
    expect(rig.phone.moveUp("a")).toBe(false);
    rig.phone.moveUp("b");
    expect(rig.lastSent("reorder_my_queue")).toEqual({
      type: "reorder_my_queue",
      request_a: "a",
      request_b: "b",
      singer_name: "Dee",
    });
    rig.phone.cancel("b");
    expect(rig.lastSent("cancel_request")).toEqual({ type: "cancel_request", request_id: "b", singer_name: "Dee" });
  });

  it("holds applause at the show's cap until the next song starts", () => {
    const rig = joinedRig("Dee");
    for (let i = 0; i < APPLAUSE_CAP + 2; i++) rig.phone.applaud();
    expect(rig.sent.filter((m) => m.type === "send_applause")).toHaveLength(APPLAUSE_CAP);
    rig.server({ type: "song_playing", singer_name: "Ann", song_title: "Africa" });
    expect(rig.phone.applaud()).toBe(true);
  });

  it("remembers across a reload the applause spent on the song on stage, until the next song", () => {
    const storage = memoryStore();
    const onStage = rotation({
      line: [slot(["Ann"]), slot(["Dee"])],
      is_playing: true,
      singer_queues: [queueRow("Ann", "turn-1", "Africa", "Toto", "Playing")],
    });
    const first = joinedRig("Dee", null, storage);
    first.server(onStage);
    for (let i = 0; i < APPLAUSE_CAP; i++) first.phone.applaud();

    const reloaded = joinedRig("Dee", null, storage);
    reloaded.server(onStage);
    expect([reloaded.phone.myTaps.value, reloaded.phone.applaud()]).toEqual([APPLAUSE_CAP, false]);
    reloaded.server({ type: "song_playing", singer_name: "Bob", song_title: "Jolene" });
    const next = rotation({ ...onStage, singer_queues: [queueRow("Bob", "turn-2", "Jolene", "Dolly", "Playing")] });
    reloaded.server(next);
    expect(reloaded.phone.applaud()).toBe(true);
    // A later song never takes the count of an earlier one.
    const again = joinedRig("Dee", null, storage);
    again.server(onStage);
    expect(again.phone.myTaps.value).toBe(0);
  });

  it("keeps the thread with the host across a reload, for the same singer only", () => {
    const storage = memoryStore();
    const first = joinedRig("Dee", null, storage);
    first.server({
      type: "direct_message_from_host",
      message_id: "msg-1",
      singer_name: "Dee",
      text: "<b>Hi</b>",
      allow_reply: true,
    });
    first.phone.message("Thanks!");

    const reloaded = phoneRig({ name: "Dee", storage });
    expect(reloaded.phone.chat.value).toEqual(first.phone.chat.value);
    expect(reloaded.phone.unread.value).toBe(1);
    reloaded.phone.readChat();
    reloaded.link.open = true;
    reloaded.phone.boot();
    reloaded.phone.opened();
    reloaded.phone.message("One more");
    // The same message from the host, sent again, is not shown twice; own lines keep their ids apart.
    reloaded.server({
      type: "direct_message_from_host",
      message_id: "msg-1",
      singer_name: "Dee",
      text: "<b>Hi</b>",
      allow_reply: true,
    });
    const ids = reloaded.phone.chat.value.map((l) => l.id);
    expect([ids.length, new Set(ids).size, reloaded.phone.unread.value]).toEqual([3, 3, 0]);
    expect(phoneRig({ name: "dee ", storage }).phone.chat.value).toHaveLength(3);

    expect(phoneRig({ name: "Ann", storage }).phone.chat.value).toEqual([]);
    reloaded.phone.leave();
    expect(phoneRig({ name: "Dee", storage }).phone.chat.value).toEqual([]);
  });

  it("keeps the thread with the host under the singer's new name once the show takes it", () => {
    const storage = memoryStore();
    const rig = joinedRig("Dee", null, storage);
    rig.phone.message("Hi");
    rig.server({ type: "rename_result", old_name: "Dee", new_name: "Mia", accepted: true, reason: "" });
    const threadFor = (name: string) => phoneRig({ name, storage }).phone.chat.value.map((l) => l.text);
    expect([threadFor("Mia"), threadFor("Dee")]).toEqual([["Hi"], []]);
  });

  it("reads back nothing but well-formed lines from the storage", () => {
    const lines = [
      { id: "msg-1", from: "host", kind: "chat", text: "Hi", amount: null, allowReply: true },
      { id: "x", from: "admin", kind: "chat", text: "forged", amount: null, allowReply: false },
      { id: "y", from: "me", kind: "chat", text: { html: "<b>" }, amount: null, allowReply: false },
      "text",
    ];
    const storage = memoryStore({ "orvella-phone-chat": JSON.stringify({ name: "Dee", lines, unread: 9 }) });
    const rig = phoneRig({ name: "Dee", storage });
    expect([rig.phone.chat.value.map((l) => l.text), rig.phone.unread.value]).toEqual([["Hi"], 1]);
    expect(
      phoneRig({ name: "Dee", storage: memoryStore({ "orvella-phone-chat": "{not json" }) }).phone.chat.value,
    ).toEqual([]);
  });

  it("answers an invitation, messages the host, replies and sends a tip note", () => {
    const rig = joinedRig("Dee");
    rig.server({
      type: "group_invite",
      request_id: "g1",
      song_title: "Africa",
      requestor_name: "Ann",
      singer_name: "Dee",
    });
    rig.phone.answerInvite("g1", false);
    expect(rig.lastSent("respond_to_group_invite")).toEqual({
      type: "respond_to_group_invite",
      request_id: "g1",
      accept: false,
    });
    expect(rig.phone.invites.value).toEqual([]);

    rig.phone.message("  Play some Queen  ");
    rig.phone.reply("msg-1", "Thanks!");
    rig.phone.tipNote(" $5 ", "for the mic");
    expect(rig.sent.filter((m) => m.type === "send_message_to_host" || m.type === "reply_to_host_message")).toEqual([
      {
        type: "send_message_to_host",
        singer_name: "Dee",
        text: "Play some Queen",
        kind: "chat",
        artist: null,
        title: null,
        tip_amount: null,
      },
      { type: "reply_to_host_message", singer_name: "Dee", reply_to_id: "msg-1", text: "Thanks!" },
      {
        type: "send_message_to_host",
        singer_name: "Dee",
        text: "for the mic",
        kind: "tip",
        artist: null,
        title: null,
        tip_amount: "5",
      },
    ]);
    expect(rig.phone.chat.value.map((l) => [l.from, l.kind])).toEqual([
      ["me", "chat"],
      ["me", "reply"],
      ["me", "tip"],
    ]);
    expect(rig.phone.message("   ")).toBe(false);
  });
});
