// The permanent history as the analytics tab reads it: the dates and times of nights and log
// rows, the venue report's file names, the night bars, the most-sung list and the texts of the
// singers' saved favourites.
import type { ReportKind } from "../services/core";

export interface NightSummary {
  date: string;
  performances: number;
  singers: number;
}

export interface HistoryLogRow {
  sung_at: string;
  singer: string;
  title: string;
  artist: string;
  source: string;
}

export interface HistoryDetail {
  date: string | null;
  performances: number;
  singers: number;
  songs: number;
  top_songs: { title: string; artist: string; n: number }[];
  top_artists: { name: string; n: number }[];
  top_singers: { name: string; n: number }[];
  all_nights: NightSummary[];
  log: HistoryLogRow[];
}

export interface HistoryGig {
  gig_id: string;
  gig_label: string;
}

export interface FavoriteSong {
  song_id: string;
  title: string;
  artist: string;
  count: number;
  singers: string[];
}

export interface SavedFavorites {
  songs: FavoriteSong[];
  singer_count: number;
}

const text = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const rec = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" ? (v as Record<string, unknown>) : {};

// The core's answer with every field in its type, so a missing list renders as empty.
export function readDetail(v: unknown): HistoryDetail {
  const d = rec(v);
  const named = (x: unknown) => list(x).map((e) => ({ name: text(rec(e).name), n: count(rec(e).n) }));
  return {
    date: typeof d.date === "string" ? d.date : null,
    performances: count(d.performances),
    singers: count(d.singers),
    songs: count(d.songs),
    top_songs: list(d.top_songs).map((e) => ({
      title: text(rec(e).title),
      artist: text(rec(e).artist),
      n: count(rec(e).n),
    })),
    top_artists: named(d.top_artists),
    top_singers: named(d.top_singers),
    all_nights: list(d.all_nights).map((e) => ({
      date: text(rec(e).date),
      performances: count(rec(e).performances),
      singers: count(rec(e).singers),
    })),
    log: list(d.log).map((e) => {
      const r = rec(e);
      return {
        sung_at: text(r.sung_at),
        singer: text(r.singer),
        title: text(r.title),
        artist: text(r.artist),
        source: text(r.source),
      };
    }),
  };
}

export function readGigs(v: unknown): HistoryGig[] {
  return list(v).map((e) => ({ gig_id: text(rec(e).gig_id), gig_label: text(rec(e).gig_label) }));
}

// The cloud's favourites; the client has already made `songs` a list and `singer_count` a number.
export function readFavorites(v: { songs: unknown[]; singer_count: number }): SavedFavorites {
  return {
    singer_count: v.singer_count,
    songs: v.songs.map((e) => {
      const s = rec(e);
      return {
        song_id: text(s.song_id),
        title: text(s.title),
        artist: text(s.artist),
        count: count(s.count),
        singers: list(s.singers).map(text),
      };
    }),
  };
}

// A history date or date-time ("2026-12-15" or "2026-12-15 21:05:00") as local wall-clock time,
// which is how the history stores it; null when it is neither.
export function parseLocal(at: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(at);
  if (!m) return null;
  const d = new Date(+m[1]!, +m[2]! - 1, +m[3]!, +(m[4] ?? 0), +(m[5] ?? 0), +(m[6] ?? 0));
  return Number.isNaN(d.getTime()) || d.getMonth() !== +m[2]! - 1 ? null : d;
}

const shown = (at: string, f: (d: Date) => string) => {
  const d = parseLocal(at);
  return d ? f(d) : at;
};

export const longDate = (date: string) =>
  shown(date, (d) => d.toLocaleDateString([], { weekday: "short", year: "numeric", month: "short", day: "numeric" }));
export const shortDate = (date: string) =>
  shown(date, (d) => d.toLocaleDateString([], { month: "short", day: "numeric" }));
