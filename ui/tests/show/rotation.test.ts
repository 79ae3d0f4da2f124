// The rotation view: how rows are written and ordered, where "Mark as" moves a singer, the
// keyboard removal, and the join policy and ratio with their retries.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { MAX_RETRIES, POLICY_FAILED, createControls } from "../../src/show/rotation/controls";
import { placeMenu } from "../../src/show/common/placement";
import {
  applauseBadge,
  displayOrder,
  markTarget,
  placeBadge,
  slotStatus,
  waitBadge,
} from "../../src/show/rotation/rows";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, slot, testEnv } from "../support/showEnv";

let fake: FakeBridge;
let env: TestEnv;
let storage: ReturnType<typeof memoryStorage>;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge();
  storage = memoryStorage();
  setPreferenceStore(storage);
  env = testEnv();
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("rows", () => {
  it("writes the status line by the first condition that holds", () => {
    expect(slotStatus(slot({ is_current: true })).text).toBe("▶ Africa — Toto");
    expect(slotStatus(slot({ waiting_on: ["Bob", "Cy"] })).text).toBe("⏳ waiting on Bob, Cy");
    expect(slotStatus(slot({ song_title: null, song_label: "Queued singer", song_artist: null })).text).toBe(
      "Queued singer",
    );
    expect(slotStatus(slot({ song_title: null, song_artist: null })).text).toBe("picking a song…");
    const ready = slotStatus(slot({ kind: "group", group_ready: true }));
    expect([ready.text, ready.badge?.text]).toEqual(["Africa — Toto", "✔ Ready to go"]);
    expect(slotStatus(slot({ kind: "group", group_ready: false })).badge?.text).toBe("⏳ member paused");
    expect(slotStatus(slot()).badge).toBeUndefined();
  });

  it.each([
    [20, "~1m"],
    [150, "~3m"],
    [59 * 60 + 20, "~59m"],
    [59 * 60 + 40, "~1h"],
    [3 * 3600 + 5 * 60, "~3h 5m"],
    [1216 * 60, "~20h 16m"],
    [0, null],
    [null, null],
  ])("shows a wait of %s seconds as %s", (secs, text) => {
    expect(waitBadge(slot({ wait_secs: secs }))).toBe(text);
  });

  it("shows no wait for the current turn or a paused singer, and one place badge per row", () => {
    expect(waitBadge(slot({ wait_secs: 300, is_current: true }))).toBeNull();
    expect(waitBadge(slot({ wait_secs: 300, paused: true }))).toBeNull();
    expect(placeBadge(slot({ is_current: true }), 1, true)).toBe("NOW");
    expect(placeBadge(slot(), 2, true)).toBe("ON DECK");
    expect(placeBadge(slot({ paused: true }), 3, true)).toBe("⏸");
    expect(placeBadge(slot(), 3, true)).toBe("✓");
    expect(placeBadge(slot(), 3, false)).toBeNull();
  });

  it("shows a group's best applause with each member's count", () => {
    const group = slot({ kind: "group", names: ["Ann", "Bob"], singer_ids: ["a", "b"], night_applause: [3, 7] });
    expect(applauseBadge(group, true)).toEqual({ text: "👏 7", tooltip: "Ann: 3, Bob: 7" });
    expect(applauseBadge(group, false)).toBeNull();
    expect(applauseBadge(slot({ night_applause: [0] }), true)).toBeNull();
  });

  it("starts the numbers-move display at the longest run that sang this lap", () => {
    const sang = (...places: number[]) =>
      Array.from({ length: 6 }, (_, i) => slot({ singer_ids: [`s${i}`], sang_this_lap: places.includes(i + 1) }));
    // Places 4, 5 and 1 sang: read as a ring the run 4-5 (then 6 did not) against 1 alone.
    expect(displayOrder(sang(4, 5, 1), "names-static")).toEqual([3, 4, 5, 0, 1, 2]);
    // Runs of equal length: the later start wins.
    expect(displayOrder(sang(2, 5), "names-static")).toEqual([4, 5, 0, 1, 2, 3]);
    expect(displayOrder(sang(4, 5, 1), "names-move")).toEqual([0, 1, 2, 3, 4, 5]);
    expect(displayOrder(sang(), "names-static")).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it("marks as now or on deck behind a turn on the mic, capped at the last place", () => {
    const line = (current: boolean, n: number) =>
      Array.from({ length: n }, (_, i) => slot({ is_current: current && i === 0 }));
    expect(markTarget(line(true, 4), "now")).toBe(1);
    expect(markTarget(line(false, 4), "now")).toBe(0);
    expect(markTarget(line(true, 4), "deck")).toBe(2);
    expect(markTarget(line(false, 1), "deck")).toBe(0);
  });
});

describe("join policy and ratio", () => {
  it("reads the core's policy when the switch was never stored, then sends the policy for the mode", async () => {
    fake.on("get_join_policy", "alternate-new-returning").on("set_join_policy", null);
    const controls = createControls(env);
    await controls.applyJoinPolicy();
    expect(fake.argsOf("set_join_policy")).toEqual([{ policy: "alternate-new-returning" }]);
    expect(storage.data.get("host-new-returning-rotation")).toBe("on");
    controls.setAlternate(false);
    controls.setMode("names-static");
    await settle();
    expect(fake.argsOf("set_join_policy").at(-1)).toEqual({ policy: "end-of-lap" });
    expect(fake.names().filter((n) => n === "get_join_policy")).toHaveLength(1);
  });

  it("retries a failed application every second and gives up after 30 retries with its text", async () => {
    vi.useFakeTimers();
    storage.data.set("host-new-returning-rotation", "off");
    fake.fail("set_join_policy", "busy");
    const controls = createControls(env);
    void controls.applyJoinPolicy();
    for (let i = 0; i < MAX_RETRIES; i++) {
      await settle();
      expect(controls.policyError.value).toBe("");
      await vi.advanceTimersByTimeAsync(1000);
    }
    await settle();
    expect(fake.names().filter((n) => n === "set_join_policy")).toHaveLength(MAX_RETRIES + 1);
    expect(controls.policyError.value).toBe(POLICY_FAILED);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.names().filter((n) => n === "set_join_policy")).toHaveLength(MAX_RETRIES + 1);
  });

  it("stops retrying when the view closes or a newer application starts", async () => {
    vi.useFakeTimers();
    storage.data.set("host-new-returning-rotation", "off");
    fake.fail("set_join_policy", "busy");
    const controls = createControls(env);
    void controls.applyJoinPolicy();
    await settle();
    controls.close();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.names().filter((n) => n === "set_join_policy")).toHaveLength(1);
  });

  it("lets the stored ratio and direction win over the core's, a stored ratio out of range becoming 1", async () => {
    fake.on("get_alternation", { ratio: 3, new_per_returning: true }).on("set_alternation", null);
    storage.data.set("host-new-returning-direction", "returning:new");
    const controls = createControls(env);
    await controls.applyRatio();
    expect(fake.argsOf("set_alternation")).toEqual([{ config: { ratio: 3, new_per_returning: false } }]);
    storage.data.set("host-new-returning-ratio", "9");
    await controls.applyRatio();
    expect(fake.argsOf("set_alternation").at(-1)).toEqual({ config: { ratio: 1, new_per_returning: false } });
    expect(storage.data.get("host-new-returning-ratio")).toBe("1");
    fake.fail("set_alternation", "no");
    await controls.setRatio(2);
    expect(controls.ratioError.value).toBe("Could not apply rotation ratio: no");
  });

  it("gives up reading the ratio after 30 retries", async () => {
    vi.useFakeTimers();
    fake.fail("get_alternation", "down");
    const controls = createControls(env);
    void controls.applyRatio();
    await vi.advanceTimersByTimeAsync(31_000);
    await settle();
    expect(controls.ratioError.value).toBe("Could not load rotation ratio: down");
  });
});

