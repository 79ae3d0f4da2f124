// The singer action dialogs: removal, message, ban, photo moderation, change song, quarantine,
// the group or band song, and the console's singer dialogs (past singers, rename, merge).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import type { CloudAccess } from "../../src/show/common/cloud";
import { QUARANTINE_NO_CATALOG, banQuestion } from "../../src/show/dialogs/dialogs";
import { CHECK_MICS, CHECK_SONG, CHECK_TWICE, NEW_SINGER } from "../../src/show/dialogs/groupSong";
import { type Show, createShow } from "../../src/show/show";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, singers, slot, testEnv } from "../support/showEnv";

let fake: FakeBridge;
let env: TestEnv;
let show: Show;
const toasts = () => show.toast.text.value;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge().on("get_singer_queue", []).on("get_singer_history_stats", []);
  setPreferenceStore(memoryStorage());
  env = testEnv();
  env.store.singers.value = singers("Ann", "Bob", "Cy");
});
afterEach(() => {
  show?.dispose();
  setTransport(null);
  setPreferenceStore(null);
});
const make = () => (show = createShow(env, { addSinger: async () => true, setDragging: () => undefined }));

describe("slot dialogs", () => {
  it("removes every singer of a row, forgets them, clears their turn and shows the last answer", async () => {
    make();
    const [ann, bob] = env.store.singers.value;
    fake.on("delete_singer", (a: Record<string, unknown>) => `Removed ${a.singerId}`);
    env.store.selectedSingerIds.value = [ann.id, bob.id];
    env.store.startedTurn.value = {
      singer_names: ["Bob"],
      song_title: "x",
      song_artist: "",
      is_group: false,
      has_file: true,
    };
    show.dialogs.openRemove(
      slot({ kind: "group", singer_ids: [ann.id, bob.id, ann.id], names: ["Ann", "Bob", "Ann"] }),
    );
    await show.dialogs.confirmRemove();
    expect(fake.argsOf("delete_singer").map((a) => a.singerId)).toEqual([ann.id, bob.id]);
    expect([env.lastStatus(), env.store.selectedSingerIds.value, env.store.startedTurn.value]).toEqual([
      `Removed ${bob.id}`,
      [],
      null,
    ]);
    expect(show.dialogs.remove.value).toBeNull();
  });

  it("sends a trimmed message and keeps the dialog with its text when sending fails", async () => {
    make();
    fake.fail("send_direct_message_cmd", "Singer is offline");
    show.dialogs.openMessage("Ann");
    show.dialogs.setMessageText("   ");
    await show.dialogs.sendMessage();
    expect(fake.argsOf("send_direct_message_cmd")).toEqual([]);
    show.dialogs.setMessageText("  You're up next!  ");
    await show.dialogs.sendMessage();
    expect(env.alerts).toEqual(["Failed to send message: Singer is offline"]);
    expect(show.dialogs.message.value).toEqual({ name: "Ann", text: "  You're up next!  ", busy: false });
    fake.on("send_direct_message_cmd", null);
    await show.dialogs.sendMessage();
    expect(fake.argsOf("send_direct_message_cmd").at(-1)).toMatchObject({
      singerName: "Ann",
      text: "You're up next!",
      allowReply: true,
    });
    expect([toasts(), show.dialogs.message.value]).toEqual(["Message sent to Ann!", null]);
  });

  it("asks before banning and toasts the outcome", async () => {
    make();
    env.answer(false);
    await show.dialogs.ban("Cy");
    expect([env.confirms, fake.argsOf("ban_singer")]).toEqual([[banQuestion("Cy")], []]);
    expect(banQuestion("Cy")).toBe(
      'Ban Cy from this show?\n\nTheir phone will see "Connection rejected" and cannot reconnect until you unban them in Settings → Banned Singers. This only affects tonight\'s show — their account is untouched, and they stay in the line until you remove them.',
    );
    env.answer(true);
    fake.fail("ban_singer", "Show not running");
    await show.dialogs.ban("Cy");
    expect(toasts()).toBe("Couldn't ban Cy: Show not running");
  });

  it("moderates photos: tonight in the core, always and reports only when signed in, a report's reason may be empty", async () => {
    const reports: [string, string][] = [];
    const cloud: CloudAccess = {
      signedIn: () => signedIn,
      avatarUrl: () => null,
      alwaysHidden: () => ["acct-b"],
      setAlwaysHidden: async (id, hide) => (hide ? ["acct-b", id] : []),
      reportPhoto: async (id, reason) => void reports.push([id, reason]),
      favorites: async () => [],
      badges: async () => [],
      grantBadge: async () => "",
    };
    let signedIn = false;
    env.cloud = cloud;
    make();
    env.store.lineView.value = {
      slots: [],
      pause_queue: [],
      hidden_avatar_accounts: [],
    } as unknown as typeof env.store.lineView.value;
    fake.on("set_avatar_hidden", null).on("set_always_hidden_avatars", null);
    show.dialogs.openPhoto({ name: "Ann", accountId: "acct-a" });
    await show.dialogs.applyPhoto();
    expect([toasts(), env.store.lineView.value?.hidden_avatar_accounts]).toEqual([
      "Photo for Ann hidden tonight",
      ["acct-a"],
    ]);
    show.dialogs.openPhoto({ name: "Ann", accountId: "acct-a" });
    show.dialogs.choosePhoto("always");
    await show.dialogs.applyPhoto();
    expect(toasts()).toBe("Photo action failed: Sign in to your Orvella account first");
    expect(show.dialogs.photo.value?.busy).toBe(false);
    signedIn = true;
    await show.dialogs.applyPhoto();
    expect(fake.argsOf("set_always_hidden_avatars")).toEqual([{ accounts: ["acct-b", "acct-a"] }]);
    expect(toasts()).toBe("Photo for Ann hidden at all your shows");
    show.dialogs.openPhoto({ name: "Bob", accountId: "acct-b" });
    show.dialogs.choosePhoto("always");
    await show.dialogs.applyPhoto();
    expect(toasts()).toBe("Photo for Bob will show at your shows again");
    show.dialogs.openPhoto({ name: "Bob", accountId: "acct-b" });
    show.dialogs.choosePhoto("report");
    await show.dialogs.applyPhoto();
    expect([reports, toasts()]).toEqual([[["acct-b", ""]], "Photo for Bob reported to Orvella"]);
  });

  it("quarantines a request's file by its catalog id, and changes nothing when it has none", async () => {
    make();
    fake.on("get_request_song", {
      song_id: "s",
      title: "Africa",
      artist: "Toto",
      filepath: "/a.mp4",
      filename: "a.mp4",
      catalog_id: null,
    });
    await show.dialogs.openQuarantine({ requestId: "r1", title: "Africa", report: "toast" });
    await show.dialogs.confirmQuarantine();
    expect([env.alerts, fake.names().includes("quarantine_song_cmd")]).toEqual([[QUARANTINE_NO_CATALOG], false]);
    fake
      .on("get_request_song", {
        song_id: "s",
        title: "Africa",
        artist: "Toto",
        filepath: "/a.mp4",
        filename: "a.mp4",
        catalog_id: 42,
      })
      .on("quarantine_song_cmd", "/lib/Quarantine");
    await show.dialogs.openQuarantine({ requestId: "r1", title: "Africa", report: "toast" });
    await show.dialogs.confirmQuarantine();
    expect([fake.argsOf("quarantine_song_cmd")[0]?.songId, toasts()]).toEqual([42, 'Quarantined "Africa" (a.mp4)']);
    fake.fail("quarantine_song_cmd", "file locked");
    await show.dialogs.openQuarantine({ requestId: "r1", title: "Africa", report: "status" });
    await show.dialogs.confirmQuarantine();
    expect(env.alerts.at(-1)).toBe("Quarantine failed: file locked");
  });

  it("hands a slot's song to replace mode from the change-song choice", () => {
    make();
    const ann = env.store.singers.value[0];
    show.dialogs.openChangeSong(slot({ singer_ids: [ann.id], song_title: "  Africa ", song_artist: null }));
    expect(show.dialogs.changeSong.value).toEqual({
      requestId: "r1",
      title: "Africa",
      artist: "",
      singerIds: [ann.id],
      label: "Ann",
    });
    show.dialogs.chooseChangeSong("queue");
    expect([show.replace.target.value?.title, env.store.selectedSingerIds.value]).toEqual(["Africa", [ann.id]]);
  });
});

