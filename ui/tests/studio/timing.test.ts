// The timing editor's arithmetic: drags with their limits, nudges, adding and deleting words,
// the waveform peaks and the timeline's geometry and texts.
import { describe, expect, it } from "vitest";
import type { TimedWord } from "../../src/studio/job";
import {
  addWordAt,
  beginDrag,
  clampSeek,
  computePeaks,
  deleteWord,
  dragTo,
  followScroll,
  keyAction,
  nudgeEnd,
  nudgeStart,
  preciseText,
  rulerMarks,
  setWordText,
  stepZoom,
  wordBox,
} from "../../src/studio/timing";

const words = (): TimedWord[] => [
  { text: "one", start: 1, end: 1.5 },
  { text: "two", start: 2, end: 3 },
];
const times = (ws: TimedWord[], i: number) => [ws[i].start, ws[i].end];

describe("dragging a word", () => {
  // Zoom 100 px/s: 1 px is 0.01 s.
  const drag = (type: "start" | "end" | "move", index: number, travelPx: number) => {
    const ws = words();
    return times(dragTo(ws, beginDrag(ws, type, index, 500), 500 + travelPx, 100), index);
  };

  it.each([
    ["start", 1, 33, [2.33, 3]],
    ["start left past zero stops at 0", 1, -500, [0, 3]],
    ["start right past the end stops 0.05 s before it", 1, 400, [2.95, 3]],
    ["end", 1, -42, [2, 2.58]],
    ["end left past the start stays 0.05 s after it", 1, -400, [2, 2.05]],
    ["move keeps the length", 0, 123, [2.23, 2.73]],
    ["move left stops at zero and keeps the length", 0, -300, [0, 0.5]],
  ] as const)("%s", (label, index, travel, expected) => {
    const type = label.split(" ")[0] as "start" | "end" | "move";
    expect(drag(type, index, travel)).toEqual(expected);
  });

  it("measures travel from where the drag began, at the zoom in use, in hundredths", () => {
    const ws = words();
    const d = beginDrag(ws, "move", 1, 10);
    const once = dragTo(ws, d, 60, 120); // 50 px at 120 px/s = 0.4166 s
    expect(times(once, 1)).toEqual([2.42, 3.42]);
    expect(times(dragTo(once, d, 10, 120), 1)).toEqual([2, 3]);
    expect(once[0]).toEqual(ws[0]);
  });
});

describe("nudges, adding, deleting and renaming", () => {
  it.each([
    ["start +", (ws: TimedWord[]) => nudgeStart(ws, 1, 1), [2.05, 3.05]],
    ["start −", (ws: TimedWord[]) => nudgeStart(ws, 1, -1), [1.95, 2.95]],
    ["end −", (ws: TimedWord[]) => nudgeEnd(ws, 1, -1), [2, 2.95]],
    ["end +", (ws: TimedWord[]) => nudgeEnd(ws, 1, 1), [2, 3.05]],
  ])("%s shifts by 0.05 s", (_l, op, expected) => {
    expect(times(op(words()), 1)).toEqual(expected);
  });

  it("keeps a nudged word at or after zero and at least 0.05 s long", () => {
    const short: TimedWord[] = [{ text: "a", start: 0.02, end: 0.06 }];
    expect(times(nudgeStart(short, 0, -1), 0)).toEqual([0, 0.05]);
    expect(times(nudgeEnd(short, 0, -1), 0)).toEqual([0.02, 0.07]);
    let w: TimedWord[] = [{ text: "b", start: 0.1, end: 0.3 }];
    for (let i = 0; i < 3; i++) w = nudgeEnd(w, 0, 1);
    expect(w[0].end).toBe(0.45); // no float drift
  });

  it('adds "New" at the playhead for half a second, in start order', () => {
    const ws = addWordAt(words(), 1.7777);
    expect(ws.map((w) => w.text)).toEqual(["one", "New", "two"]);
    expect(ws[1]).toEqual({ text: "New", start: 1.78, end: 2.28 });
  });

  it("deletes one word and renames with trimmed text, a blank keeping the old", () => {
    expect(deleteWord(words(), 0).map((w) => w.text)).toEqual(["two"]);
    expect(setWordText(words(), 1, "  deux ")[1].text).toBe("deux");
    expect(setWordText(words(), 1, "   ")[1].text).toBe("two");
  });
});

