// The preview window: its bar texts, the frame precedence between events and polls, and closing
// the window stopping the preview.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { NO_GRAPHICS, fileName, frameAfterStatus, placeholder, playTime, timeLine } from "../../src/windows/preview";
import { PreviewWindow } from "../../src/windows/PreviewWindow";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

describe("bar and picture texts", () => {
  it.each([
    ["/songs/Adele - Hello.zip", "Adele - Hello.zip"],
    ["C:\\Karaoke\\SC\\SC1001-01.cdg", "SC1001-01.cdg"],
    ["mixed/dir\\name.mp3", "name.mp3"],
    [null, ""],
  ])("%s is named %s", (path, name) => expect(fileName(path)).toBe(name));

  it.each([
    [75.9, "1:15"],
    [0, "0:00"],
    [600, "10:00"],
    [-1, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%s s reads %s", (secs, text) => expect(playTime(secs)).toBe(text));

  it("shows the total only when it is known, and no time when not playing", () => {
    expect(timeLine({ playing: true, position: 75.9, duration: 0 })).toBe("1:15");
    expect(timeLine({ playing: true, position: 5, duration: 200 })).toBe("0:05 / 3:20");
    expect(timeLine({ playing: false, position: 5, duration: 200 })).toBeNull();
  });

  it.each([
    [{ playing: true, has_cdg: false, error: "Cannot open file" }, "Cannot open file", true],
    [{ playing: true, has_cdg: false }, NO_GRAPHICS, false],
    [{ playing: true, has_cdg: true }, "Waiting for preview…", false],
    [null, "Waiting for preview…", false],
  ])("%j shows %s", (s, text, error) => expect(placeholder(s)).toEqual({ text, error }));

  it("never replaces a shown frame by a polled one; a stopped status clears it", () => {
    expect(frameAfterStatus("event", { playing: true, frame: "older" })).toBe("event");
    expect(frameAfterStatus(null, { playing: true, frame: "polled" })).toBe("polled");
    expect(frameAfterStatus("event", { playing: false, frame: "polled" })).toBeNull();
    expect(frameAfterStatus("event", null)).toBe("event");
  });
});

describe("the window", () => {
  let fake: FakeBridge;
  let root: HTMLElement;
  let visibility: DocumentVisibilityState;

  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    fake.label = "preview";
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  });
  afterEach(() => {
    setTransport(null);
    vi.useRealTimers();
  });
  mountRoot((el) => (root = el));

  it("shows the playing file with its time and frames, and clears them when the preview ends", async () => {
    fake.on("preview_status", {
      playing: true,
      file: "C:\\Karaoke\\Adele - Hello.zip",
      silent: true,
      has_cdg: true,
      position: 75.9,
      duration: 0,
      error: null,
      frame: "UE9MTA==",
    });
    await act(() => render(<PreviewWindow />, root));
    await act(() => settle());
    expect(root.querySelector(".pv-name")?.textContent).toBe("Adele - Hello.zip");
    expect(root.querySelector(".pv-name")?.getAttribute("title")).toBe("C:\\Karaoke\\Adele - Hello.zip");
    expect(root.querySelector(".pv-silent")?.textContent).toBe("🔇 silent");
    expect(root.querySelector(".pv-time")?.textContent).toBe("1:15");
    expect(root.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,UE9MTA==");
    await act(() => fake.fire("preview-cdg-frame", "RVZFTlQ="));
    await act(() => void vi.advanceTimersByTime(500));
    await act(() => settle());
    expect(fake.argsOf("preview_status").length).toBe(2);
    expect(root.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,RVZFTlQ=");

    await act(() => fake.fire("preview-ended"));
    expect(root.querySelector("img")).toBeNull();
    expect(root.querySelector(".pv-name")?.textContent).toBe("Preview");
    expect(root.textContent).toContain("Waiting for preview…");
  });

  it("stops the preview when its window is closed (hidden), and ignores a failed stop", async () => {
    fake.on("preview_status", { playing: true, file: "/k/a.mp3", has_cdg: false, position: 3, duration: 0 });
    fake.fail("preview_stop", "no preview");
    await act(() => render(<PreviewWindow />, root));
    await act(() => settle());
    expect(root.textContent).toContain(NO_GRAPHICS);
    visibility = "hidden";
    await act(() => void document.dispatchEvent(new Event("visibilitychange")));
    await act(() => settle());
    expect(fake.names().filter((n) => n === "preview_stop").length).toBe(1);
    // Hidden again without a preview playing: nothing to stop.
    fake.on("preview_status", { playing: false, file: null });
    await act(() => void vi.advanceTimersByTime(500));
    await act(() => settle());
    await act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(fake.names().filter((n) => n === "preview_stop").length).toBe(1);
  });
});
