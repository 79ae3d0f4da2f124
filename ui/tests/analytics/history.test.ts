// The history section's rules: report file names, the night bars, the history line, the
// most-sung grouping and order, and the saved favourites' texts and filter.
import { describe, expect, it } from "vitest";
import {
  type HistoryLogRow,
  type NightSummary,
  barTarget,
  emptyLogText,
  filterFavorites,
  filterSung,
  historyLine,
  historyTitle,
  longDate,
  mostSung,
  nightBars,
  noFavoritesText,
  parseLocal,
  readDetail,
  readFavorites,
  reportFileName,
} from "../../src/analytics/history";

describe("the venue report's file name", () => {
  it.each([
    [null, "", "csv", "orvella-report-all-gigs-all-nights.csv"],
    [null, "2026-12-11", "html", "orvella-report-all-gigs-2026-12-11.html"],
    ["Friday at Joe's & Co", "2026-12-11", "csv", "orvella-report-friday-at-joe-s-co-2026-12-11.csv"],
    ["Late_Show-2", "", "html", "orvella-report-late_show-2-all-nights.html"],
    ["../Rock: Night", "", "csv", "orvella-report--rock-night-all-nights.csv"],
    ["Café Ölé", "", "csv", "orvella-report-café-ölé-all-nights.csv"],
  ] as const)("label %j, night %j, %s → %s", (label, night, kind, name) =>
    expect(reportFileName(label, night, kind)).toBe(name),
  );
});

const nights = (n: number, perf: (day: number) => number = (day) => day): NightSummary[] =>
  // Newest first, as the core lists them: day n down to day 1 of a month of 31 days.
  Array.from({ length: n }, (_, i) => ({
    date: `2026-01-${String(n - i).padStart(2, "0")}`,
    performances: perf(n - i),
    singers: 2,
  }));

describe("the night bars", () => {
  it("hide with a single night, and show the newest 30 oldest first beside the busiest", () => {
    expect(nightBars(nights(1), "")).toEqual([]);
    const bars = nightBars(nights(31), "2026-01-20");
    expect(bars).toHaveLength(30);
    expect(bars[0]!.date).toBe("2026-01-02");
    expect(bars[29]).toMatchObject({
      date: "2026-01-31",
      share: 1,
      performances: 31,
      label: "Jan 31",
      selected: false,
    });
    expect(bars[14]!.share).toBeCloseTo(16 / 31);
    expect(bars.filter((b) => b.selected).map((b) => b.date)).toEqual(["2026-01-20"]);
    expect(bars[0]!.tooltip).toBe("2026-01-02: 2 performances, 2 singers — click to view");
  });

  it("keep empty nights at zero width and toggle back to all time on the selected night", () => {
    expect(
      nightBars(
        nights(2, () => 0),
        "",
      ).map((b) => b.share),
    ).toEqual([0, 0]);
    expect(barTarget("2026-01-05", "")).toBe("2026-01-05");
    expect(barTarget("2026-01-05", "2026-01-03")).toBe("2026-01-05");
    expect(barTarget("2026-01-05", "2026-01-05")).toBe("");
  });
});

describe("the history panel's texts", () => {
  const d = readDetail({ performances: 12345, singers: 1200, songs: 3, all_nights: nights(3) });

  it("counts nights only for all time, with digit grouping", () => {
    expect(historyLine(d, "")).toBe("12,345 performances · 1,200 singers · 3 distinct songs · 3 nights");
    expect(historyLine(d, "2026-01-02")).toBe("12,345 performances · 1,200 singers · 3 distinct songs ");
    expect(emptyLogText("")).toBe("Nothing logged yet.");
    expect(emptyLogText("2026-01-02")).toBe("Nothing logged that night.");
  });

  it("reads a date as the local calendar day and leaves other text unchanged", () => {
    expect(historyTitle("")).toBe("All time (combined)");
    expect(historyTitle("2026-12-15")).toBe("Tue, Dec 15, 2026");
    expect(longDate("last week")).toBe("last week");
    expect(longDate("2026-02-30")).toBe("2026-02-30");
    expect(parseLocal("2026-12-15 21:05:09")?.getHours()).toBe(21);
  });

  it("turns a partial answer into empty lists", () => {
    expect(readDetail({ date: "2026-01-01", performances: "x" })).toMatchObject({
      date: "2026-01-01",
      performances: 0,
      top_songs: [],
      all_nights: [],
      log: [],
    });
  });
});

