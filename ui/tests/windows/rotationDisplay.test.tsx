// The rotation display: its rows and numbering, the density and grid that pack the queue, the
// ticker and zoom rules, and the window against the fake bridge.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import type { DisplayCloud } from "../../src/windows/display";
import { RotationDisplay } from "../../src/windows/RotationDisplay";
import {
  density,
  displayRows,
  itemCount,
  parseTickerMessages,
  parseTickerSecs,
  queueGrid,
  zoomDisplay,
} from "../../src/windows/rotationDisplay";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { lineView, slot } from "./fixtures";
import { mountRoot } from "../support/mountRoot";

const turn = (names: string[], title = "Song", artist = "Artist") => ({
  singer_names: names,
  song_title: title,
  song_artist: artist,
  is_group: names.length > 1,
  has_file: true,
});

const singers = (n: number, from = 0) => Array.from({ length: n }, (_, i) => slot([`S${from + i}`]));

describe("rows", () => {
  it("features the turn in progress with the current slot's members and numbers the queue from #3", () => {
    const current = slot(["Ann", "Bo"], { is_current: true, account_ids: ["acc-a", null], band_name: "The Duo" });
    const rows = displayRows(
      lineView(
        [
          current,
          slot(["Cy"], { song_title: "Hello", song_artist: "Adele" }),
          slot(["Di"], { song_label: "SC-1" }),
          slot(["Ed"]),
        ],
        {
          in_progress: turn(["Ann", "Bo"], "Islands", ""),
        },
      ),
    );
    expect(rows.featured).toEqual({
      label: "Ann + Bo",
      song: "Islands",
      isGroup: true,
      members: ["Ann", "Bo"],
      account_ids: ["acc-a", null],
    });
    expect(rows.onDeck).toMatchObject({ label: "Cy", song: "Hello — Adele", isGroup: false });
    expect(rows.queue.map((r) => [r.label, r.song])).toEqual([
      ["Di", "SC-1"],
      ["Ed", ""],
    ]);
    expect(rows.firstNumber).toBe(3);
    expect(rows.singerCount).toBe(4);
  });

  it.each([
    ["a paused first slot", { paused: true }],
    ["a first slot flagged as a no-show", { flagged_no_show: true }],
  ])("without a turn, %s is not featured: it is on deck and the numbering starts at #2", (_, extra) => {
    const rows = displayRows(lineView([slot(["Ann"], extra), slot(["Bo"]), slot(["Cy"])]));
    expect(rows.featured).toBeNull();
    expect(rows.onDeck?.label).toBe("Ann");
    expect(rows.queue.map((r) => r.label)).toEqual(["Bo", "Cy"]);
    expect(rows.firstNumber).toBe(2);
  });

  it("without a turn features an available first slot; a turn without a current slot keeps every slot upcoming", () => {
    const free = displayRows(lineView([slot(["Ann"]), slot(["Bo"])]));
    expect([free.featured?.label, free.onDeck?.label, free.queue.length]).toEqual(["Ann", "Bo", 0]);
    const noCurrent = displayRows(lineView([slot(["Ann"]), slot(["Bo"])], { in_progress: turn(["Zed"]) }));
    expect(noCurrent.featured).toMatchObject({ label: "Zed", members: ["Zed"], account_ids: [] });
    expect([noCurrent.onDeck?.label, noCurrent.queue.map((r) => r.label)]).toEqual(["Ann", ["Bo"]]);
  });

  it("keeps only unpaused waiting entries of the pause queue, with their blockers", () => {
    const rows = displayRows(
      lineView([], {
        pause_queue: [
          slot(["Ann"], { waiting_on: ["Bo", "Cy"], song_title: "Duet" }),
          slot(["Di"], { paused: true, waiting_on: ["Ed"] }),
          slot(["Fay"], { paused: true }),
        ],
      }),
    );
    expect(rows.waiting.map((r) => [r.label, r.song, r.blockers])).toEqual([["Ann", "Duet", ["Bo", "Cy"]]]);
    expect(itemCount(rows)).toBe(2);
  });
});

