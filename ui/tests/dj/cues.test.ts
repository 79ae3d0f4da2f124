// Hot cues and the waveform drawings: the pads' click, right-click and 600 ms hold, the cue
// cache after each operation, and the drawing maths (columns, played part, zoom window, beat
// lines, cue markers, seeking).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { clearCue, createPadGesture, fetchCuesFor, padTexts, setCue } from "./cueRig";
import { deckCues, resetDjStores } from "../../src/dj/stores";
import * as w from "../../src/dj/waveform";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge();
  resetDjStores();
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
});

function pad(filled: boolean, enabled = true) {
  const done: string[] = [];
  const reports: string[] = [];
  let full = filled;
  const g = createPadGesture(
    () => full,
    () => enabled,
    {
      set: async () => void (done.push("set"), (full = true)),
      jump: async () => void done.push("jump"),
      clear: async () => void (done.push("clear"), (full = false)),
      report: (t) => void reports.push(t),
    },
  );
  return { g, done, reports };
}

describe("cue pads", () => {
  it("sets an empty pad and jumps to a filled one on click", async () => {
    const p = pad(false);
    p.g.pointerDown();
    p.g.pointerUp();
    p.g.click();
    await settle();
    p.g.click();
    await settle();
    expect(p.done).toEqual(["set", "jump"]);
  });

  it("clears a filled pad after a 600 ms hold and swallows the click that ends it", async () => {
    const p = pad(true);
    p.g.pointerDown();
    await vi.advanceTimersByTimeAsync(599);
    expect(p.done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    p.g.pointerUp();
    p.g.click();
    await settle();
    expect(p.done).toEqual(["clear"]);
    p.g.click();
    await settle();
    expect(p.done).toEqual(["clear", "set"]);
  });

  it("a short press does not clear; leaving the pad cancels the hold", async () => {
    const p = pad(true);
    p.g.pointerDown();
    await vi.advanceTimersByTimeAsync(300);
    p.g.pointerLeave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.done).toEqual([]);
  });

  it("right-click clears a filled pad and does nothing on an empty one; a disabled pad does nothing", async () => {
    const empty = pad(false);
    empty.g.contextMenu();
    const filled = pad(true);
    filled.g.contextMenu();
    const off = pad(true, false);
    off.g.click();
    off.g.contextMenu();
    off.g.pointerDown();
    await vi.advanceTimersByTimeAsync(700);
    expect([empty.done, filled.done, off.done]).toEqual([[], ["clear"], []]);
  });

  it("passes a failure to the deck status", async () => {
    const reports: string[] = [];
    const errors: unknown[][] = [];
    vi.mocked(console.error).mockImplementation((...a: unknown[]) => void errors.push(a));
    const g = createPadGesture(
      () => true,
      () => true,
      {
        set: async () => 0,
        clear: async () => 0,
        jump: () => Promise.reject("No track loaded on this deck"),
        report: (t) => void reports.push(t),
      },
    );
    g.click();
    await settle();
    expect(reports).toEqual(["No track loaded on this deck"]);
    expect(errors).toEqual([["Cue jump failed:", "No track loaded on this deck"]]);
  });

  it("titles and labels filled and empty pads", () => {
    expect(padTexts(0, { filepath: "/a", slot: 0, position_secs: 83.47 })).toEqual({
      time: "1:23.4",
      title: "Cue 1 — jump to 1:23.4 (right-click / hold to clear)",
      label: "Jump to cue 1 at 1:23.4",
    });
    expect(padTexts(3, undefined)).toEqual({ time: "—", title: "Cue 4 — set at current position", label: "Set cue 4" });
  });
});

describe("cue operations", () => {
  it("keeps a file's cues sorted by slot, one per slot", async () => {
    fake.on("dj_get_cues", [
      { filepath: "/a", slot: 2, position_secs: 30, label: "" },
      { filepath: "/a", slot: 0, position_secs: 10, label: "" },
    ]);
    await fetchCuesFor("/a");
    await fetchCuesFor("/a");
    expect(fake.argsOf("dj_get_cues")).toHaveLength(1);
    fake.on("dj_set_cue", { filepath: "/a", slot: 2, position_secs: 44, label: "" });
    await setCue(0, 2, "/a");
    fake.on("dj_set_cue", { slot: 1, position_secs: 5 });
    await setCue(0, 1, "/a");
    expect(deckCues.value.get("/a")!.map((c) => [c.slot, c.position_secs])).toEqual([
      [0, 10],
      [1, 5],
      [2, 44],
    ]);
    fake.on("dj_clear_cue", null);
    await clearCue(0, 0, "/a");
    fake.on("dj_clear_cue", { filepath: "/other" });
    await clearCue(0, 1, "/a");
    expect(deckCues.value.get("/a")!.map((c) => c.slot)).toEqual([1, 2]);
  });

  it("asks again after a failed fetch", async () => {
    fake.fail("dj_get_cues", "db locked");
    await fetchCuesFor("/a");
    fake.on("dj_get_cues", []);
    await fetchCuesFor("/a");
    expect([fake.argsOf("dj_get_cues").length, deckCues.value.get("/a")]).toEqual([2, []]);
  });
});

