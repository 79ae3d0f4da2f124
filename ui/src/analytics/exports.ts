// Tonight's show analytics as the host takes them away: the CSV and scoped CSV copied to the
// clipboard, the JSON copy, and the text and page of the printable report.
import type { ShowAnalytics, ShowPerformance } from "../services/core";

export type { ShowAnalytics, ShowPerformance, ShowSummary } from "../services/core";

// A CSV field: quoted, with its quotes doubled, when it holds a quote, a comma or a line break.
export function csvField(value: unknown): string {
  const text = value == null ? "" : String(value);
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const row = (cells: unknown[]) => cells.map(csvField).join(",");

const PERFORMANCE_HEADER = ["performed_at", "singers", "title", "artist", "is_group", "applause"];
const performanceRow = (p: ShowPerformance) =>
  row([p.performed_at, p.singer_names.join(" + "), p.song_title, p.song_artist, p.is_group ? "yes" : "no", p.applause]);

export function showCsv(a: ShowAnalytics): string {
  return [row(PERFORMANCE_HEADER), ...a.performances.map(performanceRow)].join("\n");
}

// A wait as the host reads it: "—", "{n}s" below a minute, else whole minutes and "m".
export function waitText(secs: number | null | undefined): string {
  if (secs == null || !Number.isFinite(secs)) return "—";
  return secs < 60 ? `${secs}s` : `${Math.round(secs / 60)}m`;
}

export function scopeDate(a: ShowAnalytics): string {
  const first = a.performances[0]?.performed_at;
  if (first) return first.slice(0, 10);
  if (a.generated_at) return a.generated_at.slice(0, 10);
  return "Unspecified";
}

export const scopeGig = (gigName: string, gigId: string): string => gigName || gigId || "No gig selected";

const byLabel = (a: ShowAnalytics) =>
  [...a.hourly].sort((x, y) => (x.hour_label < y.hour_label ? -1 : x.hour_label > y.hour_label ? 1 : 0));
const cmp = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);

export function scopedCsv(a: ShowAnalytics, gigName: string, gigId: string): string {
  const s = a.summary;
  const lines = [
    row(["report_scope", "date", scopeDate(a)]),
    row(["report_scope", "gig", scopeGig(gigName, gigId)]),
    row(["metric", "value"]),
    row(["total_singers", s.total_singers]),
    row(["completed_songs", s.songs_completed]),
    row(["average_wait_seconds", s.average_wait_secs ?? ""]),
    row(["peak_hour", s.peak_hour ?? ""]),
    "",
    row(["hour", "completed_songs"]),
    ...byLabel(a).map((h) => row([h.hour_label, h.performances])),
    "",
    row(PERFORMANCE_HEADER),
    ...[...a.performances]
      .sort(
        (x, y) =>
          cmp(x.performed_at, y.performed_at) ||
          cmp(x.singer_names.join(" + "), y.singer_names.join(" + ")) ||
          cmp(x.song_title, y.song_title),
      )
      .map(performanceRow),
  ];
  return lines.join("\n");
}

export const showJson = (a: ShowAnalytics): string => JSON.stringify(a, null, 2);

export function staffingAdvice(a: ShowAnalytics): string {
  const peak = a.summary.peak_hour;
  const n = peak ? (a.hourly.find((h) => h.hour_label === peak)?.performances ?? 0) : 0;
  if (!peak || n === 0) return "No completed-song activity is recorded yet; schedule standard host coverage.";
  return `Peak activity was ${n} completed ${n === 1 ? "song" : "songs"} at ${peak}; keep the host station covered through that hour.`;
}

export function reportText(a: ShowAnalytics, gigName: string, gigId: string): string {
  const s = a.summary;
  const hours = byLabel(a);
  return [
    "Venue analytics report",
    `Date: ${scopeDate(a)}`,
    `Gig: ${scopeGig(gigName, gigId)}`,
    "",
    `Total singers: ${s.total_singers}`,
    `Completed songs: ${s.songs_completed}`,
    `Average wait: ${waitText(s.average_wait_secs)}`,
    `Peak hour: ${s.peak_hour ?? "—"}`,
    "",
    "Hourly activity",
    ...(hours.length > 0
      ? hours.map((h) => `${h.hour_label} — ${h.performances} completed`)
      : ["No completed-song activity"]),
    "",
    `Staffing: ${staffingAdvice(a)}`,
  ].join("\n");
}

const escapeHtml = (t: string) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export const REPORT_STYLE =
  "body{font:14px/1.5 system-ui,sans-serif;margin:2rem;color:#111}pre{white-space:pre-wrap;font:inherit} @media print{body{margin:0.6in}}";

// The printable page: the text report in one preformatted block, its markup characters escaped.
export function reportPage(text: string): string {
  return `<!doctype html><html><head><meta charset="utf-8"><title>Venue analytics report</title><style>${REPORT_STYLE}</style></head><body><pre>${escapeHtml(text)}</pre></body></html>`;
}
