// A view drawn again only when `same` says its props changed (or when the signals and hooks of
// the view inside it change): long lists redraw the rows that changed, not every row.
import { type Component, type FunctionComponent, h } from "preact";

export function memo<P extends object>(
  view: FunctionComponent<P>,
  same: (a: Readonly<P>, b: Readonly<P>) => boolean,
): FunctionComponent<P> {
  function changed(this: Component<P>, next: Readonly<P>) {
    return !same(this.props, next);
  }
  function Memo(this: Component<P>, props: P) {
    this.shouldComponentUpdate = changed;
    return h(view, props);
  }
  Memo.displayName = `Memo(${view.displayName ?? view.name})`;
  return Memo;
}

// Equal values: primitives by value, arrays and plain objects field by field.
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  return ka.every((k) => k in rb && sameValue(ra[k], rb[k]));
}
