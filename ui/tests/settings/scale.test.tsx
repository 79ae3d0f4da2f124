// The host window scale set on the settings page's slider (another window's change is followed
// by the console's storage listener, tested with the start-up).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storedUiScale } from "../../src/services/prefs/uiScale";
import { readPref } from "../../src/services/prefs/storage";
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

  // Every stop the slider offers is stored as it is and read back the same, so the slider
  // shows the stored value after a reload or in another window.
  it.each([
    ["1.05", "1.05", "105%"],
    ["0.55", "0.55", "55%"],
    ["2.45", "2.45", "245%"],
    ["1", "1.0", "100%"],
    ["2.5", "2.5", "250%"],
  ])("a slider step of %s is stored as %s and read back", async (input, stored, shown) => {
    rig = await openSettingsPage();
    const slider = rig.root.querySelector<HTMLInputElement>('input[aria-label="Host window scale"]')!;
    expect(slider.step).toBe("0.05");
    slider.value = input;
    slider.dispatchEvent(new Event("input"));
    expect(readPref("orvella-ui-scale")).toBe(stored);
    expect(storedUiScale()).toBe(Number(input));
    await new Promise((r) => setTimeout(r, 0));
    expect(slider.value).toBe(input);
    expect(slider.parentElement!.textContent).toBe(shown);
  });
});
