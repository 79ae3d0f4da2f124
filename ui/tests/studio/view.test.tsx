// The studio panel mounted: its heading under the track's local number, and closing it, by its
// button or by the row going away, ends the poll of a render still running.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import type { EditorEnv } from "../../src/studio/editor";
import { TrackStudio } from "../../src/studio/TrackStudio";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

// The timing editor's stem never arrives; the panel under test is the studio's own.
const editorEnv: EditorEnv = {
  fetchStem: () => new Promise(() => undefined),
  objectUrl: () => "blob:x",
  revoke: () => undefined,
  decode: async () => ({ duration: 0, samples: new Float32Array(0) }),
  closeAudio: () => undefined,
};

let fake: FakeBridge;
let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null); // jsdom draws nothing
  fake = installFakeBridge()
    .on("nb_review_render", {})
    .on("nb_cloud_job", { id: "j1", status: "rendering", title: "T" });
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});
mountRoot((el) => (root = el));

const polls = () => fake.argsOf("nb_cloud_job").length - 1; // less the panel's load

describe("the panel's heading", () => {
  it("codes the track by the local number it is given, over the service's", async () => {
    fake.on("nb_cloud_job", { id: "j1", status: "done", track_no: 7, artist: "Service", title: "T" });
    await act(() =>
      render(
        <TrackStudio
          jobId="j1"
          seq={42}
          artist="Lizzo"
          title="Juice"
          onClose={() => undefined}
          editorEnv={editorEnv}
        />,
        root,
      ),
    );
    await act(() => settle());
    expect([
      root.querySelector(".studio-bar strong")?.textContent,
      root.querySelector(".timing-head .badge")?.textContent,
    ]).toEqual(["NB-0042 · Lizzo — Juice", "NB-0042"]);
  });
});

describe("closing the studio during a render", () => {
  it.each([
    ["its Close button", () => root.querySelector<HTMLButtonElement>(".studio-bar button")!.click()],
    ["the panel unmounting", () => render(null, root)],
  ])("by %s stops the poll", async (_how, closeIt) => {
    const rendered = vi.fn();
    // The row's owner unmounts the panel when asked to close it.
    const onClose = vi.fn(() => render(null, root));
    await act(() =>
      render(
        <TrackStudio
          jobId="j1"
          onClose={onClose}
          onRendered={rendered}
          env={{ saveDialog: async () => null }}
          editorEnv={editorEnv}
        />,
        root,
      ),
    );
    await act(() => settle());
    await act(() => root.querySelector<HTMLButtonElement>(".look-apply")!.click());
    await act(async () => void (await vi.advanceTimersByTimeAsync(2500 * 2)));
    expect(polls()).toBe(2);
    await act(() => closeIt());
    await vi.advanceTimersByTimeAsync(2500 * 300);
    expect([polls(), rendered.mock.calls.length]).toEqual([2, 0]);
  });
});
