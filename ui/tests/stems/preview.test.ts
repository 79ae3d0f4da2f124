// Previewing a finished track, adding it to the library or discarding it, and the refresh of the
// local copy after a re-render, with the fake bridge and fake timers.
import { describe, expect, it, vi } from "vitest";
import { PREVIEW_POLL_MS } from "../../src/stems/preview";
import { type FakeBridge, settle } from "../support/fakeBridge";
import { type Rig, loads, openPage, track } from "./rig";
import { withPageTimers } from "../support/pageTimers";

let rig: Rig;
withPageTimers(() => rig?.page.close());

const tick = async (ms = PREVIEW_POLL_MS) => {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
};

// A finished track "a" whose local state the test sets; a download to the pending folder holds it.
function finished(f: FakeBridge, state: Record<string, string> = {}) {
  let localState = { ...state };
  f.on("nb_cloud_tracks", { tracks: [track("a", "done")] })
    .on("nb_local_state", () => localState)
    .on("nb_cloud_download", (a: Record<string, unknown>) => {
      localState = { ...localState, [a.jobId as string]: a.dest as string };
      return `/data/${a.dest}/a.zip`;
    })
    .on("nb_pending_path", "/data/Nimbral Pending/a.zip")
    .on("preview_start", false)
    .on("preview_status", { file: "/data/Nimbral Pending/a.zip", playing: true, error: null })
    .on("preview_show_window", true)
    .on("preview_stop", null)
    .on("nb_preview_main", null)
    .on("audio_get_info", { state: "stopped" })
    .on("audio_stop", null)
    .on("nb_pending_add_to_library", "/lib/Nimbral/a.zip")
    .on("nb_pending_discard", null);
  return { set: (s: Record<string, string>) => (localState = s) };
}

describe("previewing a finished track", () => {
  it("holds the track first, plays it in the headphones with the window, and ends when the player stops", async () => {
    rig = await openPage((f) => finished(f));
    const pv = rig.page.preview;
    pv.toggleChooser("a");
    expect(pv.chooser.value).toBe("a");
    await pv.headphones("a");
    expect(rig.fake.argsOf("nb_cloud_download")).toEqual([{ jobId: "a", dest: "pending" }]);
    expect(rig.page.local.value.a).toBe("pending");
    expect(rig.fake.argsOf("preview_start")[0]).toMatchObject({ filePath: "/data/Nimbral Pending/a.zip", pitch: 0 });
    await settle();
    expect(rig.fake.names()).toContain("preview_show_window");
    expect(pv.running.value).toEqual({ id: "a", mode: "headphones" });
    expect(rig.page.rowBusy.value.a).toBeUndefined();
    await tick();
    expect(pv.running.value).not.toBeNull();
    rig.fake.on("preview_status", { file: null, playing: false, error: "Could not decode the audio" });
    await tick();
    expect(pv.running.value).toBeNull();
    expect(rig.page.errorLine.value).toBe("Could not decode the audio");
    const polls = rig.fake.argsOf("preview_status").length;
    await tick(PREVIEW_POLL_MS * 3);
    expect(rig.fake.argsOf("preview_status").length).toBe(polls);
  });

  it("says a silent preview, and that a track already in the library is not previewed", async () => {
    rig = await openPage((f) => finished(f, { a: "pending" }).set({ a: "pending" }));
    rig.fake.on("preview_start", true);
    await rig.page.preview.headphones("a");
    expect(rig.fake.argsOf("nb_cloud_download")).toEqual([]);
    expect(rig.page.statusLine.value).toBe(
      "🔇 Silent preview — the headphone cue is off or shares an output with karaoke/Lullmix, so only the video window plays.",
    );
    rig.page.close();

    let downloaded = 0;
    rig = await openPage((f) => {
      finished(f);
      // The download finds the track in the library already.
      f.on("nb_cloud_download", () => void downloaded++).on("nb_local_state", () =>
        downloaded ? { a: "library" } : {},
      );
    });
    await rig.page.preview.headphones("a");
    expect(rig.page.statusLine.value).toBe("Already in your library.");
    expect(rig.fake.argsOf("preview_start")).toEqual([]);
    expect(rig.page.preview.running.value).toBeNull();
  });

  it("asks before interrupting a playing song on the main output", async () => {
    rig = await openPage((f) => finished(f, { a: "pending" }).set({ a: "pending" }));
    rig.fake.on("audio_get_info", { state: "playing" });
    const pv = rig.page.preview;
    pv.toggleChooser("a");
    await pv.main("a");
    expect(pv.interruptFor.value).toBe("a");
    expect(rig.fake.argsOf("nb_preview_main")).toEqual([]);
    await pv.interruptAndPlay("a");
    expect(pv.interruptFor.value).toBeNull();
    expect(rig.fake.argsOf("nb_preview_main")).toEqual([{ jobId: "a" }]);
    expect(pv.running.value).toEqual({ id: "a", mode: "main" });
    // The main-window preview ends when the karaoke output stops.
    await tick();
    expect(pv.running.value).not.toBeNull();
    rig.fake.on("audio_get_info", { state: "stopped" });
    await tick();
    expect(pv.running.value).toBeNull();
  });

  it("goes on when the playback state cannot be read, and a failed poll ends the preview", async () => {
    rig = await openPage((f) => finished(f, { a: "pending" }).set({ a: "pending" }));
    rig.fake.fail("audio_get_info", "Audio thread unavailable");
    await rig.page.preview.main("a");
    expect(rig.fake.argsOf("nb_preview_main")).toEqual([{ jobId: "a" }]);
    await tick();
    expect(rig.page.preview.running.value).toBeNull();
  });

  // The player's status answers, each held until the test lets it go.
  function heldStatus() {
    const waiting: ((s: object) => void)[] = [];
    rig.fake.on("preview_status", () => new Promise((r) => waiting.push(r)));
    return { waiting, answer: (i: number, s: object) => waiting[i]({ file: "/p/a.zip", error: null, ...s }) };
  }

  it("asks the player again only a second after its answer", async () => {
    rig = await openPage((f) => finished(f, { a: "pending" }).set({ a: "pending" }));
    await rig.page.preview.headphones("a");
    await settle();
    const status = heldStatus();
    await tick(PREVIEW_POLL_MS * 6);
    expect(status.waiting).toHaveLength(1);
    status.answer(0, { playing: true });
    await tick(PREVIEW_POLL_MS - 1);
    expect(status.waiting).toHaveLength(1);
    await tick(1);
    expect(status.waiting).toHaveLength(2);
    expect(rig.page.preview.running.value).toEqual({ id: "a", mode: "headphones" });
  });

  it("drops a late answer of an earlier preview of the same track", async () => {
    rig = await openPage((f) => finished(f, { a: "pending" }).set({ a: "pending" }));
    const pv = rig.page.preview;
    await pv.headphones("a");
    await settle();
    const status = heldStatus();
    await tick();
    expect(status.waiting).toHaveLength(1);
    rig.fake.on("preview_status", { file: "/p/a.zip", playing: true, error: null });
    await pv.headphones("a"); // stops the first and plays again
    await settle();
    status.answer(0, { playing: false, error: "Could not decode the audio" });
    await tick();
    expect([pv.running.value, rig.page.errorLine.value]).toEqual([{ id: "a", mode: "headphones" }, ""]);
    rig.fake.on("preview_status", { file: null, playing: false, error: null });
    await tick();
    expect(pv.running.value).toBeNull();
  });

  it("stops a running preview before the next one, and the stop button stops the player", async () => {
    rig = await openPage((f) => finished(f, { a: "pending" }).set({ a: "pending" }));
    const pv = rig.page.preview;
    await pv.headphones("a");
    await pv.main("a");
    expect(rig.fake.argsOf("preview_stop").length).toBe(1);
    expect(pv.running.value?.mode).toBe("main");
    await pv.stop();
    expect(rig.fake.argsOf("audio_stop").length).toBe(1);
    expect(pv.running.value).toBeNull();
  });
});