const data = (n: number, duration = n / 50): w.WaveData => ({
  peaks: Array.from({ length: n }, (_, i) => (i % 2 ? 255 : 51)),
  rms: Array.from({ length: n }, (_, i) => (i % 3 ? 0 : 102)),
  binsPerSec: 50,
  durationSecs: duration,
});

describe("the overview", () => {
  it("scans at least one bin per column when there are fewer bins than columns", () => {
    const cols = w.overviewColumns(data(3), 10, 100);
    expect(cols).toHaveLength(10);
    expect(cols.every((c) => c.peak >= 0.5)).toBe(true);
    expect([0, 3, 4, 9].map((x) => w.columnBins(x, 10, 3))).toEqual([
      [0, 1],
      [0, 2],
      [1, 2],
      [2, 3],
    ]);
  });

  it("takes the maximum of a column's bins for the peak and RMS bars", () => {
    const cols = w.overviewColumns(data(100), 10, 100);
    expect(cols[0]).toEqual({ x: 0, peak: 50, rms: 20, played: false });
    expect(w.overviewColumns({ ...data(4), peaks: [0, 0, 0, 0], rms: [0, 0, 0, 0] }, 2, 100)[0]).toEqual({
      x: 0,
      peak: 0.5,
      rms: 0,
      played: false,
    });
  });

  it("splits played from unplayed at the playhead column", () => {
    expect([
      w.playheadColumn(0, 100, 200),
      w.playheadColumn(25, 100, 200),
      w.playheadColumn(150, 100, 200),
      w.playheadColumn(-1, 100, 200),
    ]).toEqual([0, 50, 200, 0]);
    const drawn: [string, number, number, number, number][] = [];
    const ctx = {
      fillStyle: "",
      fillRect(x: number, y: number, wd: number, ht: number) {
        drawn.push(["rect:" + String(this.fillStyle), x, y, wd, ht]);
      },
      clearRect() {},
      drawImage(img: { name: string }, sx: number, _sy: number, sw: number) {
        drawn.push(["image:" + img.name, sx, 0, sw, 0]);
      },
    };
    const layer = (name: string) => ({ name, width: 200, height: 40 }) as unknown as HTMLCanvasElement;
    w.paintOverviewFrame(
      ctx as never,
      layer("played"),
      layer("unplayed"),
      data(100, 100),
      100,
      [{ filepath: "/a", slot: 1, position_secs: 100 }],
      200,
      40,
      1,
      { playedPeak: "p", playedRms: "r", playhead: "white" },
    );
    expect(drawn).toEqual([
      ["image:played", 0, 0, 200, 0],
      ["rect:#2ed573", 199, 0, 1, 40],
      ["rect:#2ed573", 195, 0, 5, 4],
      ["rect:white", 198, 0, 2, 40],
    ]);
  });
});

describe("the zoomed window", () => {
  it("spans 15 s centred on the position; only seconds inside the track are drawn", () => {
    const d = data(500); // 10 s
    const cols = w.zoomColumns(d, 1, 150, 100);
    // start = -6.5 s, 0.1 s per column: the first drawn column is t = 0 at x = 65
    expect(cols[0].x).toBe(65);
    expect(cols.filter((c) => c.played).map((c) => c.x)).toEqual([65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75]);
    expect(cols[cols.length - 1].x).toBe(149);
    // at 9 s the window ends 5.5 s past the track: t = 9.9 s at x = 84 is the last one
    expect(w.zoomColumns(d, 9, 150, 100).at(-1)!.x).toBe(84);
  });

  it.each([
    ["no anchor", null, 0.5, []],
    ["interval 0.05", 0, 0.05, []],
    ["interval null", 0, null, []],
  ])("draws no beat lines with %s", (_, anchor, interval, lines) => {
    expect(w.beatLineColumns(anchor, interval, 5, 100, 150)).toEqual(lines);
  });

  it("draws beat lines from the first beat at or after the window start up to its end", () => {
    const at = (...a: Parameters<typeof w.beatLineColumns>) =>
      w.beatLineColumns(...a).map((x) => Math.round(x * 1000) / 1000);
    // window -2.5 .. 12.5 s clipped to 0 .. 10; beats every 2.5 s from 0.5
    expect(at(0.5, 2.5, 5, 10, 150)).toEqual([30, 55, 80, 105]);
    // window 92.5 .. 107.5 s: beats at 93, 95.5 ... 105.5
    expect(at(0.5, 2.5, 100, 200, 150)).toEqual([5, 30, 55, 80, 105, 130]);
  });

  it("clamps a cue flag at the very end inside the canvas and skips cues outside it", () => {
    expect(w.cueMarker(200, 200, 2)).toEqual({ line: 198, lineWidth: 2, flag: 190, flagWidth: 10, flagHeight: 8 });
    expect(w.cueMarker(-1, 200, 1)).toBeNull();
    expect(w.cueMarker(201, 200, 1)).toBeNull();
  });

  it("seeks to the pressed fraction of the track, clamped", () => {
    expect([w.seekTarget(150, 50, 400, 200), w.seekTarget(10, 50, 400, 200), w.seekTarget(900, 50, 400, 200)]).toEqual([
      50, 0, 200,
    ]);
    expect(w.hasData({ ...data(0), durationSecs: 10 })).toBe(false);
    expect(w.hasData(data(10, 0))).toBe(false);
  });
});
