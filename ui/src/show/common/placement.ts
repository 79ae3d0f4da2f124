// Where a pop-up menu opens in the window.

// A menu keeps this far from the window's top and bottom edges.
export const MENU_EDGE = 8;

export interface MenuPlacement {
  left: number;
  top?: number; // the menu hangs down from the pointer...
  bottom?: number; // ...or, opened upwards, stands on it (distance from the window's bottom)
  maxHeight: number; // it scrolls beyond this, so its last item is always reachable
  up: boolean;
}

// A menu opened near the bottom of the window grows upwards from the pointer when there is
// not room for it below and more room above; either way it never runs off the window.
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  maxRight: number,
  maxBottom: number,
): MenuPlacement {
  const left = Math.max(0, Math.min(x, width - maxRight));
  const py = Math.max(0, Math.min(y, height));
  const below = height - py - MENU_EDGE;
  const above = py - MENU_EDGE;
  if (below >= maxBottom || below >= above) return { left, top: py, maxHeight: Math.max(0, below), up: false };
  return { left, bottom: height - py, maxHeight: Math.max(0, above), up: true };
}
