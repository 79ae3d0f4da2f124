// The arithmetic of the vertical faders (pitch, channel and master): where a pointer or a key
// puts the value. Both engines draw and move these faders the same way, so the value never
// depends on how a browser lays out a vertical range input.

// The thumb's height in pixels; the thumb's centre travels the track less this.
export const FADER_THUMB = 14;

export interface FaderRange {
  min: number;
  max: number;
  step: number;
}

const decimals = (step: number): number => {
  const text = String(step);
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : text.length - dot - 1;
};

// Clamped to the range and snapped to the step from the minimum, without float dust.
export function snapFader(v: number, r: FaderRange): number {
  if (!Number.isFinite(v)) return r.min;
  const clamped = Math.min(r.max, Math.max(r.min, v));
  if (!(r.step > 0)) return clamped;
  const snapped = r.min + Math.round((clamped - r.min) / r.step) * r.step;
  return Number(Math.min(r.max, Math.max(r.min, snapped)).toFixed(decimals(r.step)));
}

// The share of the travel (0 at the bottom, 1 at the top) that a value stands at.
export function faderFraction(v: number, r: FaderRange): number {
  if (!(r.max > r.min)) return 0;
  return Math.min(1, Math.max(0, (v - r.min) / (r.max - r.min)));
}

// The value under a pointer at `y` on a fader whose box starts at `top` and is `height` high:
// the thumb's centre follows the pointer, the top of the travel is the maximum.
export function faderValueAt(y: number, top: number, height: number, r: FaderRange): number {
  const travel = height - FADER_THUMB;
  if (!(travel > 0)) return snapFader(r.min, r);
  const f = 1 - (y - top - FADER_THUMB / 2) / travel;
  return snapFader(r.min + Math.min(1, Math.max(0, f)) * (r.max - r.min), r);
}

// The value after a key, as a range input's keys go (up and right raise it, Home is the
// minimum, End the maximum, a page is a tenth of the range); null for other keys.
export function faderValueAfterKey(v: number, key: string, r: FaderRange): number | null {
  const page = Math.max(r.step, (r.max - r.min) / 10);
  switch (key) {
    case "ArrowUp":
    case "ArrowRight":
      return snapFader(v + r.step, r);
    case "ArrowDown":
    case "ArrowLeft":
      return snapFader(v - r.step, r);
    case "PageUp":
      return snapFader(v + page, r);
    case "PageDown":
      return snapFader(v - page, r);
    case "Home":
      return r.min;
    case "End":
      return r.max;
    default:
      return null;
  }
}
