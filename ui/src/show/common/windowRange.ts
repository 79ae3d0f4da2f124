// Which rows of a long scrolling list are drawn: those in view and a few beyond each edge, with the
// space of the rest kept as padding so the scroll bar and every row's place stay as if all were
// drawn. Rows of different heights are measured as they are drawn; a row never drawn counts as
// the average of those measured (else the estimate).

export interface WindowInput {
  // Each row's measured height in pixels, 0 where it is not known yet.
  heights: readonly number[];
  // The height counted for a row not measured while none is.
  estimate: number;
  // The space between two rows.
  gap: number;
  scrollTop: number;
  // The height of the list's visible part.
  viewport: number;
  // Rows drawn beyond each edge of the view.
  overscan: number;
  // Rows that must be drawn wherever they are (the row being dragged, the row with the focus).
  pinned?: readonly number[];
  // A list of this many rows or fewer is drawn whole.
  wholeUpTo?: number;
}

export interface WindowRange {
  // The rows drawn: start up to (not including) end.
  start: number;
  end: number;
  // The space the rows before and after them take.
  before: number;
  after: number;
}

export function windowRange(w: WindowInput): WindowRange {
  const n = w.heights.length;
  if (n <= (w.wholeUpTo ?? 0)) return { start: 0, end: n, before: 0, after: 0 };
  let known = 0;
  let sum = 0;
  for (const h of w.heights)
    if (h > 0) {
      known++;
      sum += h;
    }
  const typical = known > 0 ? sum / known : w.estimate;
  const size = (i: number) => (w.heights[i] > 0 ? w.heights[i] : typical) + w.gap;
  // The first row whose bottom is below the top of the view, then the first whose top is below
  // its bottom.
  const top = Math.max(0, w.scrollTop);
  const bottom = top + Math.max(0, w.viewport);
  let first = 0;
  let y = 0;
  while (first < n - 1 && y + size(first) <= top) y += size(first++);
  let last = first;
  let below = y;
  while (last < n && below < bottom) below += size(last++);
  let start = Math.max(0, first - w.overscan);
  let end = Math.min(n, Math.max(last, first + 1) + w.overscan);
  for (const p of w.pinned ?? [])
    if (p >= 0 && p < n) {
      start = Math.min(start, p);
      end = Math.max(end, p + 1);
    }
  let before = 0;
  for (let i = 0; i < start; i++) before += size(i);
  let after = 0;
  for (let i = end; i < n; i++) after += size(i);
  return { start, end, before, after };
}

export const sameRange = (a: WindowRange, b: WindowRange) =>
  a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;