describe("the group or band song", () => {
  it("checks every mic, refuses Ann and ann on two mics, then needs a song", async () => {
    make();
    const g = show.groupSong;
    const [ann] = env.store.singers.value;
    g.open(ann.id);
    expect(await g.submit()).toBe(false);
    expect(g.state.value?.error).toBe(CHECK_MICS);
    g.setMic(1, { pick: NEW_SINGER, newName: " ann " });
    await g.submit();
    expect(g.state.value?.error).toBe(CHECK_TWICE);
    g.setMic(1, { pick: NEW_SINGER, newName: "Dee" });
    await g.submit();
    expect(g.state.value?.error).toBe(CHECK_SONG);
  });

  it("keeps the remaining mics' choices when the size changes and sends the names with the band", async () => {
    make();
    const g = show.groupSong;
    const [ann, bob, cy] = env.store.singers.value;
    g.open(ann.id);
    g.setSize(3);
    g.setMic(1, { pick: bob.id });
    g.setMic(2, { pick: cy.id });
    g.setSize(2);
    expect(g.state.value?.mics.slice(0, 2).map((m) => m.pick)).toEqual([ann.id, bob.id]);
    g.pickSong({ id: 1, title: "Africa", artist: "Toto", filepath: "/a.mp4" } as never);
    g.setBand("  ");
    fake.fail("add_group_song_request_by_names", "Bob is not in the line");
    expect(await g.submit()).toBe(false);
    expect(g.state.value?.error).toBe("Bob is not in the line");
    fake.on("add_group_song_request_by_names", "ok");
    g.setBand(" The Duo ");
    expect(await g.submit()).toBe(true);
    expect(fake.argsOf("add_group_song_request_by_names").at(-1)).toMatchObject({
      singerNames: ["Ann", "Bob"],
      songFilepath: "/a.mp4",
      bandName: "The Duo",
    });
    expect(g.state.value).toBeNull();
  });

  it("searches the library 200 ms after the last keystroke for eight songs", async () => {
    vi.useFakeTimers();
    make();
    fake.on("search_songs_cmd", {
      songs: [{ id: 3, title: "Africa", artist: "Toto" }],
      total_count: 1,
      page: 0,
      page_size: 8,
      has_more: false,
    });
    show.groupSong.open();
    show.groupSong.setQuery("af");
    show.groupSong.setQuery(" afr ");
    await vi.advanceTimersByTimeAsync(199);
    expect(fake.argsOf("search_songs_cmd")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(fake.argsOf("search_songs_cmd")).toEqual([{ query: "afr", page: 0, pageSize: 8, page_size: 8 }]);
    expect(show.groupSong.state.value?.results.map((s) => s.title)).toEqual(["Africa"]);
    vi.useRealTimers();
  });
});

describe("singer dialogs", () => {
  it("adds a past singer unless already in tonight's line", async () => {
    fake.on("get_past_singers", [
      { name: "ann", last_seen: "2026-01-01 20:00:00", times_seen: 3 },
      { name: "Zed", last_seen: "2026-01-01 20:00:00", times_seen: 1 },
    ]);
    const added: string[] = [];
    show = createShow(env, { addSinger: async (n) => (added.push(n), true), setDragging: () => undefined });
    await show.singerDialogs.openPast();
    show.singerDialogs.setPastQuery("ZE");
    expect(show.singerDialogs.pastRows.value.map((r) => r.name)).toEqual(["Zed"]);
    await show.singerDialogs.addPast({ name: "ann", last_seen: "", times_seen: 3 });
    expect([env.lastStatus(), added]).toEqual(["ann is already in tonight's rotation", []]);
    await show.singerDialogs.addPast({ name: "Zed", last_seen: "", times_seen: 1 });
    expect([added, show.singerDialogs.past.value]).toEqual([["Zed"], null]);
  });

  it("renames one singer with the trimmed name, asking which one for a group", async () => {
    make();
    fake.on("rename_singer", null);
    const [ann, bob] = env.store.singers.value;
    show.singerDialogs.openRename([ann.id, bob.id]);
    expect(show.singerDialogs.rename.value?.chosen).toBeNull();
    show.singerDialogs.chooseRename(bob.id);
    show.singerDialogs.setRenameText("  Bobby  ");
    await show.singerDialogs.submitRename();
    expect(fake.argsOf("rename_singer")[0]).toMatchObject({ singerId: bob.id, newName: "Bobby" });
    expect(env.lastStatus()).toBe("Renamed to Bobby");
  });

  it("merges into the chosen singer and clears the selection", async () => {
    make();
    fake.on("merge_singers", null);
    const [ann, bob] = env.store.singers.value;
    env.store.selectedSingerIds.value = [bob.id];
    show.singerDialogs.openMerge(bob.id);
    await show.singerDialogs.submitMerge();
    expect(fake.argsOf("merge_singers")).toEqual([]);
    show.singerDialogs.chooseSurvivor(ann.id);
    await show.singerDialogs.submitMerge();
    expect(fake.argsOf("merge_singers")[0]).toMatchObject({ survivorId: ann.id, absorbedId: bob.id });
    expect([env.lastStatus(), env.store.selectedSingerIds.value]).toEqual(["Merged into Ann", []]);
  });
});
