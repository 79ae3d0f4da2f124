// A long scrolling list (the singer line) that draws only the rows in view and a few beyond each
// edge: a change to a line of hundreds then writes and lays out the rows the host can see, not all
// of them. The rest keep their room in two spacers the list's style draws before and after its
// rows (--window-before and --window-after: padding would make the list itself as tall as all
// its rows), so the scroll bar and the rows' places are as if all were drawn. Rows are measured as they are drawn (a resize observer, so nothing is
// laid out early for it); before the list has been measured it counts on filling the window. The
// row being dragged and the row with the focus stay drawn wherever they are scrolled to: on their
// own, at their places (the room of the rows between them and the window is the margin above the
// row that follows the gap), not with every row between. A row scrolled out hands its elements to
// the row scrolled in, so the items keep no state of their own.
import type { VNode } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { KeyedList } from "./keyedList";
import { type WindowRange, sameRange, windowRange } from "./windowRange";

// A row not measured yet while none is: on the small side, so a first draw rather fills more
// than the view than leaves some of it empty.
export const ROW_ESTIMATE_PX = 40;
export const OVERSCAN_ROWS = 8;
// The line of an ordinary night is drawn whole: windowing pays from some scores of rows on.
export const DRAW_WHOLE_UP_TO = 50;

export interface WindowedListProps {
  keys: readonly string[];
  // Called while drawing with the keys about to be drawn, before their items are asked for.
  prepare?: (keys: readonly string[]) => void;
  item: (key: string) => VNode;
  tag: "ol" | "ul";
  attrs: Record<string, unknown>;
}

interface WindowState {
  heights: Map<string, number>;
  scrollTop: number;
  // The list's visible height, 0 until measured.
  viewport: number;
  gap: number | null;
  focused: string | null;
  dragged: string | null;
  keyOf: WeakMap<Element, string>;
  placed: Map<Element, string>;
  observer: ResizeObserver | null;
  keys: readonly string[];
  drawn: WindowRange | null;
  // The rows given a margin for the room of rows left out above them, with that margin.
  spaced: Map<HTMLElement, string>;
}

export function WindowedList({ keys, prepare, item, tag, attrs }: WindowedListProps) {
  const list = useRef<HTMLElement>(null);
  const state = useRef<WindowState>({
    heights: new Map(),
    scrollTop: 0,
    viewport: 0,
    gap: null,
    focused: null,
    dragged: null,
    keyOf: new WeakMap(),
    placed: new Map(),
    observer: null,
    keys,
    drawn: null,
    spaced: new Map(),
  }).current;
  const [, setDraws] = useState(0);
  const redraw = () => setDraws((n) => n + 1);

  const compute = (of: readonly string[]) => {
    const pinned: number[] = [];
    for (const key of [state.focused, state.dragged]) if (key !== null) pinned.push(of.indexOf(key));
    return windowRange({
      heights: of.map((k) => state.heights.get(k) ?? 0),
      estimate: ROW_ESTIMATE_PX,
      gap: state.gap ?? 0,
      scrollTop: state.scrollTop,
      viewport: state.viewport > 0 ? state.viewport : window.innerHeight,
      overscan: OVERSCAN_ROWS,
      pinned,
      wholeUpTo: DRAW_WHOLE_UP_TO,
    });
  };
  // Something that may move the window happened: draw again if it did.
  const check = () => {
    if (!state.drawn || !sameRange(compute(state.keys), state.drawn)) redraw();
  };

  state.keys = keys;
  if (state.heights.size > 2 * keys.length + 64) {
    const kept = new Set(keys);
    for (const key of state.heights.keys()) if (!kept.has(key)) state.heights.delete(key);
  }
  const range = compute(keys);
  state.drawn = range;
  const shown = range.rows.map((i) => keys[i]);
  // The room of the rows left out between two drawn ones, by the key of the row below the gap.
  const skips = new Map<string, number>();
  for (let k = 1; k < range.rows.length; k++) if (range.skips[k] > 0) skips.set(shown[k], range.skips[k]);
  prepare?.(shown);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      let changed = false;
      for (const e of entries) {
        if (e.target === el) {
          if (el.clientHeight !== state.viewport) {
            state.viewport = el.clientHeight;
            changed = true;
          }
          continue;
        }
        const key = state.keyOf.get(e.target);
        const height = e.borderBoxSize?.[0]?.blockSize ?? (e.target as HTMLElement).offsetHeight;
        if (key !== undefined && height > 0 && state.heights.get(key) !== height) {
          state.heights.set(key, height);
          changed = true;
        }
      }
      if (changed) check();
    });
    observer.observe(el);
    // The rows drawn first were placed before this ran (the list's own effect comes first).
    for (const row of state.placed.keys()) observer.observe(row);
    state.observer = observer;
    return () => {
      observer.disconnect();
      state.observer = null;
      state.placed.clear();
    };
  }, []);

  // Rows drawn, handed on or gone: each drawn row is measured, and measured again when it shows
  // another singer than before.
  const onPlaced = (nodes: ReadonlyMap<string, ChildNode>) => {
    const el = list.current;
    if (el && state.gap === null) state.gap = parseFloat(getComputedStyle(el).rowGap) || 0;
    const now = new Map<Element, string>();
    for (const [key, node] of nodes) {
      if (node.nodeType !== 1) continue;
      const row = node as Element;
      now.set(row, key);
      state.keyOf.set(row, key);
      if (state.placed.get(row) === key) continue;
      state.observer?.unobserve(row);
      state.observer?.observe(row);
    }
    for (const node of state.placed.keys()) if (!now.has(node)) state.observer?.unobserve(node);
    state.placed = now;
    // Margins for the gaps around a row drawn apart; a row handed on or closing up loses its own.
    const spaced = new Map<HTMLElement, string>();
    for (const [row, key] of now) {
      const skip = skips.get(key);
      if (skip !== undefined) spaced.set(row as HTMLElement, `${skip}px`);
    }
    for (const [row, margin] of state.spaced)
      if (!spaced.has(row) && row.style.marginTop === margin) row.style.marginTop = "";
    for (const [row, margin] of spaced) if (row.style.marginTop !== margin) row.style.marginTop = margin;
    state.spaced = spaced;
  };

  const rowKey = (target: EventTarget | null) => {
    const el = list.current;
    let node = target && (target as Node).nodeType === 1 ? (target as Element) : null;
    while (node && node.parentElement !== el) node = node.parentElement;
    return node ? (state.keyOf.get(node) ?? null) : null;
  };

  return (
    <KeyedList
      tag={tag}
      listRef={list}
      keys={shown}
      item={item}
      onPlaced={onPlaced}
      recycle
      attrs={{
        ...attrs,
        style: { "--window-before": `${range.before}px`, "--window-after": `${range.after}px` },
        onScroll: (e: Event) => {
          const el = e.currentTarget as HTMLElement;
          state.scrollTop = el.scrollTop;
          if (el.clientHeight > 0) state.viewport = el.clientHeight;
          check();
        },
        onFocusIn: (e: FocusEvent) => {
          state.focused = rowKey(e.target);
        },
        onFocusOut: (e: FocusEvent) => {
          const to = e.relatedTarget;
          if (!to || !list.current?.contains(to as Node)) {
            state.focused = null;
            check();
          }
        },
        onDragStart: (e: DragEvent) => {
          state.dragged = rowKey(e.target);
        },
        onDragEnd: () => {
          state.dragged = null;
          check();
        },
      }}
    />
  );
}
