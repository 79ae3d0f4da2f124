// Tonight's analytics exports, byte for byte: the CSV, the scoped CSV, the JSON and the
// printable report's text and page.
import { describe, expect, it } from "vitest";
import {
  type ShowAnalytics,
  csvField,
  reportPage,
  reportText,
  scopedCsv,
  showCsv,
  showJson,
  staffingAdvice,
  waitText,
} from "../../src/analytics/exports";

const night = (): ShowAnalytics => ({
  generated_at: "2026-12-15T23:40:00",
  summary: {
    total_singers: 7,
    active_singers: 5,
    paused_singers: 2,
    songs_completed: 3,
    queued_requests: 4,
    total_requests: 9,
    completion_rate: 0.333,
    average_wait_secs: 420,
    peak_hour: "21:00",
    solo_songs_completed: 2,
    group_songs_completed: 1,
    total_applause: 17,
  },
  top_singers: [],
  top_songs: [],
  hourly: [
    { hour_label: "22:00", performances: 1 },
    { hour_label: "21:00", performances: 2 },
  ],
  performances: [
    {
      performed_at: "2026-12-15T22:05:00",
      singer_names: ["Zoe"],
      song_title: "Africa",
      song_artist: "Toto",
      is_group: false,
      applause: 3,
    },
    {
      performed_at: "2026-12-15T21:10:00",
      singer_names: ["Ann", "Bob"],
      song_title: 'Say "Hi", Again',
      song_artist: "Duo & Co",
      is_group: true,
      applause: 9,
    },
    {
      performed_at: "2026-12-15T21:10:00",
      singer_names: ["Ann"],
      song_title: "Line\nBreak",
      song_artist: "",
      is_group: false,
      applause: 5,
    },
  ],
});

const empty = (): ShowAnalytics => ({
  ...night(),
  summary: { ...night().summary, peak_hour: null, average_wait_secs: null, songs_completed: 0 },
  hourly: [],
  performances: [],
});

describe("the clipboard exports", () => {
  it.each([
    ["plain", "plain"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["", ""],
  ])("quotes %j as %j", (v, out) => expect(csvField(v)).toBe(out));

  it("copies the performances in the order received", () => {
    expect(showCsv(night())).toBe(
      [
        "performed_at,singers,title,artist,is_group,applause",
        "2026-12-15T22:05:00,Zoe,Africa,Toto,no,3",
        '2026-12-15T21:10:00,Ann + Bob,"Say ""Hi"", Again",Duo & Co,yes,9',
        '2026-12-15T21:10:00,Ann,"Line\nBreak",,no,5',
      ].join("\n"),
    );
  });

  it("copies the scoped CSV with sorted hours and performances", () => {
    expect(scopedCsv(night(), "Friday at Joe's", "gig-1")).toBe(
      [
        "report_scope,date,2026-12-15",
        "report_scope,gig,Friday at Joe's",
        "metric,value",
        "total_singers,7",
        "completed_songs,3",
        "average_wait_seconds,420",
        "peak_hour,21:00",
        "",
        "hour,completed_songs",
        "21:00,2",
        "22:00,1",
        "",
        "performed_at,singers,title,artist,is_group,applause",
        '2026-12-15T21:10:00,Ann,"Line\nBreak",,no,5',
        '2026-12-15T21:10:00,Ann + Bob,"Say ""Hi"", Again",Duo & Co,yes,9',
        "2026-12-15T22:05:00,Zoe,Africa,Toto,no,3",
      ].join("\n"),
    );
  });

  it("falls back to the day of generated_at and the gig id or none before any song", () => {
    const text = scopedCsv(empty(), "", "gig-7").split("\n");
    expect(text.slice(0, 7)).toEqual([
      "report_scope,date,2026-12-15",
      "report_scope,gig,gig-7",
      "metric,value",
      "total_singers,7",
      "completed_songs,0",
      "average_wait_seconds,",
      "peak_hour,",
    ]);
    expect(
      scopedCsv({ ...empty(), generated_at: "" }, "", "")
        .split("\n")
        .slice(0, 2),
    ).toEqual(["report_scope,date,Unspecified", "report_scope,gig,No gig selected"]);
    expect(showCsv(empty())).toBe("performed_at,singers,title,artist,is_group,applause");
  });

  it("copies the JSON indented by two blanks", () => {
    const a = night();
    expect(showJson(a)).toBe(JSON.stringify(a, null, 2));
    expect(showJson(a).split("\n")[1]).toBe('  "generated_at": "2026-12-15T23:40:00",');
  });
});

describe("the printable report", () => {
  it.each([
    [null, "—"],
    [42, "42s"],
    [59, "59s"],
    [60, "1m"],
    [150, "3m"],
  ])("words a wait of %j as %j", (secs, text) => expect(waitText(secs)).toBe(text));

  it("writes the text report with the staffing read", () => {
    expect(reportText(night(), "Friday <Late> & Loud", "")).toBe(
      [
        "Venue analytics report",
        "Date: 2026-12-15",
        "Gig: Friday <Late> & Loud",
        "",
        "Total singers: 7",
        "Completed songs: 3",
        "Average wait: 7m",
        "Peak hour: 21:00",
        "",
        "Hourly activity",
        "21:00 — 2 completed",
        "22:00 — 1 completed",
        "",
        "Staffing: Peak activity was 2 completed songs at 21:00; keep the host station covered through that hour.",
      ].join("\n"),
    );
  });

  it("gives the standard-coverage advice without activity, and the singular for one song", () => {
    const text = reportText(empty(), "", "").split("\n");
    expect(text.slice(6, 11)).toEqual([
      "Average wait: —",
      "Peak hour: —",
      "",
      "Hourly activity",
      "No completed-song activity",
    ]);
    expect(text[12]).toBe("Staffing: No completed-song activity is recorded yet; schedule standard host coverage.");
    const zero = { ...night(), hourly: [{ hour_label: "21:00", performances: 0 }] };
    expect(staffingAdvice(zero)).toBe("No completed-song activity is recorded yet; schedule standard host coverage.");
    const one = { ...night(), hourly: [{ hour_label: "21:00", performances: 1 }] };
    expect(staffingAdvice(one)).toBe(
      "Peak activity was 1 completed song at 21:00; keep the host station covered through that hour.",
    );
  });

  it("escapes the report's markup characters in the page", () => {
    expect(reportPage("Gig: <b>Rock</b> & Roll")).toBe(
      '<!doctype html><html><head><meta charset="utf-8"><title>Venue analytics report</title><style>body{font:14px/1.5 system-ui,sans-serif;margin:2rem;color:#111}pre{white-space:pre-wrap;font:inherit} @media print{body{margin:0.6in}}</style></head><body><pre>Gig: &lt;b&gt;Rock&lt;/b&gt; &amp; Roll</pre></body></html>',
    );
  });
});
