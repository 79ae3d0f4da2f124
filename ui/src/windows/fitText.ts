// Fitting a name into its box on the display windows: smaller type first, then two lines, and
// only then an ellipsis. The arithmetic takes the text's width as measured at the box's own
// type size, so it runs the same without a page.
import { useLayoutEffect, useRef, useState } from "preact/hooks";

export interface NameFit {
  scale: number; // of the box's own type size
  lines: 1 | 2;
}

// Type is never made smaller than this share of its size.
export const MIN_NAME_SCALE = 0.6;

const floorTo = (x: number, step: number) => Math.floor(x / step + 1e-9) * step;

// How many lines the words take at a line width of `width` (a word wider than a line takes as
// many lines as it needs, as it is broken anywhere).
export function lineCount(text: string, width: number, measure: (t: string) => number): number {
  const words = text.split(/\s+/).filter(Boolean);
  let lines = 0;
  let line = "";
  for (const word of words) {
    const joined = line ? `${line} ${word}` : word;
    if (measure(joined) <= width) {
      line = joined;
      continue;
    }
    if (line) lines++;
    const w = measure(word);
    if (w > width) lines += Math.ceil(w / width) - 1; // its last piece goes on
    line = word;
  }
  return line ? lines + 1 : lines;
}

// The largest type (at most the box's own) at which `text` fits on one line of `width`; when
// even the smallest does not, the largest at which it wraps into two lines; failing that, two
// lines of the smallest type, the rest cut.
export function fitName(
  text: string,
  width: number,
  measure: (t: string) => number,
  minScale = MIN_NAME_SCALE,
): NameFit {
  const full = measure(text);
  if (!(width > 0) || full <= width) return { scale: 1, lines: 1 };
  const one = floorTo(width / full, 0.01);
  if (one >= minScale) return { scale: one, lines: 1 };
  for (let s = 1; s >= minScale - 1e-9; s -= 0.05) {
    const scale = Math.round(s * 100) / 100;
    if (lineCount(text, width / scale, measure) <= 2) return { scale, lines: 2 };
  }
  return { scale: minScale, lines: 2 };
}

let canvas: HTMLCanvasElement | null = null;

// The width of `text` in an element's own font, measured on a canvas.
function measurer(el: HTMLElement): ((t: string) => number) | null {
  canvas ??= document.createElement("canvas");
  const ctx = canvas.getContext?.("2d");
  if (!ctx) return null;
  const cs = getComputedStyle(el);
  const fit = Number(el.style.getPropertyValue("--fit")) || 1;
  const px = parseFloat(cs.fontSize) / fit;
  if (!(px > 0)) return null;
  ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${px}px ${cs.fontFamily}`;
  // A little room for the engines' own rounding of glyph advances.
  return (t) => ctx.measureText(t).width * 1.03;
}

// Fits the element's text to its width whenever the text or the width changes: the style
// variable `--fit` scales its type and the class "fit-2" lets it take two lines.
export function useNameFit<T extends HTMLElement>(text: string) {
  const ref = useRef<T>(null);
  const [fit, setFit] = useState<NameFit>({ scale: 1, lines: 1 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const run = () => {
      const measure = measurer(el);
      if (!measure) return;
      const next = fitName(text, el.clientWidth, measure);
      setFit((f) => (f.scale === next.scale && f.lines === next.lines ? f : next));
    };
    run();
    const Observer = (globalThis as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const observer = Observer ? new Observer(run) : null;
    observer?.observe(el);
    window.addEventListener("resize", run);
    void document.fonts?.ready.then(run);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", run);
    };
  }, [text]);
  return { ref, style: { "--fit": String(fit.scale) }, fitClass: fit.lines === 2 ? " fit-2" : "" };
}
