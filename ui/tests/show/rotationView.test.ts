// The rotation view's actions: keyboard removal outside text fields, drag and drop, the context
// menu's moves and submenus.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { type Show, createShow } from "../../src/show/show";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, slot, testEnv } from "../support/showEnv";

let fake: FakeBridge;
let env: TestEnv;
let show: Show;
const dragging: boolean[] = [];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge().on("get_singer_queue", []).on("get_singer_history_stats", []).on("move_singer", null);
  setPreferenceStore(memoryStorage());
  env = testEnv();
  dragging.length = 0;
  show = createShow(env, { addSinger: async () => true, setDragging: (on) => void dragging.push(on) });
  const ann = slot({ is_current: true });
  const bob = slot({ singer_ids: ["s2"], names: ["Bob"], request_id: "r2" });
  const cy = slot({ singer_ids: ["s3"], names: ["Cy"], request_id: "r3" });
  env.store.lineView.value = {
    slots: [ann, bob, cy],
    pause_queue: [],
    hidden_avatar_accounts: [],
    auto_remove_empty: false,
    show_applause: false,
  } as never;
});
afterEach(() => {
  show.dispose();
  setTransport(null);
  setPreferenceStore(null);
});

const key = (k: string, target: Partial<HTMLElement> = { tagName: "LI", isContentEditable: false }) =>
  ({ key: k, target, preventDefault: vi.fn() }) as unknown as KeyboardEvent;

describe("the rotation view", () => {
  it("opens the removal of the selected row on Delete or Backspace, but not while typing", () => {
    env.store.selectedSingerIds.value = ["s2"];
    expect(show.rotation.onKey(key("Backspace", { tagName: "INPUT", isContentEditable: false }))).toBe(false);
    expect(show.rotation.onKey(key("Delete", { tagName: "DIV", isContentEditable: true }))).toBe(false);
    expect(show.dialogs.remove.value).toBeNull();
    expect(show.rotation.onKey(key("Backspace"))).toBe(true);
    expect(show.dialogs.remove.value?.names).toEqual(["Bob"]);
  });

  it("moves the dragged singer to the drop row's place and lets refreshes run again", async () => {
    const slots = env.store.lineView.value!.slots;
    show.rotation.dragStart();
    await show.rotation.drop(slots[2], 0, 2);
    expect(fake.argsOf("move_singer")).toEqual([{ singerId: "s3", singer_id: "s3", toSlot: 0, to_slot: 0 }]);
    show.rotation.dragStart();
    await show.rotation.drop(slots[1], 1, 1);
    expect(fake.argsOf("move_singer")).toHaveLength(1);
    expect(dragging).toEqual([true, false, true, false]);
  });

  it("marks a singer as now behind the singer on the mic, and says why a move failed", async () => {
    const cy = env.store.lineView.value!.slots[2];
    show.rotation.openMenu(cy, 10, 10);
    expect(env.store.selectedSingerIds.value).toEqual(["s3"]);
    await show.rotation.mark(cy, "now");
    expect(fake.argsOf("move_singer").at(-1)).toMatchObject({ singerId: "s3", toSlot: 1 });
    expect(show.rotation.menu.value).toBeNull();
    fake.fail("move_singer", "Singer not found");
    await show.rotation.mark(cy, "deck");
    expect(env.alerts).toEqual(["Could not move Cy: Singer not found"]);
  });

  it("loads the saved key when the key submenu opens and saves the chosen pitch with the saved tempo", async () => {
    fake.on("get_song_pref", { pitch: -2, tempo: 1.1 }).on("save_song_pref", null);
    const bob = env.store.lineView.value!.slots[1];
    show.rotation.openMenu(bob, 0, 0);
    await show.rotation.toggleSubmenu("key");
    expect(show.rotation.menu.value?.pref).toEqual({ pitch: -2, tempo: 1.1 });
    await show.rotation.setKey(bob, 3, show.rotation.menu.value!.pref);
    expect(fake.argsOf("save_song_pref")[0]).toMatchObject({
      singerName: "Bob",
      artist: "Toto",
      title: "Africa",
      pitch: 3,
      tempo: 1.1,
    });
    expect(show.toast.text.value).toBe("Key for Bob set to +3");
  });

  it("marks the paused tab when a newcomer lands there while it is not shown", () => {
    const view = env.store.lineView.value!;
    show.rotation.observe(view);
    expect(show.rotation.attention.value).toBe(false);
    show.rotation.observe({ ...view, pause_queue: [slot({ singer_ids: ["s9"], names: ["Di"], paused: true })] });
    expect(show.rotation.attention.value).toBe(true);
    show.rotation.show("paused");
    expect(show.rotation.attention.value).toBe(false);
  });

  it("plays a solo row's request now on double-click", async () => {
    fake
      .on("play_request_now", {
        singer_names: ["Bob"],
        song_title: "Africa",
        song_artist: "Toto",
        is_group: false,
        has_file: true,
      })
      .on("get_song_pref", null);
    show.rotation.playNow(env.store.lineView.value!.slots[1]);
    await settle(20);
    expect(fake.argsOf("play_request_now")).toEqual([{ requestId: "r2", request_id: "r2" }]);
    expect(env.lastStatus()).toBe("Now playing: Africa");
  });
});