const row = (singer: string, artist: string, title: string, sung_at: string): HistoryLogRow => ({
  singer,
  artist,
  title,
  sung_at,
  source: "live",
});

describe("the most-sung list", () => {
  const log = [
    row("Ann", "Toto", "Africa", "2026-01-03 21:00:00"),
    row("Bob", "ABBA", "Waterloo", "2026-01-01 20:00:00"),
    row(" ann ", "TOTO", "africa ", "2026-01-05 22:30:00"),
    row("Bob", "ABBA", "Waterloo", "2026-01-04 20:00:00"),
    row("Cy", "Queen", "Bohemian Rhapsody", "2026-01-06 23:00:00"),
    row("Ann", "Queen", "Africa", "2026-01-02 21:00:00"),
  ];

  it("groups by trimmed, case-folded singer, artist and title, most sung then latest first", () => {
    expect(mostSung(log)).toEqual([
      { singer: "Ann", artist: "Toto", title: "Africa", count: 2, last: "2026-01-05 22:30:00" },
      { singer: "Bob", artist: "ABBA", title: "Waterloo", count: 2, last: "2026-01-04 20:00:00" },
      { singer: "Cy", artist: "Queen", title: "Bohemian Rhapsody", count: 1, last: "2026-01-06 23:00:00" },
      { singer: "Ann", artist: "Queen", title: "Africa", count: 1, last: "2026-01-02 21:00:00" },
    ]);
  });

  it("filters on singer, title or artist without regard to case, and shows at most 100", () => {
    const groups = mostSung(log);
    expect(filterSung(groups, "QUEEN").map((g) => g.singer)).toEqual(["Cy", "Ann"]);
    expect(filterSung(groups, "water").map((g) => g.title)).toEqual(["Waterloo"]);
    expect(filterSung(groups, "cy").map((g) => g.title)).toEqual(["Bohemian Rhapsody"]);
    const many = Array.from({ length: 150 }, (_, i) => row(`S${i}`, "A", "T", "2026-01-01 20:00:00"));
    expect(filterSung(mostSung(many), "")).toHaveLength(100);
  });
});

describe("the saved favourites", () => {
  it("words the empty list with and without singers", () => {
    expect(noFavoritesText(0)).toBe(
      "No saved favorites yet. Singers with an account can ⭐ songs from the singer app.",
    );
    expect(noFavoritesText(4)).toBe(
      "No saved favorites yet — none of the 4 singers who've been to your shows have starred a song in your library. Singers with an account can ⭐ songs from the singer app.",
    );
  });

  it("reads each song's fields and filters on title, artist and any singer", () => {
    const f = readFavorites({
      singer_count: 3,
      songs: [
        { song_id: 7, title: "Africa", artist: "Toto", count: 2, singers: ["Ann", "Bob"] },
        { title: "Waterloo", artist: "ABBA", count: "many", singers: "Cy" },
      ],
    });
    expect(f.songs[0]).toEqual({ song_id: "7", title: "Africa", artist: "Toto", count: 2, singers: ["Ann", "Bob"] });
    expect(f.songs[1]).toMatchObject({ count: 0, singers: [] });
    expect(filterFavorites(f.songs, "BOB").map((s) => s.title)).toEqual(["Africa"]);
    expect(filterFavorites(f.songs, "abba").map((s) => s.title)).toEqual(["Waterloo"]);
    expect(filterFavorites(f.songs, "  ")).toHaveLength(2);
  });
});
