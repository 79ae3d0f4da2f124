// The stem tab's pure rules: the file-name split, elapsed times, status words and the lyrics
// re-mapping onto the transcribed timings.
import { describe, expect, it } from "vitest";
import { typedPaths } from "../../src/stems/picker";
import { nbCode } from "../../src/studio/job";
import {
  displayName,
  elapsedSeconds,
  formatElapsed,
  queueHeadline,
  remapWords,
  splitFileName,
  statusText,
} from "../../src/stems/texts";
import { track } from "./rig";

describe("splitting a picked file's name", () => {
  it.each([
    ["/music/Queen - Bohemian Rhapsody.mp3", "Queen", "Bohemian Rhapsody"],
    ["C:\\Music\\  Toto  -  Africa  .wav", "Toto", "Africa"],
    ["/m/Guns N' Roses - Sweet Child - Live.flac", "Guns N' Roses", "Sweet Child - Live"],
    ["/m/ - Intro Jam.mp3", "", "- Intro Jam"],
    ["/m/AC-DC.ogg", "", "AC-DC"],
    ["/m/Mr. Big - To Be With You.m4a", "Mr. Big", "To Be With You"],
    ["/m/no extension", "", "no extension"],
  ])("%s", (path, artist, title) => {
    expect(splitFileName(path)).toEqual({ artist, title });
  });
});

describe("elapsed times", () => {
  const history = (...entries: [number | string, string][]) => JSON.stringify(entries.map(([t, s]) => ({ t, s })));
  it.each([
    [
      "first to last history entry once terminal",
      { history: history([1000, "queued"], [1000 + 3723.9, "done"]) },
      "1h 2m",
    ],
    ["a failed job counts too", { history: history([50, "queued"], [50 + 125, "failed"]) }, "2m 5s"],
    [
      "ISO times in the history",
      { history: history(["2026-01-01T10:00:00Z", "queued"], ["2026-01-01T10:00:59.9Z", "canceled"]) },
      "59s",
    ],
    [
      "creation to update without history",
      { created_at: "2026-01-01 10:00:00", updated_at: "2026-01-01 10:01:30" },
      "1m 30s",
    ],
    [
      "unreadable history falls back to the dates",
      { history: "not json", created_at: "2026-01-01T10:00:00Z", updated_at: "2026-01-01T10:00:07Z" },
      "7s",
    ],
  ])("%s", (_, over, text) => {
    const took = elapsedSeconds(track("j", "done", over));
    expect(took).not.toBeNull();
    expect(formatElapsed(took!)).toBe(text);
  });
  it.each([
    [
      "the last entry is not terminal",
      {
        history: history([1, "queued"], [90, "rendering"]),
        created_at: "2026-01-01T10:00:00Z",
        updated_at: "2026-01-01T11:00:00Z",
      },
    ],
    ["no update time", { created_at: "2026-01-01T10:00:00Z", updated_at: null }],
    ["time runs backwards", { history: history([500, "queued"], [100, "done"]) }],
    ["unreadable times", { history: history(["soon", "queued"], ["later", "done"]) }],
  ])("none when %s", (_, over) => {
    expect(elapsedSeconds(track("j", "done", over))).toBeNull();
  });
});

describe("the status cell", () => {
  const took = {
    history: JSON.stringify(
      [
        { t: 0, s: "queued" },
        { t: 95, s: "done" },
      ].map((e) => ({ ...e, t: e.t + 1e9 })),
    ),
  };
  it.each([
    [track("a", "done", took), "library", "✓ In your library · 1m 35s"],
    [track("a", "done", took), "pending", "Ready — review · 1m 35s · downloaded for review"],
    [track("a", "done"), undefined, "Ready — review"],
    [track("a", "awaiting_review"), undefined, "ready to review"],
    [track("a", "separating", took), undefined, "separating"],
  ] as const)("%#", (t, local, text) => {
    expect(statusText(t, local)).toBe(text);
  });

  it("names a renamed track by its code and keeps the service's name beside it", () => {
    expect(
      displayName(track("a", "done", { filename: "take3.wav" }), { seq: 7, artist: "Adele", title: "Hello" }),
    ).toEqual({ name: "NB-0007 - Adele - Hello", was: "take3.wav" });
    expect(displayName(track("a", "done", { filename: "take3.wav" }), undefined)).toEqual({
      name: "take3.wav",
      was: null,
    });
  });

  it.each([
    [7, "NB-0007"],
    [12345, "NB-12345"],
    [" 42 ", "NB-0042"],
    ["A7", "NB-A7"],
  ])("codes track number %j as %s", (n, code) => {
    expect(nbCode(n)).toBe(code);
  });

  it("counts the upload queue", () => {
    expect(queueHeadline({ items: [{ id: "1", path: "/a.mp3" }], uploading: null, lastError: null })).toBe(
      "⏳ 1 song waiting to upload — this continues in the background.",
    );
    expect(
      queueHeadline({
        items: [
          { id: "1", path: "/a" },
          { id: "2", path: "/b" },
        ],
        uploading: "1",
        lastError: null,
      }),
    ).toBe("⏳ 2 songs waiting to upload — this continues in the background (uploading now).");
  });
});

describe("re-mapping edited lyrics onto the timings", () => {
  const original = [
    { word: "hello", start: 1, end: 1.5 },
    { word: "darkness", start: 2, end: 2.5 },
    { word: "my", start: 3, end: 3.2 },
    { word: "friend", start: 4, end: 4.8 },
  ];
  const timings = (words: { start: number; end: number }[] | null) => words?.map((w) => [w.start, w.end]);

  it("keeps every timing in place when the count stays", () => {
    const words = remapWords("  Hello   darkness\nmy  old ", original);
    expect(words).toEqual([
      { word: "Hello", start: 1, end: 1.5 },
      { word: "darkness", start: 2, end: 2.5 },
      { word: "my", start: 3, end: 3.2 },
      { word: "old", start: 4, end: 4.8 },
    ]);
  });

  it("spreads a different count over the originals by position", () => {
    // 6 new over 4 old: ⌊i·4/6⌋ = 0 0 1 2 2 3
    expect(timings(remapWords("a b c d e f", original))).toEqual([
      [1, 1.5],
      [1, 1.5],
      [2, 2.5],
      [3, 3.2],
      [3, 3.2],
      [4, 4.8],
    ]);
    // 2 new over 4 old: ⌊i·4/2⌋ = 0 2
    expect(timings(remapWords("hello friend", original))).toEqual([
      [1, 1.5],
      [3, 3.2],
    ]);
  });

  it("rebuilds nothing when either side has no words", () => {
    expect(remapWords(" \n\t ", original)).toBeNull();
    expect(remapWords("some words", [])).toBeNull();
  });
});

describe("paths typed in the browser console's file prompt", () => {
  it.each([
    ["/m/a.mp3", ["/m/a.mp3"]],
    [" /m/a b.mp3 | /m/c - d.wav |", ["/m/a b.mp3", "/m/c - d.wav"]],
    [" | ", null],
    ["", null],
    [null, null],
  ])("%j", (typed, paths) => {
    expect(typedPaths(typed)).toEqual(paths);
  });
});