export const clockOf = (at: string) =>
  shown(at, (d) => d.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" }));
export const whenOf = (at: string) =>
  shown(at, (d) =>
    d.toLocaleString([], { year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }),
  );

const grouped = (n: number) => n.toLocaleString();

// ---- venue report ----

export type { ReportKind };

export const REPORT_FILTERS: Record<ReportKind, string> = { csv: "CSV report", html: "Printable report" };

export function gigFilePart(label: string | null): string {
  return label ? label.replace(/[^\p{L}\p{N}_-]+/gu, "-").toLowerCase() : "all-gigs";
}

export function reportFileName(gigLabel: string | null, night: string, kind: ReportKind): string {
  return `orvella-report-${gigFilePart(gigLabel)}-${night || "all-nights"}.${kind}`;
}

export const HTML_EXPORT_TAIL = " — open it in a browser and print to PDF for a venue hand-off.";

export const GIG_SCOPE_NOTE =
  'Gig scoping starts with shows hosted from now on — earlier history rows carry no gig tag, so they appear under "All gigs" only.';

// ---- history panel ----

export const historyTitle = (night: string) => (night ? longDate(night) : "All time (combined)");

export const nightChoice = (n: NightSummary) => `${longDate(n.date)} — ${n.performances} songs`;

export function historyLine(d: HistoryDetail, night: string): string {
  const line = `${grouped(d.performances)} performances · ${grouped(d.singers)} singers · ${grouped(d.songs)} distinct songs `;
  return night ? line : `${line}· ${grouped(d.all_nights.length)} nights`;
}

export const NO_HISTORY = "No performance history yet — run a show, or import histories from other karaoke software.";
export const BAR_NIGHTS = 30;

export interface NightBar {
  date: string;
  label: string;
  // Share of the busiest of the shown nights, 0 to 1.
  share: number;
  performances: number;
  tooltip: string;
  selected: boolean;
}

// The newest 30 nights, oldest first; none when there is only one night to show.
export function nightBars(allNights: NightSummary[], selected: string): NightBar[] {
  const nights = allNights.slice(0, BAR_NIGHTS).reverse();
  if (nights.length < 2) return [];
  const busiest = Math.max(1, ...nights.map((n) => n.performances));
  return nights.map((n) => ({
    date: n.date,
    label: shortDate(n.date),
    share: n.performances / busiest,
    performances: n.performances,
    tooltip: `${n.date}: ${n.performances} performances, ${n.singers} singers — click to view`,
    selected: n.date === selected,
  }));
}

// Clicking a bar selects its night; clicking the selected one goes back to all time.
export const barTarget = (date: string, selected: string) => (date === selected ? "" : date);

export const emptyLogText = (night: string) => `Nothing logged${night ? " that night" : " yet"}.`;

// ---- most sung ----

export interface SungGroup {
  singer: string;
  title: string;
  artist: string;
  count: number;
  last: string;
}

export const MOST_SUNG_LIMIT = 100;

const fold = (s: string) => s.trim().toLowerCase();

// The log grouped by singer, artist and title, most sung first, then the latest sung first.
export function mostSung(log: HistoryLogRow[]): SungGroup[] {
  const groups = new Map<string, SungGroup>();
  for (const r of log) {
    const key = JSON.stringify([fold(r.singer), fold(r.artist), fold(r.title)]);
    const g = groups.get(key);
    if (!g) groups.set(key, { singer: r.singer, title: r.title, artist: r.artist, count: 1, last: r.sung_at });
    else {
      g.count++;
      if (laterThan(r.sung_at, g.last)) g.last = r.sung_at;
    }
  }
  return [...groups.values()].sort(
    (a, b) => b.count - a.count || (laterThan(a.last, b.last) ? -1 : laterThan(b.last, a.last) ? 1 : 0),
  );
}

function laterThan(a: string, b: string): boolean {
  const x = parseLocal(a)?.getTime();
  const y = parseLocal(b)?.getTime();
  if (x !== undefined && y !== undefined) return x > y;
  if (x !== undefined || y !== undefined) return x !== undefined;
  return a > b;
}

const has = (field: string, needle: string) => field.toLowerCase().includes(needle);

export function filterSung(groups: SungGroup[], filter: string): SungGroup[] {
  const f = filter.trim().toLowerCase();
  const kept = f ? groups.filter((g) => has(g.singer, f) || has(g.title, f) || has(g.artist, f)) : groups;
  return kept.slice(0, MOST_SUNG_LIMIT);
}

export const noMatchText = (filter: string) => `No songs matching "${filter}"`;
export const NO_PERFORMANCES = "No performances recorded yet.";

// ---- saved favourites ----

export const SIGN_IN_FOR_FAVORITES = "Sign in to your Orvella account to see singers' saved favorites.";
export const favoritesFailure = (message: string) => `${message}. Saved favorites need an internet connection.`;

export function noFavoritesText(singerCount: number): string {
  const none =
    singerCount > 0
      ? ` — none of the ${singerCount} singers who've been to your shows have starred a song in your library`
      : "";
  return `No saved favorites yet${none}. Singers with an account can ⭐ songs from the singer app.`;
}

export function filterFavorites(songs: FavoriteSong[], filter: string): FavoriteSong[] {
  const f = filter.trim().toLowerCase();
  if (!f) return songs;
  return songs.filter((s) => has(s.title, f) || has(s.artist, f) || s.singers.some((n) => has(n, f)));
}
