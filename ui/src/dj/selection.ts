// Row selection shared by the playlist and the library dock: plain click, Ctrl toggle and Shift
// ranges from an anchor, kept to the files still listed after every reload.

export interface Selection {
  paths: ReadonlySet<string>;
  anchor: number | null;
}

export const emptySelection = (): Selection => ({ paths: new Set(), anchor: null });

export function clickRow(
  sel: Selection,
  rows: readonly string[],
  index: number,
  mods: { shift?: boolean; ctrl?: boolean },
): Selection {
  const path = rows[index];
  if (path === undefined) return sel;
  if (mods.shift && sel.anchor !== null && sel.anchor < rows.length) {
    const [lo, hi] = sel.anchor <= index ? [sel.anchor, index] : [index, sel.anchor];
    const next = new Set(mods.ctrl ? sel.paths : []);
    for (let i = lo; i <= hi; i++) next.add(rows[i]);
    return { paths: next, anchor: sel.anchor };
  }
  if (mods.ctrl) {
    const next = new Set(sel.paths);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return { paths: next, anchor: index };
  }
  if (sel.paths.size === 1 && sel.paths.has(path)) return { paths: new Set(), anchor: index };
  return { paths: new Set([path]), anchor: index };
}

export function keepListed(sel: Selection, rows: readonly string[]): Selection {
  const listed = new Set(rows);
  return {
    paths: new Set(Array.from(sel.paths).filter((p) => listed.has(p))),
    anchor: sel.anchor !== null && sel.anchor < rows.length ? sel.anchor : null,
  };
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

export function menuHeading(rows: readonly { artist?: string; title?: string }[]): string {
  if (rows.length !== 1) return `${rows.length} tracks selected`;
  const r = rows[0];
  return r.artist ? `${r.artist} — ${r.title ?? ""}` : (r.title ?? "");
}

// A floating menu's place: at least 4 px inside the window.
export function menuPlace(
  x: number,
  y: number,
  width: number,
  height: number,
  viewW: number,
  viewH: number,
): { x: number; y: number } {
  return { x: Math.max(4, Math.min(x, viewW - width - 4)), y: Math.max(4, Math.min(y, viewH - height - 4)) };
}
