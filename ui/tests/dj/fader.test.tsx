// The vertical faders drawn by the page: where a pointer and the keys put the value (pitch,
// channel and master ranges), and the fader reporting each change of its keys once.
import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { FADER_THUMB, faderFraction, faderValueAfterKey, faderValueAt, snapFader } from "../../src/dj/fader";
import { VFader } from "../../src/dj/VFader";
import { mountRoot } from "../support/mountRoot";

const PITCH = { min: -1, max: 1, step: 0.001 };
const CHANNEL = { min: 0, max: 1, step: 0.01 };
const MASTER = { min: 0, max: 1.5, step: 0.01 };

describe("the fader arithmetic", () => {
  // A fader box at y = 100, 110 px high: the thumb's centre travels from 107 (top) to 203.
  it.each([
    ["the top of the travel is the maximum", 107, CHANNEL, 1],
    ["the bottom of the travel is the minimum", 203, CHANNEL, 0],
    ["past either end it stays at the end", 20, MASTER, 1.5],
    ["below the box it is the minimum", 400, PITCH, -1],
    ["the middle of a pitch fader is zero", 155, PITCH, 0],
    ["a quarter up the master travel", 179, MASTER, 0.38],
  ])("%s", (_, y, range, want) => {
    expect(faderValueAt(y, 100, 110, range)).toBe(want);
  });

  it("snaps to the step without float dust and reads the fill's share", () => {
    expect(snapFader(0.1 + 0.2, CHANNEL)).toBe(0.3);
    expect(snapFader(0.12345, PITCH)).toBe(0.123);
    expect(snapFader(Number.NaN, MASTER)).toBe(0);
    expect(faderFraction(0, PITCH)).toBe(0.5);
    expect(faderFraction(2, MASTER)).toBe(1);
    expect(faderValueAt(150, 100, FADER_THUMB, CHANNEL)).toBe(0);
  });

  it.each([
    ["ArrowUp", 0.5, 0.51],
    ["ArrowRight", 0.5, 0.51],
    ["ArrowDown", 0.5, 0.49],
    ["ArrowLeft", 0, 0],
    ["PageUp", 0.95, 1],
    ["PageDown", 0.5, 0.4],
    ["Home", 0.5, 0],
    ["End", 0.5, 1],
    ["a", 0.5, null],
  ])("the %s key moves a channel fader at %s to %s", (key, from, want) => {
    expect(faderValueAfterKey(from, key, CHANNEL)).toBe(want);
  });

  it("steps a pitch fader by its own step", () => {
    expect(faderValueAfterKey(0, "ArrowUp", PITCH)).toBe(0.001);
    expect(faderValueAfterKey(0, "PageDown", PITCH)).toBe(-0.2);
  });
});

describe("a vertical fader", () => {
  let root: HTMLElement;
  mountRoot((el) => (root = el));
  function mount(value: number) {
    const got: number[] = [];
    const draw = (v: number) =>
      render(
        <VFader
          min={0}
          max={1}
          step={0.01}
          value={v}
          label="Channel fader deck A"
          onInput={(x) => (got.push(x), draw(x))}
        />,
        root,
      );
    act(() => draw(value));
    return { el: root.querySelector<HTMLElement>('[role="slider"]')!, got };
  }

  // Pointer drags are driven in both engines by the browser tests (jsdom has no pointer events).
  it("moves with the keys, reporting each new value once, and says where it stands", () => {
    const { el, got } = mount(0.5);
    act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true })));
    act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true })));
    act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true })));
    expect(got).toEqual([0.51, 1]);
    expect([
      el.getAttribute("aria-valuenow"),
      el.getAttribute("aria-orientation"),
      el.getAttribute("aria-label"),
    ]).toEqual(["1", "vertical", "Channel fader deck A"]);
  });
});
