// The shortcut editor window: its title and notices by profile, and recording from the page.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { createShortcutEditor } from "../../src/shortcuts/editor";
import { ShortcutsWindow, openShortcutsWindow } from "../../src/shortcuts/ShortcutsWindow";
import type { ProfilesCore } from "../../src/profiles/profiles";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

let root: HTMLElement;
let fake: FakeBridge;
const core = (stored: unknown): ProfilesCore => ({
  getAppSetting: async () => JSON.stringify(stored),
  setAppSetting: async () => null,
  setReservedNames: async () => null,
});
const button = (label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

beforeEach(() => {
  fake = installFakeBridge();
  setPreferenceStore(memoryStorage());
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});
mountRoot((el) => (root = el));

describe("the shortcuts window", () => {
  it("without an active profile says so and disables the buttons", async () => {
    const ed = createShortcutEditor(core({ profiles: [], active: "" }));
    await act(() => render(<ShortcutsWindow editor={ed} />, root));
    await act(settle);
    expect(root.querySelector("h1")!.textContent).toBe("Keyboard shortcuts");
    expect(root.textContent).toContain(
      "Select or create a DJ profile in the main Settings window before assigning shortcuts.",
    );
    expect(root.textContent).toContain("No other DJ profiles are stored on this rig.");
    expect(button("Record Play / Pause / Start shortcut").disabled).toBe(true);
    expect(Array.from(root.querySelectorAll("h2")).map((h) => h.textContent)).toEqual([
      "Live controls",
      "Navigation",
      "Displays",
      "Import from another DJ",
    ]);
    expect(document.documentElement.dataset.page).toBe("shortcut-settings");
  });

  it("records a combination pressed in the window", async () => {
    const ed = createShortcutEditor(
      core({
        profiles: [
          { name: "Ann", settings: {} },
          { name: "Bo", settings: {} },
        ],
        active: "Ann",
      }),
    );
    await act(() => render(<ShortcutsWindow editor={ed} />, root));
    await act(settle);
    expect(root.querySelector("h1")!.textContent).toBe("Ann's keyboard shortcuts");
    await act(() => button("Record Toggle fullscreen shortcut").click());
    expect(button("Record Toggle fullscreen shortcut").textContent).toBe("Listening…");
    expect(root.querySelector('[data-action="toggleFullscreen"] kbd')!.textContent).toBe("Press keys…");
    const e = new KeyboardEvent("keydown", { key: "F9", cancelable: true, bubbles: true });
    await act(async () => {
      window.dispatchEvent(e);
      await settle();
    });
    expect(e.defaultPrevented).toBe(true);
    expect(root.querySelector('[data-action="toggleFullscreen"] kbd')!.textContent).toBe("F9");
    expect(root.textContent).toContain("Saved Toggle fullscreen as F9.");
  });

  it("says so when its Close button cannot hide the window", async () => {
    const ed = createShortcutEditor(core({ profiles: [], active: "" }));
    (fake.window as unknown as Record<string, () => Promise<unknown>>).hide = async () => {
      throw "no such window";
    };
    await act(() => render(<ShortcutsWindow editor={ed} />, root));
    await act(async () => {
      Array.from(root.querySelectorAll("button"))
        .find((b) => b.textContent === "Close")!
        .click();
      await settle();
    });
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Couldn't close this window: no such window");
  });

  it("opens through the shell, or says the window is unavailable", async () => {
    const shown: string[] = [];
    const w = fake.window as unknown as Record<string, (label: string) => Promise<unknown>>;
    w.show = async (l) => void shown.push(`show:${l}`);
    w.unminimize = async (l) => void shown.push(`unminimize:${l}`);
    w.setFocus = async (l) => void shown.push(`focus:${l}`);
    await openShortcutsWindow();
    expect(shown).toEqual(["show:shortcuts", "unminimize:shortcuts", "focus:shortcuts"]);
    w.exists = async () => false;
    await expect(openShortcutsWindow()).rejects.toBe("The shortcut settings window is unavailable.");
  });
});
