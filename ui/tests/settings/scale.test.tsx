// The host window scale set on the settings page's slider (another window's change is followed
// by the console's storage listener, tested with the start-up).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readPref } from "../../src/app/prefs/storage";
import { type PageRig, openSettingsPage } from "./rig";

let rig: PageRig | null = null;
beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => undefined));
afterEach(() => {
  rig?.close();
  rig = null;
  document.documentElement.style.removeProperty("--ui-scale");
});

describe("host window scale", () => {
  it("the slider stores and applies the scale", async () => {
    rig = await openSettingsPage();
    const slider = rig.root.querySelector<HTMLInputElement>('input[aria-label="Host window scale"]')!;
    slider.value = "1.5";
    slider.dispatchEvent(new Event("input"));
    expect(readPref("orvella-ui-scale")).toBe("1.5");
    expect(document.documentElement.style.getPropertyValue("--ui-scale")).toBe("1.5");
  });
});