describe("density and grid", () => {
  it.each([
    [9, "roomy"],
    [10, "medium"],
    [18, "medium"],
    [19, "compact"],
  ] as const)("%i items are %s", (items, d) => expect(density(items)).toBe(d));

  it("counts the featured row, the upcoming rows and two for a waiting section", () => {
    const view = lineView([slot(["Now"], { is_current: true }), ...singers(10)], { in_progress: turn(["Now"]) });
    expect(itemCount(displayRows(view))).toBe(11);
    expect(density(11)).toBe("medium");
    const waiting = lineView(singers(3), { pause_queue: [slot(["W"], { waiting_on: ["X"] })] });
    expect(itemCount(displayRows(waiting))).toBe(1 + 2 + 2);
  });

  it("packs 24 compact queue rows into a 400 px area as 6 per column in 3 columns, 18 shown", () => {
    const view = lineView([slot(["Now"], { is_current: true }), ...singers(25)], { in_progress: turn(["Now"]) });
    const rows = displayRows(view);
    expect(itemCount(rows)).toBe(26);
    expect(rows.queue.length).toBe(24);
    expect(queueGrid(rows.queue.length, 400, density(26))).toEqual({ rowsPerColumn: 6, columns: 3, shown: 18 });
  });

  it.each([
    [5, 0, "roomy", { rowsPerColumn: 1, columns: 3, shown: 3 }],
    [0, 500, "roomy", { rowsPerColumn: 5, columns: 1, shown: 0 }],
    [4, 96, "roomy", { rowsPerColumn: 1, columns: 3, shown: 3 }],
    [4, 180, "roomy", { rowsPerColumn: 2, columns: 2, shown: 4 }],
    [7, 400, "medium", { rowsPerColumn: 5, columns: 2, shown: 7 }],
  ] as const)("%i rows in %i px (%s)", (n, h, d, grid) => expect(queueGrid(n, h, d)).toEqual(grid));
});

describe("preferences and zoom", () => {
  it("reads ticker lines and seconds", () => {
    expect(parseTickerMessages("  Two for one  \n\n   \r\nHappy birthday Sam\n")).toEqual([
      "Two for one",
      "Happy birthday Sam",
    ]);
    expect(parseTickerMessages(null)).toEqual([]);
    expect([2, 3, 120, 121].map((n) => parseTickerSecs(String(n)))).toEqual([8, 3, 120, 8]);
    expect(["", "abc", "7.5", null].map((t) => parseTickerSecs(t))).toEqual([8, 8, 8, 8]);
  });

  it("zooms by tenths within 0.5 to 3, rounded to two decimals", () => {
    expect(zoomDisplay(2.95, "in")).toEqual({ scale: 3, stored: "3" });
    expect(zoomDisplay(1.1, "in")).toEqual({ scale: 1.2, stored: "1.2" });
    expect(zoomDisplay(0.55, "out")).toEqual({ scale: 0.5, stored: "0.5" });
    expect(zoomDisplay(2.4, "reset")).toEqual({ scale: 1, stored: "1" });
  });
});

