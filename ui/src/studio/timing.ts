// The word timing editor's arithmetic: dragging, nudging, adding and deleting words, the peaks
// of the waveform, the timeline's geometry and its time texts. Times are seconds, kept to
// hundredths; a word is never shorter than MIN_WORD.
import type { TimedWord } from "./job";

export const MIN_WORD = 0.05;
export const NUDGE = 0.05;
export const ZOOM_DEFAULT = 120;
export const ZOOM_MIN = 50;
export const ZOOM_MAX = 300;
export const ZOOM_STEP = 25;
export const MIN_BOX_PX = 28;
export const MIN_TIMELINE_PX = 800;
export const BINS_PER_SECOND = 100;
export const UNKNOWN_DURATION_SEEK = 9999;

export const round2 = (t: number): number => Math.round(t * 100) / 100;

export type DragType = "start" | "end" | "move";

export interface Drag {
  type: DragType;
  index: number;
  x0: number;
  start0: number;
  end0: number;
}

export function beginDrag(words: readonly TimedWord[], type: DragType, index: number, x: number): Drag {
  const w = words[index];
  return { type, index, x0: x, start0: w.start, end0: w.end };
}

// The words with the dragged one moved to where the pointer now is.
export function dragTo(words: readonly TimedWord[], drag: Drag, x: number, zoom: number): TimedWord[] {
  const w = words[drag.index];
  if (!w) return words.slice();
  const travel = (x - drag.x0) / zoom;
  let { start, end } = w;
  if (drag.type === "start") {
    // The start stops MIN_WORD before the end however far the pointer goes.
    start = Math.min(round2(Math.max(0, drag.start0 + travel)), Math.max(0, round2(end - MIN_WORD)));
  } else if (drag.type === "end") {
    end = round2(Math.max(start + MIN_WORD, drag.end0 + travel));
  } else {
    start = round2(Math.max(0, drag.start0 + travel));
    end = round2(start + (drag.end0 - drag.start0));
  }
  return replaceAt(words, drag.index, { ...w, start, end });
}

function replaceAt(words: readonly TimedWord[], index: number, word: TimedWord): TimedWord[] {
  const out = words.slice();
  out[index] = word;
  return out;
}

// "Start" −/+: the whole word shifts by one nudge, never before 0 and never shorter than MIN_WORD.
export function nudgeStart(words: readonly TimedWord[], index: number, sign: 1 | -1): TimedWord[] {
  const w = words[index];
  if (!w) return words.slice();
  const start = round2(Math.max(0, w.start + sign * NUDGE));
  const end = round2(Math.max(start + MIN_WORD, w.end + sign * NUDGE));
  return replaceAt(words, index, { ...w, start, end });
}

// "End" −/+: only the end moves.
export function nudgeEnd(words: readonly TimedWord[], index: number, sign: 1 | -1): TimedWord[] {
  const w = words[index];
  if (!w) return words.slice();
  const end = sign < 0 ? round2(Math.max(w.start + MIN_WORD, w.end - NUDGE)) : round2(w.end + NUDGE);
  return replaceAt(words, index, { ...w, end });
}

export function addWordAt(words: readonly TimedWord[], playhead: number): TimedWord[] {
  const added = { text: "New", start: round2(playhead), end: round2(playhead + 0.5) };
  return [...words, added].sort((a, b) => a.start - b.start);
}

export function deleteWord(words: readonly TimedWord[], index: number): TimedWord[] {
  return words.filter((_, i) => i !== index);
}

// A blank text keeps the word's old one.
export function setWordText(words: readonly TimedWord[], index: number, text: string): TimedWord[] {
  const w = words[index];
  const trimmed = text.trim();
  if (!w || !trimmed) return words.slice();
  return replaceAt(words, index, { ...w, text: trimmed });
}

// 100 bins per second of audio, each the largest absolute sample of its share of the channel.
export function computePeaks(samples: ArrayLike<number>, duration: number): Float32Array {
  const bins = duration > 0 && Number.isFinite(duration) ? Math.ceil(duration * BINS_PER_SECOND) : 0;
  const peaks = new Float32Array(bins);
  if (bins === 0) return peaks;
  const per = Math.floor(samples.length / bins);
  for (let b = 0; b < bins; b++) {
    let max = 0;
    const from = b * per;
    for (let i = from; i < from + per; i++) {
      const v = Math.abs(samples[i]);
      if (v > max) max = v;
    }
    peaks[b] = max;
  }
  return peaks;
}

// The peak of the bin under time t; zero outside the audio.
export function peakAt(peaks: ArrayLike<number>, t: number): number {
  const i = Math.floor(t * BINS_PER_SECOND);
  return i >= 0 && i < peaks.length ? peaks[i] : 0;
}

export const timelineWidth = (duration: number, zoom: number): number =>
  Math.max(MIN_TIMELINE_PX, (duration > 0 ? duration : 0) * zoom);

export const wordBox = (w: TimedWord, zoom: number): { left: number; width: number } => ({
  left: w.start * zoom,
  width: Math.max(MIN_BOX_PX, (w.end - w.start) * zoom),
});

export const isUnder = (w: TimedWord, t: number): boolean => t >= w.start && t <= w.end;

export interface RulerMark {
  second: number;
  major: boolean;
  label: string | null;
}

export function rulerMarks(duration: number): RulerMark[] {
  const count = duration > 0 && Number.isFinite(duration) ? Math.ceil(duration) : 10;
  const marks: RulerMark[] = [];
  for (let s = 0; s < count; s++) {
    const major = s % 5 === 0;
    marks.push({ second: s, major, label: major ? clockText(s) : null });
  }
  return marks;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

// "{m}:{ss}"
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

// "{m}:{ss.ss}" (or one decimal): the seconds part zero-padded to two whole digits.
export function preciseText(seconds: number, decimals: 1 | 2): string {
  const t = Math.max(0, seconds);
  const scale = 10 ** decimals;
  const total = Math.round(t * scale) / scale;
  const m = Math.floor(total / 60);
  const rest = (total - m * 60).toFixed(decimals);
  return `${m}:${rest.padStart(decimals + 3, "0")}`;
}

export const clampSeek = (t: number, duration: number): number =>
  Math.min(Math.max(0, t), duration > 0 ? duration : UNKNOWN_DURATION_SEEK);

export const stepZoom = (zoom: number, sign: 1 | -1): number =>
  Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom + sign * ZOOM_STEP));

// Where "Follow" scrolls the timeline for playhead x, or null to stay: the playhead is kept
// away from the edges (80 px on the left, 120 px on the right) and put a third in.
export function followScroll(x: number, scrollLeft: number, width: number): number | null {
  const rel = x - scrollLeft;
  if (rel >= 80 && rel <= width - 120) return null;
  return Math.max(0, x - width / 3);
}

export type KeyAction = "toggle" | "back" | "forward";

// The editor's keys, unless a word is being edited or the focus is in a field.
export function keyAction(key: string, editing: boolean, focusTag: string | null | undefined): KeyAction | null {
  if (editing) return null;
  const tag = (focusTag ?? "").toUpperCase();
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return null;
  if (key === " " || key === "Spacebar") return "toggle";
  if (key === "ArrowLeft") return "back";
  if (key === "ArrowRight") return "forward";
  return null;
}
