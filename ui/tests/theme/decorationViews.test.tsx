// Which ornaments each theme shows, and that motion stays off when the host asks for less.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DeskAssistant, ThemeDecorations } from "../../src/theme/decorations/Decorations";
import { mountRoot } from "../support/mountRoot";

let root: HTMLElement;
const reduce = (on: boolean) =>
  vi.stubGlobal("matchMedia", (q: string) => ({
    matches: on && q.includes("reduce"),
    media: q,
    addEventListener() {},
    removeEventListener() {},
  }));

beforeEach(() => {
  reduce(false);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
mountRoot((el) => (root = el));

describe("theme ornaments", () => {
  it.each([
    ["lcars", [".cframe-frame"]],
    ["broadway", [".marquee-bulbs"]],
    ["haunted", [".cobweb-tl", ".cobweb-tr", ".candles"]],
    ["arcade", [".arcade-ticker"]],
    ["custom:premium-purple-rain", [".rain-canvas"]],
    ["custom:market-premium-purple-rain", [".rain-canvas"]],
    ["studio", []],
    ["custom:dracula-noir", []],
  ])("%s shows %j", async (theme, parts) => {
    await act(() => render(<ThemeDecorations theme={theme} showName={null} />, root));
    for (const sel of parts) {
      const el = root.querySelector(sel);
      expect(el, sel).not.toBeNull();
      expect(el!.getAttribute("aria-hidden")).toBe("true");
    }
    if (parts.length === 0) expect(root.innerHTML).toBe("");
  });

  it("lights 24 of the 40 marquee bulbs and ten candles", async () => {
    await act(() => render(<ThemeDecorations theme="broadway" showName={null} />, root));
    expect([root.querySelectorAll(".bulb").length, root.querySelectorAll(".bulb.lit").length]).toEqual([40, 24]);
    await act(() => render(<ThemeDecorations theme="haunted" showName={null} />, root));
    expect(root.querySelectorAll(".candle")).toHaveLength(10);
  });

  it("draws no rain at all under reduced motion", async () => {
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    reduce(true);
    await act(() => render(<ThemeDecorations theme="custom:premium-purple-rain" showName={null} />, root));
    expect(getContext).not.toHaveBeenCalled();
    render(null, root);
    reduce(false);
    await act(() => render(<ThemeDecorations theme="custom:premium-purple-rain" showName={null} />, root));
    expect(getContext).toHaveBeenCalledWith("2d");
  });

  it("keeps the bulbs still under reduced motion", async () => {
    vi.useFakeTimers();
    reduce(true);
    await act(() => render(<ThemeDecorations theme="broadway" showName={null} />, root));
    const lit = () => Array.from(root.querySelectorAll(".bulb")).map((b) => b.classList.contains("lit"));
    const before = lit();
    await act(() => void vi.advanceTimersByTime(2000));
    expect(lit()).toEqual(before);
    reduce(false);
    render(null, root);
    await act(() => render(<ThemeDecorations theme="broadway" showName={null} />, root));
    await act(() => void vi.advanceTimersByTime(160));
    expect(lit()).not.toEqual(before);
  });

  it("brings the assistant after 8 s with a tip, and any button hides it", async () => {
    vi.useFakeTimers();
    await act(() => render(<DeskAssistant />, root));
    expect(root.querySelector(".desk-assistant")).toBeNull();
    await act(() => void vi.advanceTimersByTime(8000));
    expect(root.querySelector(".desk-assistant.surprised")).not.toBeNull();
    expect(root.querySelector(".desk-assistant-bubble p")!.textContent).toMatch(/^(It looks like|I see|I notice)/);
    await act(() => void vi.advanceTimersByTime(600));
    expect(root.querySelector(".desk-assistant.surprised")).toBeNull();
    await act(() => (root.querySelector('button[aria-label="Dismiss Wiry"]') as HTMLButtonElement).click());
    expect(root.querySelector(".desk-assistant")).toBeNull();
    await act(() => void vi.advanceTimersByTime(180_000));
    expect(root.querySelector(".desk-assistant")).not.toBeNull();
  });
});