describe("the window", () => {
  let fake: FakeBridge;
  let root: HTMLElement;
  let storage: ReturnType<typeof memoryStorage>;
  const cloud: DisplayCloud & { asked: string[][] } = {
    asked: [],
    badges: async () => [{ id: "star", name: "Star", emoji: "⭐", tier: 3 }],
    async featured(ids) {
      this.asked.push(ids);
      return [{ singer_id: "acc-cy", achievement_id: "star" }];
    },
    avatarUrl: (id) => `https://cloud.test/api/singer/${id}/avatar`,
  };

  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    fake.label = "rotation";
    storage = memoryStorage({
      "orvella-rotation-ticker-messages": "First\nSecond",
      "orvella-rotation-ticker-secs": "5",
    });
    setPreferenceStore(storage);
    cloud.asked = [];
  });
  afterEach(() => {
    setTransport(null);
    setPreferenceStore(null);
    vi.useRealTimers();
  });
  mountRoot((el) => (root = el));

  async function mount() {
    await act(() => render(<RotationDisplay cloud={cloud} />, root));
    await act(() => settle());
  }

  it("shows the line, the waiting section, the count and the QR square, and rolls the ticker", async () => {
    fake
      .on(
        "get_line_view",
        lineView(
          [
            slot(["Ann"], { is_current: true }),
            slot(["Bo"], { song_title: "Hello" }),
            slot(["Cy"], { account_ids: ["acc-cy"] }),
          ],
          {
            in_progress: turn(["Ann"], "Valerie", "Amy"),
            pause_queue: [slot(["Di"], { waiting_on: ["Ed", "Flo"] })],
          },
        ),
      )
      .on("get_server_info", { qr_data: "ws://10.0.0.5:8080/singer", kiosk_only: false, cloud_qr_data: null });
    await mount();
    const text = root.textContent ?? "";
    for (const t of [
      "NOW SINGING",
      "Valerie — Amy",
      "ON DECK",
      "Hello",
      "#3",
      "WAITING ON PARTNERS",
      "⏳ waiting on Ed, Flo",
      "Current singers: 3",
    ])
      expect(text).toContain(t);
    expect(root.querySelector(".rd-featured")?.textContent).toContain("Ann");
    expect(root.querySelector("[role=img]")?.getAttribute("aria-label")).toBe(
      "Duv Ozidevo Zoredu — live current queue — scan QR to sign up",
    );
    await vi.waitFor(() =>
      expect(root.querySelector("img.rd-qr")?.getAttribute("src")).toMatch(/^data:image\/png;base64,/),
    );
    expect(root.querySelector(".rd-queue-card .featured-badge")?.getAttribute("title")).toBe("Star");
    expect(cloud.asked).toEqual([["acc-cy"]]);
    expect(root.querySelector(".rd-ticker")?.textContent).toBe("First");
    await act(() => void vi.advanceTimersByTime(5000));
    expect(root.querySelector(".rd-ticker")?.textContent).toBe("Second");
    await act(() => void vi.advanceTimersByTime(5000));
    expect(root.querySelector(".rd-ticker")?.textContent).toBe("First");

    // Another window changes the messages: the ticker starts again at the first one.
    storage.setItem("orvella-rotation-ticker-messages", "Only one");
    await act(
      () => void window.dispatchEvent(new StorageEvent("storage", { key: "orvella-rotation-ticker-messages" })),
    );
    await act(() => void vi.advanceTimersByTime(20000));
    expect(root.querySelector(".rd-ticker")?.textContent).toBe("Only one");
  });

  it("polls one at a time, keeps the last line on a failure and logs it", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let release: () => void = () => undefined;
    fake
      .on("get_line_view", lineView([slot(["Ann"])]))
      .on("get_server_info", () => new Promise((r) => (release = () => r(null))));
    await mount();
    await act(() => void vi.advanceTimersByTime(6000));
    expect(fake.argsOf("get_line_view").length).toBe(1); // the first poll still waits on the server info
    await act(() => release());
    await act(() => settle());
    fake.fail("get_line_view", "core busy");
    await act(() => void vi.advanceTimersByTime(2000));
    expect(fake.argsOf("get_line_view").length).toBe(2);
    await act(() => settle());
    expect(errors).toHaveBeenCalledWith("Rotation display poll error:", "core busy");
    expect(root.textContent).toContain("CURRENT SINGER");
    expect(root.querySelector("img.rd-qr")).toBeNull();
  });

  it("invites the first singer on an empty line and zooms with the keys", async () => {
    fake.on("get_line_view", lineView([])).on("get_server_info", null);
    await mount();
    expect(root.textContent).toContain("The line is open — come sing!");
    expect(root.textContent).toContain("Current singers: 0");
    const key = (k: string) => {
      const e = new KeyboardEvent("keydown", { key: k, ctrlKey: true, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    await act(() => void (key("=") && key("+")));
    expect(storage.data.get("orvella-rotation-display-scale")).toBe("1.2");
    expect((root.querySelector(".rd-stage") as HTMLElement).style.transform).toBe("scale(1.2)");
    await act(() => void key("0"));
    expect(storage.data.get("orvella-rotation-display-scale")).toBe("1");
  });
});
