// A long keyed list whose order changes often (the singer line): each item is a Preact root of its
// own, and a new order moves only the items outside the longest run that is already in order. A
// line that rotates by a few places moves those few rows; the keyed diff of one parent moves
// nearly every row for it. With `recycle`, an item that leaves while another arrives (a window
// over a longer list scrolled or moved on) hands its elements to the newcomer, which draws itself
// into them: its components' state goes with them, so such items keep none of their own. Every
// item's root is handed the contexts of the place the list is drawn in, so the items read the
// same providers as the list itself.
import { Component, type ComponentChildren, type RefObject, type VNode, h, render } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

// The positions in `at` (each item's current place, -1 for an item not yet shown) that can stay
// where they are: a longest strictly increasing run of current places, in O(n log n).
export function stayingPositions(at: readonly number[]): Set<number> {
  // tails[k]: the position ending the best run of length k + 1 found so far.
  const tails: number[] = [];
  const before = new Array<number>(at.length).fill(-1);
  for (let i = 0; i < at.length; i++) {
    const v = at[i];
    if (v < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (at[tails[mid]] < v) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) before[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const staying = new Set<number>();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) staying.add(i);
  return staying;
}

interface Root {
  // The detached element Preact renders the item into; its one child is then moved to the list.
  holder: HTMLElement;
  node: ChildNode | null;
  // The item as last rendered: an item whose props are the same is not rendered again (what it
  // shows follows its own signals and state).
  shown: VNode | null;
}

// What Preact hands a component as its `context`: the providers above it, by context.
type Contexts = Record<string, unknown>;

// The root of an item: gives its components the providers above the list, as a portal does. An
// item that reads one follows its value from then on, as the list's own children do.
class Carry extends Component<{ context: Contexts; children?: ComponentChildren }> {
  getChildContext(): Contexts {
    return this.props.context;
  }
  render(): ComponentChildren {
    return this.props.children;
  }
}

const sameProps = (a: VNode | null, b: VNode) => {
  if (!a || a.type !== b.type) return false;
  const pa = a.props as Record<string, unknown>;
  const pb = b.props as Record<string, unknown>;
  const ka = Object.keys(pa);
  return ka.length === Object.keys(pb).length && ka.every((k) => Object.is(pa[k], pb[k]));
};

export interface KeyedListProps {
  keys: readonly string[];
  // The item for a key: one element (an `li` for a list), the same type on every call.
  item: (key: string) => VNode;
  // The list element's own attributes (class, label, style, listeners).
  tag: "ol" | "ul";
  attrs: Record<string, unknown>;
  // The list element, for its owner.
  listRef?: RefObject<HTMLElement>;
  // Told after every change which element shows which item.
  onPlaced?: (nodes: ReadonlyMap<string, ChildNode>) => void;
  recycle?: boolean;
}

// `context` is Preact's: the providers above the list, which every item's root is handed.
export function KeyedList(
  { keys, item, tag, attrs, listRef, onPlaced, recycle }: KeyedListProps,
  context: Contexts = {},
) {
  const own = useRef<HTMLElement>(null);
  const list = listRef ?? own;
  const roots = useRef(new Map<string, Root>()).current;
  useLayoutEffect(() => {
    const parent = list.current;
    if (!parent) return;
    const wanted = new Set(keys);
    const free: Root[] = [];
    for (const [key, root] of roots) {
      if (wanted.has(key)) continue;
      free.push(root);
      roots.delete(key);
    }
    for (const key of keys) {
      let root = roots.get(key);
      if (!root) {
        const reused = recycle ? free.pop() : undefined;
        if (reused) reused.shown = null;
        root = reused ?? { holder: document.createElement(tag), node: null, shown: null };
        roots.set(key, root);
      }
      const next = item(key);
      if (sameProps(root.shown, next)) continue;
      root.shown = next;
      render(h(Carry, { context }, next), root.holder);
      // Rendered for the first time (or replaced by a different element): take it over.
      if (root.holder.firstChild) {
        root.node?.remove();
        root.node = root.holder.firstChild;
      }
    }
    for (const root of free) {
      render(null, root.holder);
      root.node?.remove();
    }
    // Place the items: those outside the longest run already in order move, from the back.
    const place = new Map<ChildNode, number>();
    let i = 0;
    for (let n = parent.firstChild; n; n = n.nextSibling) place.set(n, i++);
    const nodes = keys.map((k) => roots.get(k)!.node);
    const staying = stayingPositions(nodes.map((n) => (n && n.parentNode === parent ? place.get(n)! : -1)));
    let next: ChildNode | null = null;
    for (let at = nodes.length - 1; at >= 0; at--) {
      const n = nodes[at];
      if (!n) continue;
      if (!staying.has(at)) parent.insertBefore(n, next);
      next = n;
    }
    if (onPlaced) {
      const placed = new Map<string, ChildNode>();
      for (const [key, root] of roots) if (root.node) placed.set(key, root.node);
      onPlaced(placed);
    }
  });
  useLayoutEffect(
    () => () => {
      for (const root of roots.values()) {
        render(null, root.holder);
        root.node?.remove();
      }
      roots.clear();
    },
    [],
  );
  return h(tag, { ...attrs, ref: list });
}
