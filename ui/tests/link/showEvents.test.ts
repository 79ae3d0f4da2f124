import { afterEach, describe, expect, it, vi } from "vitest";
import { core } from "../../src/services/core";
import { createConsoleStore } from "../../src/services/console/store";
import { linkCommands } from "../../src/services/core";
import { createShowEvents } from "../../src/link/showEvents";
import { createDjInbox } from "../../src/show/messages/djInbox";
import { installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { singers } from "../support/showEnv";

afterEach(() => vi.restoreAllMocks());

function rig() {
  const fake = installFakeBridge();
  const store = createConsoleStore();
  const statuses: { text: string; ms?: number }[] = [];
  const alerts: string[] = [];
  const turns = {
    playOrStart: vi.fn(async () => undefined),
    stopAndComplete: vi.fn(async () => undefined),
    nextSinger: vi.fn(async () => undefined),
  };
  const refresh = vi.fn(async () => undefined);
  const requestRefresh = vi.fn();
  const triggerEffect = vi.fn(async (_: string) => undefined);
  const session = memoryStorage();
  let n = 0;
  const inbox = createDjInbox({
    storage: () => session,
    profile: () => "",
    now: () => new Date("2024-01-05T21:07:00Z"),
    uuid: () => `uuid-${++n}`,
    send: async () => null,
  });
  const handlers = createShowEvents({
    core,
    commands: linkCommands,
    store,
    status: (text, ms) => void statuses.push({ text, ms }),
    refresh,
    requestRefresh,
    alert: (t) => void alerts.push(t),
    turns,
    triggerEffect,
    inbox,
  });
  const fire = async (event: string, payload: unknown = null) => {
    handlers[event](payload);
    await settle(20);
  };
  return {
    fake,
    store,
    statuses,
    alerts,
    turns,
    refresh,
    requestRefresh,
    triggerEffect,
    inbox,
    fire,
    last: () => statuses.at(-1)?.text,
  };
}

describe("remote transport", () => {
  it.each([
    ["remote-play", "▶ Remote: play", "playOrStart"],
    ["remote-stop", "■ Remote: stop", "stopAndComplete"],
    ["remote-next", "⏭ Remote: next singer", "nextSinger"],
  ] as const)("%s shows %s first and runs %s", async (event, text, action) => {
    const r = rig();
    let shownBefore = false;
    r.turns[action].mockImplementation(async () => void (shownBefore = r.statuses.some((s) => s.text === text)));
    await r.fire(event);
    expect(r.turns[action]).toHaveBeenCalledTimes(1);
    expect(shownBefore).toBe(true);
  });
});

describe("remote line actions", () => {
  it.each([
    {
      event: "remote-move-singer",
      payload: { singer_id: "s1", to_slot: 2 },
      cmd: "move_singer",
      args: { singerId: "s1", toSlot: 2 },
      answer: null,
      ok: undefined,
      fail: "Remote reorder failed: Can't move that singer: gone",
    },
    {
      event: "remote-remove-request",
      payload: { request_id: "r1" },
      cmd: "delete_request",
      args: { requestId: "r1" },
      answer: "Cancelled Africa for Ann",
      ok: "Remote: Cancelled Africa for Ann",
      fail: "Remote remove failed: Can't move that singer: gone",
    },
    {
      event: "remote-delete-singer",
      payload: { singer_id: "s2" },
      cmd: "delete_singer",
      args: { singerId: "s2" },
      answer: "Removed Bob",
      ok: "Remote: Removed singer from line",
      fail: "Remote delete failed: Can't move that singer: gone",
    },
    {
      event: "remote-add-singer",
      payload: { singer_name: "  Cy " },
      cmd: "add_singer",
      args: { name: "Cy" },
      answer: "id-cy",
      ok: "Remote: Added singer Cy",
      fail: "Remote add singer failed: Can't move that singer: gone",
    },
  ])("$event calls $cmd, refreshes and reports", async (c) => {
    const r = rig();
    r.fake.on(c.cmd, c.answer);
    await r.fire(c.event, c.payload);
    expect(r.fake.argsOf(c.cmd)[0]).toMatchObject(c.args);
    expect(r.last()).toBe(c.ok);
    expect(r.refresh).toHaveBeenCalledTimes(1);
    r.fake.fail(c.cmd, "Can't move that singer: gone");
    await r.fire(c.event, c.payload);
    expect(r.last()).toBe(c.fail);
    expect(r.refresh).toHaveBeenCalledTimes(2);
  });

  it("remote-add-song adds the missing singer, then the song with the duplicate override", async () => {
    const r = rig();
    r.fake.on("add_singer", "id-1").on("add_song_request", "Added: Africa");
    await r.fire("remote-add-song", {
      singer_name: " Ann ",
      song_filepath: "/k/africa.zip",
      title: "Africa",
      artist: "Toto",
    });
    expect(r.fake.names()).toEqual(["add_singer", "add_song_request"]);
    expect(r.fake.argsOf("add_singer")[0]).toEqual({ name: "Ann" });
    expect(r.fake.argsOf("add_song_request")[0]).toMatchObject({
      singerName: "Ann",
      songFilepath: "/k/africa.zip",
      songTitle: "Africa",
      songArtist: "Toto",
      forceDuplicate: true,
    });
    expect(r.last()).toBe("Remote: Added Ann - Africa");
    expect(r.refresh).toHaveBeenCalledTimes(1);
  });

  it("remote-add-song for bob while Bob is in the line adds no second singer; without a song it only adds the singer", async () => {
    const r = rig();
    r.store.singers.value = singers("Bob");
    r.fake.on("add_singer", "id-2").on("add_song_request", "Added: x");
    await r.fire("remote-add-song", { singer_name: "bob", song_filepath: "", title: "Hello", artist: "Adele" });
    expect(r.fake.names()).toEqual(["add_song_request"]);
    await r.fire("remote-add-song", { singer_name: "Dee", song_filepath: "", title: "", artist: "" });
    expect(r.fake.names()).toEqual(["add_song_request", "add_singer"]);
    expect(r.last()).toBe("Remote: Added singer Dee");
  });

  it("remote-add-song reports a refusal", async () => {
    const r = rig();
    r.store.singers.value = singers("Ann");
    r.fake.fail("add_song_request", "Song file not found: /k/x.zip");
    await r.fire("remote-add-song", { singer_name: "Ann", song_filepath: "/k/x.zip", title: "X", artist: "Y" });
    expect(r.last()).toBe("Remote add song failed: Song file not found: /k/x.zip");
  });
});

describe("break music and pads from the remote", () => {
  it.each([
    ["remote-play-break", "lullmix_play", "🎶 Break: Break music started", "Break play failed: no playlist"],
    ["remote-stop-break", "lullmix_stop", "■ Break: Break music started", "Break stop failed: no playlist"],
    ["remote-skip-break", "lullmix_skip", "⏭ Break: Break music started", "Break skip failed: no playlist"],
  ])("%s calls %s", async (event, cmd, ok, fail) => {
    const r = rig();
    r.fake.on(cmd, "Break music started");
    await r.fire(event);
    expect(r.last()).toBe(ok);
    r.fake.fail(cmd, "no playlist");
    await r.fire(event);
    expect(r.last()).toBe(fail);
    expect(r.refresh).not.toHaveBeenCalled();
  });

  it("remote-trigger-soundboard fires the pad and alerts a failure", async () => {
    const r = rig();
    await r.fire("remote-trigger-soundboard", { pad_id: "airhorn" });
    expect(r.triggerEffect).toHaveBeenCalledWith("airhorn");
    expect(r.last()).toBe("📢 Remote SFX: airhorn");
    r.triggerEffect.mockRejectedValueOnce("no such pad");
    await r.fire("remote-trigger-soundboard", { pad_id: "x" });
    expect(r.alerts).toEqual(["Soundboard playback failed: no such pad"]);
  });
});

describe("line and singer notices", () => {
  it("line-skip-events shows a line per entry and refreshes once", async () => {
    const r = rig();
    await r.fire("line-skip-events", {
      skipped: [
        { kind: "removed", name: "Ann" },
        { kind: "no_song", name: "Bob" },
      ],
      sidelined: ["Cy"],
    });
    expect(r.statuses).toEqual([
      { text: "🚫 Ann removed — no song two turns in a row", ms: 8000 },
      { text: "⚠ Bob skipped (no song) — flagged in the line", ms: 8000 },
      { text: "⏸ Cy moved to the pause queue", ms: 6000 },
    ]);
    expect(r.requestRefresh).toHaveBeenCalledTimes(1);
  });

  it("renames, library and queue warnings", async () => {
    const r = rig();
    await r.fire("singer-renamed", { old_name: "Ann", new_name: "Annie" });
    await r.fire("library-root-missing", "/media/karaoke");
    await r.fire("queue-verify-notice", { message: "Quarantined a corrupt file" });
    expect(r.statuses).toEqual([
      { text: "✏ Ann is now Annie", ms: undefined },
      {
        text: "⚠️ Your karaoke library at /media/karaoke is not reachable — plug the drive in, or use Settings → Pre-show Check → Locate library folder to relink it.",
        ms: 20000,
      },
      { text: "⚠ Quarantined a corrupt file", ms: 12000 },
    ]);
    expect(r.requestRefresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ kind: "tip", singer_name: "Ann", tip_amount: "5" }, "💖 Tip received from Ann!"],
    [
      { kind: "buy_song", sender_name: "Bob", title: "Africa", artist: "Toto" },
      '🎵 Song Buy Request from Bob: "Africa"',
    ],
    [{ kind: "reply", singer_name: "Cy", text: "thanks" }, '↩ Cy replied: "thanks"'],
    [{ kind: null, text: "hi" }, '💬 Message from Unknown singer: "hi"'],
  ])("a message %j shows %s and lands in the DJ inbox", async (payload, text) => {
    const r = rig();
    await r.fire("singer-message-received", { message_id: "m1", ...payload });
    expect(r.last()).toBe(text);
    expect(r.inbox.state.value.messages.length).toBe(1);
  });

  it("a repeated message is not added again but still shows its line", async () => {
    const r = rig();
    const p = { message_id: "m1", scope_id: "gig-1", singer_name: "Ann", text: "hi" };
    await r.fire("singer-message-received", p);
    await r.fire("singer-message-received", p);
    expect(r.inbox.state.value.messages.length).toBe(1);
    expect(r.statuses.length).toBe(2);
  });
});
