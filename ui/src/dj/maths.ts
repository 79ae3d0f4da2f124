// The DJ page's number mappings: meters, EQ knobs, the pitch rail and its ranges, tempo and
// time texts. Pure functions; the views and stores call them.
import type { DjTrack } from "./types";

export const EQ_MIN = -26;
export const EQ_MAX = 6;
export const PITCH_RANGES = [0.08, 0.16, 0.5] as const;
export const LOW_CONFIDENCE = 0.18;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// A 60 dB meter scale in percent; silence (at or below 0.001) reads 0.
export function meterLevel(x: number): number {
  if (!(x > 0.001)) return 0;
  return clamp(((20 * Math.log10(x) + 60) / 60) * 100, 0, 100);
}

export function clampEq(db: number): number {
  return Math.round(clamp(db, EQ_MIN, EQ_MAX) * 10) / 10;
}

// A vertical drag on a knob: 160 px of travel spans 32 dB.
export function eqFromDrag(gainAtPress: number, pressY: number, y: number): number {
  return clampEq(gainAtPress + ((pressY - y) / 160) * 32);
}

// The knob's keys; null for a key it does not take.
export function eqFromKey(gain: number, key: string): number | null {
  const step: Record<string, number> = {
    ArrowUp: 1,
    ArrowRight: 1,
    ArrowDown: -1,
    ArrowLeft: -1,
    PageUp: 3,
    PageDown: -3,
  };
  if (key in step) return clampEq(gain + step[key]);
  if (key === "Home") return 0;
  if (key === "End") return EQ_MIN;
  return null;
}

// The dial turns 135° each way: the boost side over 6 dB, the cut side over 26 dB.
export function eqDialDegrees(gain: number): number {
  return gain > 0 ? (gain / EQ_MAX) * 135 : (gain / -EQ_MIN) * 135;
}

export function signedDb(gain: number): string {
  return `${gain > 0 ? "+" : ""}${gain.toFixed(1)}`;
}

export const rangeLabel = (range: number): string => `±${Math.round(range * 100)}`;

export const rateOf = (position: number, range: number): number => 1 + position * range;

// The fader position that keeps `rate` on a new range, and the rate to send when the range is
// too narrow to hold it (null when the rate stays).
export function rangeChange(rate: number, range: number): { position: number; send: number | null } {
  const position = clamp((rate - 1) / range, -1, 1);
  const kept = rateOf(position, range);
  return { position, send: Math.abs(kept - rate) > 0.0001 ? kept : null };
}

// The narrowest range that holds a synced rate, when the current one does not.
export function widenedRange(rate: number, range: number): number {
  if (Math.abs(rate - 1) <= range + 0.000001) return range;
  return PITCH_RANGES.find((r) => Math.abs(rate - 1) <= r + 0.000001) ?? 0.5;
}

export function pitchReadout(position: number, range: number): string {
  const pct = position * range * 100;
  return `${pct >= 0 ? "+" : ""}${pct.toFixed(1)}%`;
}

// The BPM block: the effective tempo and, off the unity rate, the track's own tempo.
export function bpmTexts(track: DjTrack | null, rate: number): { main: string; base: string | null } {
  const bpm = track?.bpm;
  if (!bpm || !Number.isFinite(bpm)) return { main: "—", base: null };
  const unsure = (track?.bpm_confidence ?? 1) < LOW_CONFIDENCE ? "?" : "";
  return {
    main: `${(bpm * rate).toFixed(1)}${unsure}`,
    base: Math.abs(rate - 1) > 0.0001 ? `${bpm.toFixed(1)} @ 1.00×` : null,
  };
}

export function clockText(secs: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(secs) ? secs : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// A cue time: minutes, two-digit seconds and the truncated tenths.
export function cueTimeText(secs: number): string {
  const tenths = Math.max(0, Math.floor((Number.isFinite(secs) ? secs : 0) * 10 + 1e-6));
  const s = Math.floor(tenths / 10);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}.${tenths % 10}`;
}

export const syncText = (newRate: number, shiftSecs: number): string =>
  `Synced — ${newRate.toFixed(3)}×, shifted ${Math.round(shiftSecs * 1000)} ms`;