describe("where a row's menu opens", () => {
  // The line's menu takes up to 230 x 320 pixels; the window is 1280 x 800.
  it.each([
    ["near the top it hangs down from the pointer", 100, 50, { left: 100, top: 50, maxHeight: 742, up: false }],
    ["with just enough room below it still hangs down", 100, 472, { left: 100, top: 472, maxHeight: 320, up: false }],
    ["near the bottom it stands on the pointer", 100, 780, { left: 100, bottom: 20, maxHeight: 772, up: true }],
    ["at the right edge it keeps its width inside", 1270, 300, { left: 1050, top: 300, maxHeight: 492, up: false }],
    ["a pointer below the window counts as its edge", 10, 900, { left: 10, bottom: 0, maxHeight: 792, up: true }],
  ])("%s", (_, x, y, want) => {
    expect(placeMenu(x, y, 1280, 800, 230, 320)).toEqual(want);
  });

  it("never runs off a window too short for it, on either side", () => {
    for (const y of [0, 60, 119, 121, 200, 240]) {
      const p = placeMenu(10, y, 400, 240, 230, 320);
      const top = p.up ? 240 - p.bottom! - p.maxHeight : p.top!;
      const bottom = p.up ? 240 - p.bottom! : p.top! + p.maxHeight;
      expect(top).toBeGreaterThanOrEqual(0);
      expect(bottom).toBeLessThanOrEqual(240);
      expect(p.maxHeight).toBeGreaterThanOrEqual(112); // the larger side, at least half the window
    }
  });
});
