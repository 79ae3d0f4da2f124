// The waveform drawings' maths and painting: a whole-track overview split into played and
// unplayed parts, and a zoomed window that scrolls under a fixed playhead with beat lines. The
// column maths are pure functions; the painters take a 2D context.
import { cueColour } from "./stores";
import type { CuePoint } from "./types";

export const ZOOM_WINDOW_SECS = 15;
export const DEFAULT_BINS_PER_SEC = 50;
export const UNPLAYED_PEAK = "rgba(255, 255, 255, 0.22)";
export const UNPLAYED_RMS = "rgba(255, 255, 255, 0.42)";
export const CENTRE_LINE = "rgba(255, 255, 255, 0.08)";
export const BEAT_LINE = "rgba(255, 255, 255, 0.28)";

export interface WaveData {
  peaks: ArrayLike<number>;
  rms: ArrayLike<number>;
  binsPerSec: number;
  durationSecs: number;
}

export interface Palette {
  playedPeak: string;
  playedRms: string;
  playhead: string;
}

export const hasData = (d: WaveData | null): d is WaveData => !!d && d.peaks.length > 0 && d.durationSecs > 0;

// The bins one overview column covers: at least one, never past the end.
export function columnBins(x: number, width: number, bins: number): [number, number] {
  const from = Math.floor((x / width) * bins);
  const to = Math.min(bins, Math.max(from + 1, Math.ceil(((x + 1) / width) * bins)));
  return [Math.min(from, bins), to];
}

function maxOf(values: ArrayLike<number>, from: number, to: number): number {
  let m = 0;
  for (let i = from; i < to; i++) if (values[i] > m) m = values[i];
  return m;
}

// Half the bar height on each side of the middle line; a peak bar never vanishes.
export const peakHalf = (v: number, height: number): number => Math.max(0.5, (v / 255) * (height / 2));
export const rmsHalf = (v: number, height: number): number => (v / 255) * (height / 2);

export interface Column {
  x: number;
  peak: number; // half-height
  rms: number; // half-height, 0 when none is drawn
  played: boolean;
}

export function overviewColumns(d: WaveData, width: number, height: number): Column[] {
  const n = d.peaks.length;
  const out: Column[] = [];
  for (let x = 0; x < width; x++) {
    const [from, to] = columnBins(x, width, n);
    out.push({
      x,
      peak: peakHalf(maxOf(d.peaks, from, to), height),
      rms: rmsHalf(maxOf(d.rms, from, to), height),
      played: false,
    });
  }
  return out;
}

export const playheadColumn = (position: number, duration: number, width: number): number =>
  Math.round(Math.min(1, Math.max(0, duration > 0 ? position / duration : 0)) * width);

export function zoomStart(position: number, windowSecs = ZOOM_WINDOW_SECS): number {
  return position - windowSecs / 2;
}

export function zoomColumns(
  d: WaveData,
  position: number,
  width: number,
  height: number,
  windowSecs = ZOOM_WINDOW_SECS,
): Column[] {
  const start = zoomStart(position, windowSecs);
  const perPx = windowSecs / width;
  const n = d.peaks.length;
  const out: Column[] = [];
  for (let x = 0; x < width; x++) {
    const t = start + x * perPx;
    if (t < 0 || t >= d.durationSecs) continue;
    const bin = Math.min(n - 1, Math.floor(t * d.binsPerSec));
    out.push({ x, peak: peakHalf(d.peaks[bin], height), rms: rmsHalf(d.rms[bin] ?? 0, height), played: t <= position });
  }
  return out;
}

// Beat line columns inside the zoom window; none without an anchor or a plausible interval.
export function beatLineColumns(
  anchor: number | null | undefined,
  interval: number | null | undefined,
  position: number,
  duration: number,
  width: number,
  windowSecs = ZOOM_WINDOW_SECS,
): number[] {
  if (anchor == null || !Number.isFinite(anchor) || interval == null || !(interval > 0.05)) return [];
  const start = zoomStart(position, windowSecs);
  const from = Math.max(0, start);
  const to = Math.min(duration, start + windowSecs);
  const out: number[] = [];
  for (let k = Math.ceil((from - anchor) / interval - 1e-9); ; k++) {
    const t = anchor + k * interval;
    if (t > to) break;
    if (t >= from) out.push(((t - start) / windowSecs) * width);
  }
  return out;
}

