// The stem tab's words and small rules: statuses and their fixed progress, elapsed times, display
// names, the file-name split of a picked song, and the re-mapping of edited lyrics onto the
// transcribed word timings.
import type { LocalState, ReviewWord, Track, TrackName } from "../services/core";
import { nbCode } from "../studio/job";

export type { LocalState, ReviewWord, Track, TrackName, TrackStatus } from "../services/core";

// The fixed share of the bar for each status still on its way through the service.
export const PROGRESS: Record<string, number> = { queued: 12, separating: 45, transcribing: 75, rendering: 92 };
const TERMINAL = new Set(["done", "failed", "purged", "canceled"]);

export function inProgress(status: string): boolean {
  return status in PROGRESS;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// The last part of a path, either separator.
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

// A picked file's artist and title from its name: split at the first " - " that comes after the
// first character, else the whole name is the title.
export function splitFileName(path: string): { artist: string; title: string } {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const at = stem.indexOf(" - ");
  if (at >= 1) return { artist: stem.slice(0, at).trim(), title: stem.slice(at + 3).trim() };
  return { artist: "", title: stem.trim() };
}

// The track's name as the host reads it, with the service's file name under it when the track
// was renamed here.
export function displayName(track: Track, name: TrackName | undefined): { name: string; was: string | null } {
  const filename = track.filename ?? "";
  if (!name) return { name: filename, was: null };
  return { name: `${nbCode(name.seq)} - ${name.artist} - ${name.title}`, was: filename };
}

// A time as seconds since the epoch: numbers are seconds (milliseconds when that large), texts
// are ISO or SQLite date-times (UTC unless they say otherwise).
export function timeSeconds(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? (v > 1e11 ? v / 1000 : v) : null;
  if (typeof v !== "string" || !v.trim()) return null;
  const text = v.trim();
  if (/^-?\d+(\.\d+)?$/.test(text)) return timeSeconds(Number(text));
  let iso = text.replace(" ", "T");
  if (/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(iso)) iso += "Z";
  const ms = Date.parse(iso);
  return Number.isFinite(ms) ? ms / 1000 : null;
}

function historyOf(track: Track): { t: unknown; s: unknown }[] {
  if (typeof track.history !== "string" || !track.history) return [];
  try {
    const list = JSON.parse(track.history);
    return Array.isArray(list) ? list.filter((e) => e && typeof e === "object") : [];
  } catch {
    return [];
  }
}

// How long the service took: first to last history entry once the last is terminal; without a
// history, creation to the last update. Null when not known.
export function elapsedSeconds(track: Track): number | null {
  const history = historyOf(track);
  let from: number | null;
  let to: number | null;
  if (history.length) {
    const last = history[history.length - 1];
    if (typeof last.s !== "string" || !TERMINAL.has(last.s)) return null;
    from = timeSeconds(history[0].t);
    to = timeSeconds(last.t);
  } else {
    if (track.updated_at === null || track.updated_at === undefined || track.updated_at === "") return null;
    from = timeSeconds(track.created_at);
    to = timeSeconds(track.updated_at);
  }
  if (from === null || to === null) return null;
  const d = to - from;
  return Number.isFinite(d) && d > 0 ? d : null;
}

export function formatElapsed(seconds: number): string {
  const s = Math.floor(seconds);
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${s}s`;
}

// The words of the status cell.
export function statusText(track: Track, local: LocalState | undefined): string {
  if (track.status === "done") {
    let text = local === "library" ? "✓ In your library" : "Ready — review";
    const took = elapsedSeconds(track);
    if (took !== null) text += ` · ${formatElapsed(took)}`;
    if (local === "pending") text += " · downloaded for review";
    return text;
  }
  if (track.status === "awaiting_review") return "ready to review";
  return String(track.status);
}

// The lyrics as one editable text: the words joined by single blanks.
export function lyricsText(words: ReviewWord[]): string {
  return words
    .map((w) => String(w.word ?? ""))
    .join(" ")
    .replace(/\s+/g, " ")
    .trim();
}

// The edited lyrics laid over the original timings. With the same number of words every timing
// keeps its place; otherwise new word i takes the timing of original word
// min(n_old − 1, ⌊i × n_old / n_new⌋). Null when either side has no words.
export function remapWords(text: string, original: ReviewWord[]): ReviewWord[] | null {
  const words = text.split(/\s+/).filter((w) => w.length > 0);
  const nOld = original.length;
  const nNew = words.length;
  if (nOld === 0 || nNew === 0) return null;
  return words.map((word, i) => {
    const from = nNew === nOld ? original[i] : original[Math.min(nOld - 1, Math.floor((i * nOld) / nNew))];
    return { word, start: from.start, end: from.end };
  });
}

export interface QueueItem {
  id: string;
  path: string;
  artist?: string;
  title?: string;
}

export interface UploadQueue {
  items: QueueItem[];
  uploading: string | null;
  lastError: string | null;
}

export const EMPTY_QUEUE: UploadQueue = { items: [], uploading: null, lastError: null };

// The queue as the core sends it, with anything unreadable left out.
export function readQueue(v: unknown): UploadQueue {
  if (!v || typeof v !== "object") return EMPTY_QUEUE;
  const q = v as Record<string, unknown>;
  const items = Array.isArray(q.items)
    ? (q.items.filter((i) => i && typeof i === "object" && typeof (i as QueueItem).id === "string") as QueueItem[])
    : [];
  return {
    items,
    uploading: typeof q.uploading === "string" && q.uploading ? q.uploading : null,
    lastError: typeof q.lastError === "string" && q.lastError ? q.lastError : null,
  };
}

export function queueHeadline(q: UploadQueue): string {
  return `⏳ ${plural(q.items.length, "song")} waiting to upload — this continues in the background${q.uploading ? " (uploading now)" : ""}.`;
}

export function queueItemLabel(item: QueueItem): string {
  return item.artist && item.title ? `${item.artist} — ${item.title}` : baseName(item.path);
}

// A failure that means the key is missing or refused: the page is then not connected.
export function isAuthFailure(text: string): boolean {
  return /HTTP 401|HTTP 403|is not set/i.test(text);
}
