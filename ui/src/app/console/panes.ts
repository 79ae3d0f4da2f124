// The Rotation tab's pane sizes: the player's height, the rotation panel's width and the
// search panel's share of the right column, each within its bounds.
import { readNumberPref, writePref } from "../../services/prefs/storage";
import type { PaneSizes } from "../../services/console/store";

export const PANE_BOUNDS = {
  playerH: { key: "orvella-layout-player-h", fallback: 142, min: 90, max: 420 },
  rotW: { key: "orvella-layout-rot-w", fallback: 360, min: 240, max: 900 },
  searchPct: { key: "orvella-layout-search-pct", fallback: 50, min: 15, max: 85 },
} as const;

export type Pane = keyof typeof PANE_BOUNDS;

export function clampPane(pane: Pane, value: number): number {
  const b = PANE_BOUNDS[pane];
  if (!Number.isFinite(value)) return b.min;
  return Math.min(b.max, Math.max(b.min, value));
}

// A stored value that is not a finite number takes the lower bound; a missing one the default.
export function storedPanes(): PaneSizes {
  const read = (pane: Pane) => {
    const b = PANE_BOUNDS[pane];
    return readNumberPref(b.key, b.fallback, b.min, b.max, b.min);
  };
  return { playerH: read("playerH"), rotW: read("rotW"), searchPct: read("searchPct") };
}

export function storePane(pane: Pane, value: number): void {
  const text = pane === "searchPct" ? value.toFixed(1) : String(Math.round(value));
  writePref(PANE_BOUNDS[pane].key, text);
}