// A cue marker's line and flag, clamped inside the canvas; null outside it.
export function cueMarker(
  x: number,
  width: number,
  ratio: number,
): { line: number; lineWidth: number; flag: number; flagWidth: number; flagHeight: number } | null {
  if (x < 0 || x > width) return null;
  const r = Math.max(1, ratio);
  return {
    line: Math.min(x, width - r),
    lineWidth: r,
    flag: Math.min(x - 2 * ratio, width - 5 * ratio),
    flagWidth: 5 * ratio,
    flagHeight: 4 * ratio,
  };
}

// The fraction of a press across the box, as a seek target.
export function seekTarget(pointerX: number, left: number, boxWidth: number, duration: number): number {
  const f = boxWidth > 0 ? (pointerX - left) / boxWidth : 0;
  return Math.min(duration, Math.max(0, f * duration));
}

type Ctx = Pick<CanvasRenderingContext2D, "fillStyle" | "fillRect" | "clearRect" | "drawImage">;

function paintColumns(ctx: Ctx, cols: Column[], height: number, colours: (played: boolean) => [string, string]): void {
  const mid = height / 2;
  for (const c of cols) {
    const [peak, rms] = colours(c.played);
    ctx.fillStyle = peak;
    ctx.fillRect(c.x, mid - c.peak, 1, c.peak * 2);
    if (c.rms > 0) {
      ctx.fillStyle = rms;
      ctx.fillRect(c.x, mid - c.rms, 1, c.rms * 2);
    }
  }
}

// Paints the overview's bitmap in one colour pair.
export function paintOverviewLayer(
  ctx: Ctx,
  d: WaveData,
  width: number,
  height: number,
  peak: string,
  rms: string,
): void {
  ctx.clearRect(0, 0, width, height);
  paintColumns(ctx, overviewColumns(d, width, height), height, () => [peak, rms]);
}

function paintCues(
  ctx: Ctx,
  cues: readonly CuePoint[],
  toX: (secs: number) => number,
  width: number,
  height: number,
  ratio: number,
): void {
  for (const cue of cues) {
    const m = cueMarker(toX(cue.position_secs), width, ratio);
    if (!m) continue;
    ctx.fillStyle = cueColour(cue.slot);
    ctx.fillRect(m.line, 0, m.lineWidth, height);
    ctx.fillRect(m.flag, 0, m.flagWidth, m.flagHeight);
  }
}

type Layer = CanvasImageSource & { width: number; height: number };

// One overview frame from the two prepared bitmaps: played left of the playhead.
export function paintOverviewFrame(
  ctx: Ctx,
  played: Layer,
  unplayed: Layer,
  d: WaveData,
  position: number,
  cues: readonly CuePoint[],
  width: number,
  height: number,
  ratio: number,
  palette: Palette,
): void {
  const p = playheadColumn(position, d.durationSecs, width);
  ctx.clearRect(0, 0, width, height);
  if (p > 0) ctx.drawImage(played, 0, 0, p, height, 0, 0, p, height);
  if (p < width) ctx.drawImage(unplayed, p, 0, width - p, height, p, 0, width - p, height);
  paintCues(ctx, cues, (s) => (s / d.durationSecs) * width, width, height, ratio);
  ctx.fillStyle = palette.playhead;
  ctx.fillRect(Math.min(p, width - 2), 0, 2, height);
}

export function paintZoomFrame(
  ctx: Ctx,
  d: WaveData,
  position: number,
  grid: { anchor: number | null; interval: number | null },
  cues: readonly CuePoint[],
  width: number,
  height: number,
  ratio: number,
  palette: Palette,
  windowSecs = ZOOM_WINDOW_SECS,
): void {
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = CENTRE_LINE;
  ctx.fillRect(0, height / 2 - 0.5, width, 1);
  ctx.fillStyle = BEAT_LINE;
  for (const x of beatLineColumns(grid.anchor, grid.interval, position, d.durationSecs, width, windowSecs))
    ctx.fillRect(x, 0, Math.max(1, ratio), height);
  paintColumns(ctx, zoomColumns(d, position, width, height, windowSecs), height, (played) =>
    played ? [palette.playedPeak, palette.playedRms] : [UNPLAYED_PEAK, UNPLAYED_RMS],
  );
  const start = zoomStart(position, windowSecs);
  paintCues(ctx, cues, (s) => ((s - start) / windowSecs) * width, width, height, ratio);
  ctx.fillStyle = palette.playhead;
  ctx.fillRect(Math.round(width / 2) - 1, 0, 2, height);
}
