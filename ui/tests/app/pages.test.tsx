// The tabs fetched when opened: drawn once their script has loaded, and a failed load (a file
// replaced by an update while the window was open) shown on the tab and tried again on request.
import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import { mountRoot } from "../support/mountRoot";

let root: HTMLElement;
mountRoot((el) => (root = el));

const load = vi.hoisted(() => ({ attempts: 0 }));
vi.mock("../../src/gigs/GigsTab", () => {
  load.attempts++;
  if (load.attempts === 1) throw new Error("Failed to fetch dynamically imported module");
  return { GigsTab: () => <p class="gigs-stub">the gigs</p> };
});

describe("a tab loaded when opened", () => {
  it("shows a failed load with its reason, loads on Try again, and draws the page", async () => {
    const { LazyPage, loadPage } = await import("../../src/app/console/pages");
    await act(async () => render(<LazyPage tab="gigs" />, root));
    expect(root.textContent).toContain("Loading…");
    await act(() => loadPage("gigs"));
    const alert = root.querySelector('[role="alert"]');
    expect(alert?.querySelector("strong")?.textContent).toBe("This tab could not be loaded");
    // (the test runner words the import's failure its own way)
    expect(alert?.querySelector("span")?.textContent).toMatch(/\S/);
    const again = [...root.querySelectorAll("button")].find((b) => b.textContent === "Try again")!;
    await act(async () => again.click());
    await act(() => loadPage("gigs"));
    expect(root.querySelector(".gigs-stub")?.textContent).toBe("the gigs");
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(load.attempts).toBe(2);
  });
});
