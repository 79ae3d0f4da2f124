// The long line drawn a window at a time: which rows are drawn for a scroll position and the rows'
// measured heights, the room the others keep, rows handed on as the window moves, and the rows
// that stay drawn wherever the list is scrolled (the focused one).
import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { KeyedList } from "../../src/show/common/keyedList";
import { OVERSCAN_ROWS, ROW_ESTIMATE_PX, WindowedList } from "../../src/show/common/windowedList";
import { windowRange } from "../../src/show/common/windowRange";

describe("windowRange", () => {
  const rows = (n: number, h = 0) => Array.from({ length: n }, () => h);
  it.each([
    { what: "an empty list", heights: [], scrollTop: 0, viewport: 500, range: [0, 0, 0, 0] },
    // Short enough to be drawn whole, wherever it is scrolled.
    {
      what: "a list drawn whole",
      heights: rows(30, 40),
      scrollTop: 900,
      viewport: 100,
      whole: 30,
      range: [0, 30, 0, 0],
    },
    { what: "a short list, drawn whole", heights: rows(5, 40), scrollTop: 0, viewport: 500, range: [0, 5, 0, 0] },
    // Rows of 40 with a gap of 10: row k starts at 50k. The view 1000..1200 shows rows 20 to 23.
    {
      what: "the middle of a long list",
      heights: rows(100, 40),
      scrollTop: 1000,
      viewport: 200,
      range: [18, 26, 18 * 50, 74 * 50],
    },
    {
      what: "scrolled to its end",
      heights: rows(100, 40),
      scrollTop: 4800,
      viewport: 200,
      range: [94, 100, 94 * 50, 0],
    },
    // Rows never measured count as the average of those that were: (30 + 70) / 2 = 50, and 60 with the gap.
    {
      what: "rows not measured yet",
      heights: [30, 70, ...rows(98)],
      scrollTop: 6000,
      viewport: 120,
      range: [97, 100, 30 + 10 + 70 + 10 + 95 * 60, 0],
    },
    { what: "a view of no height", heights: rows(100, 40), scrollTop: 0, viewport: 0, range: [0, 3, 0, 97 * 50] },
    // Pinned rows outside the window are drawn on their own, the rows between them and the
    // window kept as room: the view 0..100 draws rows 0 to 3; row 60 alone, 56 rows of room above it.
    {
      what: "a pinned row far below the view",
      heights: rows(100, 40),
      scrollTop: 0,
      viewport: 100,
      pinned: [60],
      range: [0, 4, 0, 39 * 50],
      drawn: [0, 1, 2, 3, 60],
      skips: [0, 0, 0, 0, 56 * 50],
    },
    // The focused row 5 and the dragged row 97 around a view at 4000..4100 (rows 80 to 81, so 78 to 83).
    {
      what: "pinned rows on both sides of the view",
      heights: rows(100, 40),
      scrollTop: 4000,
      viewport: 100,
      pinned: [97, 5, 97],
      range: [78, 84, 5 * 50, 2 * 50],
      drawn: [5, 78, 79, 80, 81, 82, 83, 97],
      skips: [5 * 50, 72 * 50, 0, 0, 0, 0, 0, 13 * 50],
    },
    {
      what: "a pinned row in view",
      heights: rows(100, 40),
      scrollTop: 0,
      viewport: 100,
      pinned: [2],
      range: [0, 4, 0, 96 * 50],
      drawn: [0, 1, 2, 3],
      skips: [0, 0, 0, 0],
    },
  ])("$what", ({ heights, scrollTop, viewport, range, pinned, whole, drawn, skips }) => {
    const got = windowRange({
      heights,
      estimate: 40,
      gap: 10,
      scrollTop,
      viewport,
      overscan: 2,
      pinned,
      wholeUpTo: whole,
    });
    expect([got.start, got.end, got.before, got.after]).toEqual(range);
    if (drawn) expect([got.rows, got.skips]).toEqual([drawn, skips]);
    else expect(got.rows).toEqual(Array.from({ length: got.end - got.start }, (_, i) => got.start + i));
  });
});

let host: HTMLElement | undefined;
afterEach(() => {
  if (!host) return;
  render(null, host);
  host.remove();
  host = undefined;
  delete (globalThis as { ResizeObserver?: unknown }).ResizeObserver;
});

const keys = Array.from({ length: 300 }, (_, i) => `k${i}`);
const show = (list: readonly string[] = keys) =>
  render(
    <WindowedList
      tag="ol"
      attrs={{ class: "rows" }}
      keys={list}
      item={(k) => (
        <li data-key={k} tabIndex={0}>
          {k}
        </li>
      )}
    />,
    host!,
  );
const list = () => host!.querySelector<HTMLElement>("ol.rows")!;
const drawn = () => [...list().children].map((e) => e.textContent);
const room = () => [list().style.getPropertyValue("--window-before"), list().style.getPropertyValue("--window-after")];
const scrollTo = async (top: number) => {
  list().scrollTop = top;
  list().dispatchEvent(new Event("scroll"));
  await new Promise((r) => setTimeout(r));
};

