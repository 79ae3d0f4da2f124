// The element a view test renders into. `mountRoot` gives the calling suite (the file, or the
// describe it is called in) a fresh one in the document before each test, and after each test
// unmounts what was rendered there, so its effects are cleaned up, and removes it.
import { render } from "preact";
import { afterEach, beforeEach } from "vitest";

export function newRoot(): HTMLElement {
  const root = document.createElement("div");
  document.body.appendChild(root);
  return root;
}

export function dropRoot(root: HTMLElement): void {
  render(null, root);
  root.remove();
}

// Registered after the suite's own hooks, its clean-up runs before theirs (hooks unwind as a
// stack), so a view unmounts while the bridge and timers it used are still in place.
export function mountRoot(take: (root: HTMLElement) => void): void {
  let root: HTMLElement | null = null;
  beforeEach(() => {
    root = newRoot();
    take(root);
  });
  afterEach(() => {
    if (root) dropRoot(root);
    root = null;
  });
}
