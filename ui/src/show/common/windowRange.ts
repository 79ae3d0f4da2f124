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
  // Rows that must be drawn wherever they are (the row being dragged, the row with the focus);
  // outside the view each is drawn alone.
  pinned?: readonly number[];
  // A list of this many rows or fewer is drawn whole.
  wholeUpTo?: number;
}

export interface WindowRange {
  // The rows in and around the view: start up to (not including) end.
  start: number;
  end: number;
  // Every row drawn, in order: those of start..end and the pinned rows outside it, each drawn on
  // its own where it stands (a focused row far above the view does not draw the rows between).
  rows: number[];
  // The room of the rows left out just above each drawn row (by its place in `rows`): 0 where it
  // follows the row before; the first one's is `before`.
  skips: number[];
  // The space the rows before the first drawn row and after the last take.
  before: number;
  after: number;
}

export function windowRange(w: WindowInput): WindowRange {
  const n = w.heights.length;
  if (n <= (w.wholeUpTo ?? 0)) {
    const all = Array.from({ length: n }, (_, i) => i);
    return { start: 0, end: n, rows: all, skips: all.map(() => 0), before: 0, after: 0 };
  }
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
  const start = Math.max(0, first - w.overscan);
  const end = Math.min(n, Math.max(last, first + 1) + w.overscan);
  const held = [...new Set(w.pinned ?? [])].filter((p) => p >= 0 && p < n && (p < start || p >= end));
  held.sort((a, b) => a - b);
  const rows: number[] = [];
  for (const p of held) if (p < start) rows.push(p);
  for (let i = start; i < end; i++) rows.push(i);
  for (const p of held) if (p >= end) rows.push(p);
  const skips = rows.map(() => 0);
  let before = 0;
  let after = 0;
  if (rows.length > 0) {
    for (let i = 0; i < rows[0]; i++) before += size(i);
    for (let k = 1; k < rows.length; k++) for (let i = rows[k - 1] + 1; i < rows[k]; i++) skips[k] += size(i);
    for (let i = rows[rows.length - 1] + 1; i < n; i++) after += size(i);
    skips[0] = before;
  }
  return { start, end, rows, skips, before, after };
}

const sameList = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((v, i) => v === b[i]);

export const sameRange = (a: WindowRange, b: WindowRange) =>
  a.start === b.start &&
  a.end === b.end &&
  a.before === b.before &&
  a.after === b.after &&
  sameList(a.rows, b.rows) &&
  sameList(a.skips, b.skips);
