// The ink of the cue pads' numbers: the slot's own colour where it reads on the pad, else that
// colour taken toward black or white until it reaches the 4.5:1 of WCAG AA against the pad (an
// unfilled pad shows the theme's control background, a filled one the slot colour mixed into
// it). Any theme or skin gets legible numbers, whatever its control colour.
import { contrastRatio } from "./skins";

export const PAD_INK_CONTRAST = 4.5;
// The share of the slot colour in a filled pad's background (the style sheet's color-mix).
export const FILLED_PAD_SHARE = 0.22;

type Rgba = [number, number, number, number];

// "#rgb", "#rrggbb", "rgb(r, g, b)" and "rgba(r, g, b, a)"; anything else is null.
export function parseColour(text: string): Rgba | null {
  const t = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t);
  if (m) {
    const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
    return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16), 1];
  }
  m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(t);
  if (!m) return null;
  const a = m[4] === undefined ? 1 : Number(m[4]);
  return [Number(m[1]), Number(m[2]), Number(m[3]), Math.min(1, Math.max(0, a))];
}

const hex = (c: readonly number[]) =>
  `#${c
    .slice(0, 3)
    .map((v) =>
      Math.round(Math.min(255, Math.max(0, v)))
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;

// `share` of colour a over the rest of b, channel by channel (sRGB, as color-mix does).
function mix(a: Rgba, b: Rgba, share: number): Rgba {
  return [0, 1, 2].map((i) => a[i] * share + b[i] * (1 - share)).concat(1) as Rgba;
}

// A colour as it shows over an opaque `under` (a translucent panel over the page).
export function flatten(colour: string, under: string): string | null {
  const c = parseColour(colour);
  const u = parseColour(under);
  if (!c || !u) return null;
  return hex(mix(c, u, c[3]));
}

// The number's colour on a pad of `slot` colour, given the theme's control background and the
// page's background under it; the slot colour itself when the backgrounds cannot be read.
export function padInk(slot: string, control: string, base: string, filled: boolean): string {
  const s = parseColour(slot);
  const under = flatten(base, "#000000") ?? "#000000";
  const flat = flatten(control, under);
  if (!s || !flat) return slot;
  const bg = filled ? hex(mix(s, parseColour(flat)!, FILLED_PAD_SHARE)) : flat;
  if (contrastRatio(hex(s), bg) >= PAD_INK_CONTRAST) return hex(s);
  const toward: Rgba = contrastRatio("#000000", bg) >= contrastRatio("#ffffff", bg) ? [0, 0, 0, 1] : [255, 255, 255, 1];
  for (let share = 0.1; share < 1; share += 0.1) {
    const ink = hex(mix(toward, s, share));
    if (contrastRatio(ink, bg) >= PAD_INK_CONTRAST) return ink;
  }
  return hex(toward);
}