describe("adding to the library and discarding", () => {
  it("moves a held track into the library, stopping its preview, and refreshes", async () => {
    rig = await openPage((f) => finished(f, { a: "pending" }).set({ a: "pending" }));
    const pv = rig.page.preview;
    await pv.headphones("a");
    pv.toggleChooser("a");
    const before = loads(rig);
    await pv.addToLibrary("a");
    expect(rig.fake.argsOf("preview_stop").length).toBe(1);
    expect(rig.fake.argsOf("nb_pending_add_to_library")).toEqual([{ jobId: "a" }]);
    expect(rig.fake.argsOf("nb_cloud_download")).toEqual([]);
    expect(pv.chooser.value).toBeNull();
    expect(rig.page.statusLine.value).toBe("Added to your library.");
    expect(loads(rig)).toBe(before + 1);
  });

  it("downloads straight into the library a track not held, and clears the busy mark on failure", async () => {
    rig = await openPage((f) => finished(f));
    await rig.page.preview.addToLibrary("a");
    expect(rig.fake.argsOf("nb_cloud_download")).toEqual([{ jobId: "a", dest: "library" }]);
    rig.fake.fail("nb_cloud_download", "Download failed (HTTP 404 Not Found)");
    await rig.page.preview.addToLibrary("a");
    expect(rig.page.errorLine.value).toBe("Download failed (HTTP 404 Not Found)");
    expect(rig.page.rowBusy.value.a).toBeUndefined();
  });

  it("discards the held copy and reloads the local state", async () => {
    const local = { state: {} as { set: (s: Record<string, string>) => void } };
    rig = await openPage((f) => {
      local.state = finished(f, { a: "pending" });
      local.state.set({ a: "pending" });
    });
    rig.fake.on("nb_pending_discard", () => void local.state.set({}));
    rig.page.preview.toggleChooser("a");
    await rig.page.preview.discard("a");
    expect(rig.fake.argsOf("nb_pending_discard")).toEqual([{ jobId: "a" }]);
    expect(rig.page.preview.chooser.value).toBeNull();
    expect(rig.page.statusLine.value).toBe("Discarded — the track is still in your Nimbral account.");
    expect(rig.page.local.value).toEqual({});
  });
});

describe("after a re-render", () => {
  it.each([
    [{ a: "pending" }, [{ jobId: "a", dest: "pending" }], "Updated the held copy."],
    [{ a: "library" }, [{ jobId: "a", dest: "library" }], "Updated the copy in your library."],
    [{}, [], ""],
  ])("fetches the local copy again to where it was (%j)", async (state, downloads, status) => {
    rig = await openPage((f) => finished(f, state).set(state));
    const before = loads(rig);
    await rig.page.preview.afterRender("a");
    expect(rig.fake.argsOf("nb_cloud_download")).toEqual(downloads);
    expect(rig.page.statusLine.value).toBe(status);
    expect(loads(rig)).toBe(before + 1);
  });
});
