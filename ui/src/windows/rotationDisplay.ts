// The rotation display's model: its rows, the density and the grid that packs the queue onto
// the bar TV, its preferences, the ticker and the zoom keys. Plain functions of the line view.
import type { LineView, LineViewSlot } from "../services/core";
import { readPref } from "../services/prefs/storage";

export const SCALE_KEY = "orvella-rotation-display-scale";
export const TICKER_MESSAGES_KEY = "orvella-rotation-ticker-messages";
export const TICKER_SECS_KEY = "orvella-rotation-ticker-secs";

export interface DisplayRow {
  label: string;
  song: string;
  isGroup: boolean;
  members: string[];
  account_ids: (string | null)[];
  blockers?: string[];
}

export function displayRow(s: LineViewSlot): DisplayRow {
  const song = s.song_title
    ? s.song_artist
      ? `${s.song_title} — ${s.song_artist}`
      : s.song_title
    : (s.song_label ?? "");
  return {
    label: s.band_name ?? s.names.join(" + "),
    song,
    isGroup: s.kind === "group" || s.names.length > 1,
    members: s.names,
    account_ids: s.account_ids ?? [],
  };
}

export interface DisplayRows {
  inProgress: boolean;
  featured: DisplayRow | null;
  onDeck: DisplayRow | null;
  queue: DisplayRow[];
  upcomingCount: number;
  waiting: DisplayRow[];
  // The number on the first queue card.
  firstNumber: number;
  singerCount: number;
}

const EMPTY: DisplayRows = {
  inProgress: false,
  featured: null,
  onDeck: null,
  queue: [],
  upcomingCount: 0,
  waiting: [],
  firstNumber: 2,
  singerCount: 0,
};

export function displayRows(view: LineView | null): DisplayRows {
  if (!view) return EMPTY;
  const turn = view.in_progress;
  const first = view.slots[0] ?? null;
  const current = first && first.is_current ? first : null;
  const firstAvailable = !!first && !first.paused && !first.flagged_no_show;
  let featured: DisplayRow | null = null;
  if (turn) {
    featured = {
      label: turn.singer_names.join(" + "),
      song: turn.song_artist ? `${turn.song_title} — ${turn.song_artist}` : turn.song_title,
      isGroup: turn.singer_names.length > 1,
      members: current ? current.names : turn.singer_names,
      account_ids: current ? (current.account_ids ?? []) : [],
    };
  } else if (first && firstAvailable) {
    featured = displayRow(first);
  }
  const firstFeatured = turn ? !!current : firstAvailable;
  const upcoming = (firstFeatured ? view.slots.slice(1) : view.slots).map(displayRow);
  const waiting = view.pause_queue
    .filter((s) => !s.paused && s.waiting_on.length > 0)
    .map((s) => ({ ...displayRow(s), blockers: s.waiting_on }));
  return {
    inProgress: !!turn,
    featured,
    onDeck: upcoming[0] ?? null,
    queue: upcoming.slice(1),
    upcomingCount: upcoming.length,
    waiting,
    firstNumber: featured ? 3 : 2,
    singerCount: view.slots.length,
  };
}

export type Density = "roomy" | "medium" | "compact";
export const CARD_HEIGHT: Record<Density, number> = { roomy: 84, medium: 64, compact: 50 };
export const CARD_GAP = 12;

export function itemCount(rows: DisplayRows): number {
  return (rows.featured ? 1 : 0) + rows.upcomingCount + (rows.waiting.length > 0 ? 2 : 0);
}

export function density(items: number): Density {
  if (items <= 9) return "roomy";
  if (items <= 18) return "medium";
  return "compact";
}

export interface Grid {
  rowsPerColumn: number;
  columns: number;
  shown: number;
}

// How many queue cards fit: as many rows per column as the area holds, up to three columns,
// filled column by column; the rest are not shown.
export function queueGrid(queueRows: number, areaHeight: number, d: Density): Grid {
  const card = CARD_HEIGHT[d];
  const rowsPerColumn = Math.max(1, Math.floor((areaHeight + CARD_GAP) / (card + CARD_GAP)));
  const columns = Math.min(3, Math.max(1, Math.ceil(queueRows / rowsPerColumn)));
  return { rowsPerColumn, columns, shown: Math.min(queueRows, rowsPerColumn * columns) };
}

// ---- preferences ----

export function readDisplayScale(): number {
  const raw = readPref(SCALE_KEY);
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  if (!Number.isFinite(n)) return 1;
  return Math.min(3, Math.max(0.5, n));
}

export function parseTickerMessages(text: string | null): string[] {
  if (!text) return [];
  return text
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter((l) => l.length > 0);
}

// A whole number of seconds from 3 to 120; anything else is 8.
export function parseTickerSecs(text: string | null): number {
  if (text === null || !/^\s*\d+\s*$/.test(text)) return 8;
  const n = Number(text);
  return n >= 3 && n <= 120 ? n : 8;
}

// ---- zoom keys ----

export type ZoomKey = "in" | "out" | "reset";

export function zoomKey(e: { ctrlKey: boolean; key: string }): ZoomKey | null {
  if (!e.ctrlKey) return null;
  if (e.key === "=" || e.key === "+") return "in";
  if (e.key === "-") return "out";
  if (e.key === "0") return "reset";
  return null;
}

// The next scale and the text stored for it.
export function zoomDisplay(scale: number, key: ZoomKey): { scale: number; stored: string } {
  if (key === "reset") return { scale: 1, stored: "1" };
  const next = Math.min(3, Math.max(0.5, Math.round((scale + (key === "in" ? 0.1 : -0.1)) * 100) / 100));
  return { scale: next, stored: String(next) };
}

// ---- ticker ----

// Shows message 0 and, with two or more messages, moves on every `secs`. Answers the stop.
export function startTicker(
  count: number,
  secs: number,
  show: (index: number) => void,
  timers: { setInterval(fn: () => void, ms: number): unknown; clearInterval(h: unknown): void },
): () => void {
  let index = 0;
  show(0);
  if (count < 2) return () => undefined;
  const handle = timers.setInterval(() => {
    index = (index + 1) % count;
    show(index);
  }, secs * 1000);
  return () => timers.clearInterval(handle);
}