describe("WindowedList", () => {
  it("draws the rows that fill the window and keeps the room of the rest, then follows the scroll", async () => {
    host = document.body.appendChild(document.createElement("div"));
    show();
    // Not measured (no layout here): rows of the estimate fill the window's height, and a few more.
    const fill = Math.ceil(window.innerHeight / ROW_ESTIMATE_PX) + OVERSCAN_ROWS;
    expect(drawn()).toEqual(keys.slice(0, fill));
    expect(room()).toEqual(["0px", `${(300 - fill) * ROW_ESTIMATE_PX}px`]);

    const elements = new Map([...list().children].map((e) => [e.textContent, e]));
    await scrollTo(100 * ROW_ESTIMATE_PX);
    const first = 100 - OVERSCAN_ROWS;
    expect(drawn()).toEqual(keys.slice(first, first + fill + OVERSCAN_ROWS));
    expect(room()).toEqual([
      `${first * ROW_ESTIMATE_PX}px`,
      `${(300 - first - fill - OVERSCAN_ROWS) * ROW_ESTIMATE_PX}px`,
    ]);
    // The rows scrolled out handed their elements to the rows scrolled in.
    expect([...list().children].filter((e) => [...elements.values()].includes(e)).length).toBe(fill);

    // A line that moves on under the window draws the singers now at those places.
    show([...keys.slice(1), keys[0]]);
    expect(drawn()[0]).toBe(keys[first + 1]);
  });

  it.each([
    {
      what: "the focused row",
      focused: true,
      hold: (row: HTMLElement) => row.focus(),
      release: (row: HTMLElement) => row.blur(),
    },
    {
      what: "the dragged row",
      focused: false,
      hold: (row: HTMLElement) => row.dispatchEvent(new Event("dragstart", { bubbles: true })),
      release: (row: HTMLElement) => row.dispatchEvent(new Event("dragend", { bubbles: true })),
    },
  ])("keeps $what drawn on its own wherever the list is scrolled", async ({ focused, hold, release }) => {
    host = document.body.appendChild(document.createElement("div"));
    show();
    const row = list().querySelector<HTMLElement>('[data-key="k5"]')!;
    hold(row);
    // The view at the end of the line (jsdom's window is the view): its rows and the held row.
    const view = Math.ceil(window.innerHeight / ROW_ESTIMATE_PX);
    await scrollTo(300 * ROW_ESTIMATE_PX - window.innerHeight);
    const first = 300 - view - OVERSCAN_ROWS;
    expect(row.isConnected).toBe(true);
    expect(document.activeElement === row).toBe(focused);
    expect(drawn()).toEqual(["k5", ...keys.slice(first)]);
    // At its place: five rows of room above it, and the rows between it and the window above
    // the window's first row.
    const windowTop = list().children[1] as HTMLElement;
    expect([room()[0], windowTop.style.marginTop]).toEqual([
      `${5 * ROW_ESTIMATE_PX}px`,
      `${(first - 6) * ROW_ESTIMATE_PX}px`,
    ]);
    release(row);
    await new Promise((r) => setTimeout(r));
    expect(drawn()).toEqual(keys.slice(first));
    expect([room()[0], windowTop.style.marginTop]).toEqual([`${first * ROW_ESTIMATE_PX}px`, ""]);
  });

  it("counts each row as measured once it is drawn", async () => {
    // The observer the page would have: it reports each drawn row at 100 px and the list at 400.
    const observers: { cb: ResizeObserverCallback; targets: Element[] }[] = [];
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = class {
      targets: Element[] = [];
      constructor(cb: ResizeObserverCallback) {
        observers.push({ cb, targets: this.targets });
      }
      observe(e: Element) {
        this.targets.push(e);
      }
      unobserve(e: Element) {
        this.targets.splice(this.targets.indexOf(e), 1);
      }
      disconnect() {
        this.targets.length = 0;
      }
    };
    host = document.body.appendChild(document.createElement("div"));
    show();
    const [o] = observers;
    Object.defineProperty(list(), "clientHeight", { value: 400, configurable: true });
    const report = () =>
      o.cb(
        o.targets.map((target) => ({ target, borderBoxSize: [{ blockSize: 100, inlineSize: 300 }] }) as never),
        {} as ResizeObserver,
      );
    report();
    await new Promise((r) => setTimeout(r));
    // Four rows of 100 fill the list's 400, then the rows beyond; every row counts 100 now.
    expect(drawn()).toEqual(keys.slice(0, 4 + OVERSCAN_ROWS));
    expect(room()).toEqual(["0px", `${(300 - 4 - OVERSCAN_ROWS) * 100}px`]);
  });
});

describe("KeyedList handing on rows", () => {
  it("draws an arriving item into the elements of one that left only when asked to", () => {
    const at = document.body.appendChild(document.createElement("div"));
    host = at;
    const showList = (k: string[], recycle: boolean) =>
      render(
        <KeyedList tag="ul" attrs={{ class: "rows" }} keys={k} recycle={recycle} item={(key) => <li>{key}</li>} />,
        at,
      );
    for (const recycle of [true, false]) {
      showList(["a", "b"], recycle);
      const b = at.querySelectorAll("li")[1];
      showList(["a", "c"], recycle);
      const now = at.querySelectorAll("li");
      expect([...now].map((e) => e.textContent)).toEqual(["a", "c"]);
      expect(now[1] === b).toBe(recycle);
      render(null, at);
    }
  });
});