describe("peaks", () => {
  it("holds the largest absolute sample of each hundredth of a second", () => {
    // 0.03 s at 1000 samples per second: 3 bins of 10 samples.
    const samples = new Float32Array(30);
    samples[4] = -0.9;
    samples[5] = 0.5;
    samples[19] = 0.25;
    samples[29] = -0.125;
    expect(Array.from(computePeaks(samples, 0.03))).toEqual([Math.fround(0.9), 0.25, 0.125]);
  });

  it("rounds the bin count up and the bin size down", () => {
    // 0.025 s → 3 bins; 25 samples → 8 per bin; sample 24 lies beyond the last bin.
    const samples = new Float32Array(25);
    samples[23] = 0.5;
    samples[24] = 1;
    expect(Array.from(computePeaks(samples, 0.025))).toEqual([0, 0, 0.5]);
    expect(computePeaks(samples, 0)).toHaveLength(0);
  });
});

describe("timeline", () => {
  it("gives every word a box of at least 28 px", () => {
    expect(wordBox({ text: "a", start: 2, end: 2.1 }, 120)).toEqual({ left: 240, width: 28 });
    expect(wordBox({ text: "a", start: 2, end: 3 }, 120).width).toBe(120);
  });

  it("marks each second, every fifth one major and labelled; 10 marks without a duration", () => {
    const marks = rulerMarks(61.2);
    expect(marks).toHaveLength(62);
    expect(marks.filter((m) => m.major).map((m) => m.label)).toEqual([
      "0:00",
      "0:05",
      "0:10",
      "0:15",
      "0:20",
      "0:25",
      "0:30",
      "0:35",
      "0:40",
      "0:45",
      "0:50",
      "0:55",
      "1:00",
    ]);
    expect(rulerMarks(0)).toHaveLength(10);
  });

  it("writes the clock with padded seconds", () => {
    expect([preciseText(65.237, 2), preciseText(3.04, 1), preciseText(59.999, 2)]).toEqual([
      "1:05.24",
      "0:03.0",
      "1:00.00",
    ]);
  });

  it("clamps seeks and zoom", () => {
    expect([clampSeek(-1, 30), clampSeek(31, 30), clampSeek(12345, 0)]).toEqual([0, 30, 9999]);
    expect([stepZoom(120, 1), stepZoom(300, 1), stepZoom(50, -1), stepZoom(60, -1)]).toEqual([145, 300, 50, 50]);
  });

  it("follows the playhead only near the edges", () => {
    const width = 900;
    expect(followScroll(500, 0, width)).toBeNull();
    expect(followScroll(800, 0, width)).toBe(500); // within 120 px of the right edge
    expect(followScroll(1070, 1000, width)).toBe(770); // within 80 px of the left edge
    expect(followScroll(100, 0, width)).toBeNull();
    expect(followScroll(50, 0, width)).toBe(0);
  });

  it("takes Space and the arrows unless a word or a field has the keys", () => {
    expect([
      keyAction(" ", false, "DIV"),
      keyAction("ArrowLeft", false, null),
      keyAction("ArrowRight", false, "BUTTON"),
    ]).toEqual(["toggle", "back", "forward"]);
    expect([
      keyAction(" ", true, "DIV"),
      keyAction(" ", false, "input"),
      keyAction("ArrowLeft", false, "SELECT"),
      keyAction("a", false, null),
    ]).toEqual([null, null, null, null]);
  });
});
