// The effects rack's rotary knob: its dial angle, a vertical drag (90 px spans the whole range)
// and its keys, whose step follows the width of the range.
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const knobDegrees = (value: number, min: number, max: number): number =>
  -135 + ((value - min) / (max - min)) * 270;

export const knobFromDrag = (valueAtPress: number, pressY: number, y: number, min: number, max: number): number =>
  clamp(valueAtPress + ((pressY - y) / 90) * (max - min), min, max);

export const knobStep = (min: number, max: number): number => (max - min > 50 ? 5 : max - min > 10 ? 1 : 0.5);

// The value after a key press, or null for a key the knob does not take.
export function knobFromKey(value: number, key: string, min: number, max: number): number | null {
  const step = knobStep(min, max);
  if (key === "ArrowUp" || key === "ArrowRight") return clamp(value + step, min, max);
  if (key === "ArrowDown" || key === "ArrowLeft") return clamp(value - step, min, max);
  if (key === "Home") return min;
  if (key === "End") return max;
  return null;
}
