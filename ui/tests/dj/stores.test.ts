// The shared DJ stores: what each event does to them, the waveform fetcher's single flight and
// back-off, the listener batch, the audible track and the stored library choices.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import * as s from "../../src/dj/stores";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { playing, snapshot, track, waveform, automix } from "./fixtures";

let fake: FakeBridge;
let storage: ReturnType<typeof memoryStorage>;
let errors: unknown[][];

beforeEach(async () => {
  vi.useFakeTimers();
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...a: unknown[]) => void errors.push(a));
  fake = installFakeBridge();
  storage = memoryStorage();
  setPreferenceStore(storage);
  s.resetDjStores();
  await s.startDjListeners();
});
afterEach(async () => {
  await s.stopDjListeners();
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("events", () => {
  it("keeps the latest snapshot and automix state", () => {
    fake.fire("dj-state", snapshot({ state: "stopped" }));
    fake.fire("dj-state", snapshot({ state: "paused" }));
    fake.fire("automix-state", automix({ phase: "transitioning" }));
    expect(s.djSnapshot.value?.decks[0].state).toBe("paused");
    expect(s.automixState.value?.phase).toBe("transitioning");
  });

  it.each([
    ["dj-engine-error", { message: "device gone" }, "device gone"],
    ["dj-engine-error", { message: "" }, "DJ audio engine error"],
    ["dj-cue-error", { message: "cue audio device stopped" }, "Headphone cue: cue audio device stopped"],
    ["dj-cue-error", { message: "" }, "Headphone cue device error"],
    ["dj-cue-error", {}, "Headphone cue device error"],
  ])("%s %j shows %s until dismissed", (event, payload, text) => {
    fake.fire(event, payload);
    expect(s.djError.value).toBe(text);
    s.clearDjError();
    expect(s.djError.value).toBeNull();
  });

  it("keeps an existing snapshot when the first fetch answers null", () => {
    s.setInitialSnapshot(null);
    expect(s.djSnapshot.value).toBeNull();
    s.setInitialSnapshot(snapshot({ state: "stopped" }));
    s.setInitialSnapshot(null);
    expect(s.djSnapshot.value?.decks[0].state).toBe("stopped");
  });

  it("patches the deck holding an analysed file and refetches its waveform", async () => {
    fake.on("dj_get_waveform", (a: Record<string, unknown>) => waveform(a.filepath as string));
    fake.fire(
      "dj-state",
      snapshot(
        playing("/m/a.mp3", { track: track("/m/a.mp3", { bpm: null, key_camelot: null }) }),
        playing("/m/b.mp3"),
      ),
    );
    const before = s.djSnapshot.value!.decks[1];
    fake.fire("dj-analysis-ready", {
      filepath: "/m/a.mp3",
      duration_secs: 200,
      bpm: 124.5,
      bpm_confidence: 0.8,
      beat_anchor_secs: 0.2,
      beat_interval_secs: 0.48,
      grid_manual: false,
      key_camelot: "5B",
    });
    const a = s.djSnapshot.value!.decks[0].track!;
    expect([a.bpm, a.key_camelot, a.duration_secs, a.beat_interval_secs]).toEqual([124.5, "5B", 200, 0.48]);
    expect(s.djSnapshot.value!.decks[1]).toBe(before);
    await settle();
    expect(s.deckWaveforms.value.has("/m/a.mp3")).toBe(true);
  });

  it("leaves the snapshot alone for a file on neither deck but still refetches its waveform", async () => {
    fake.on("dj_get_waveform", (a: Record<string, unknown>) => waveform(a.filepath as string));
    const snap = snapshot(playing("/m/a.mp3"));
    fake.fire("dj-state", snap);
    fake.fire("dj-analysis-ready", { filepath: "/m/other.mp3", bpm: 99 });
    expect(s.djSnapshot.value).toBe(snap);
    await settle();
    expect(fake.argsOf("dj_get_waveform")).toEqual([{ filepath: "/m/other.mp3" }]);
  });
});

describe("the waveform fetcher", () => {
  it("shares one outstanding request and never caches a pending answer", async () => {
    let answer = waveform("/m/a.mp3", 10, { pending: true, peaks: [], rms: [] });
    fake.on("dj_get_waveform", () => answer);
    const one = s.ensureWaveform("/m/a.mp3");
    const two = s.ensureWaveform("/m/a.mp3");
    await Promise.all([one, two]);
    expect(fake.argsOf("dj_get_waveform")).toHaveLength(1);
    expect(s.deckWaveforms.value.has("/m/a.mp3")).toBe(false);
    answer = waveform("/m/a.mp3", 10);
    await s.ensureWaveform("/m/a.mp3");
    await s.ensureWaveform("/m/a.mp3");
    expect(fake.argsOf("dj_get_waveform")).toHaveLength(2);
    expect(s.deckWaveforms.value.get("/m/a.mp3")?.peaks).toHaveLength(10);
    await s.ensureWaveform("");
    expect(fake.argsOf("dj_get_waveform")).toHaveLength(2);
  });

  it("asks again when the analysis finishes while a pending request is still out", async () => {
    let release: (v: unknown) => void = () => {};
    fake.on("dj_get_waveform", () => new Promise((r) => (release = r)));
    const first = s.ensureWaveform("/m/a.mp3");
    await settle();
    fake.fire("dj-analysis-ready", { filepath: "/m/a.mp3", bpm: 120 });
    fake.on("dj_get_waveform", (a: Record<string, unknown>) => waveform(a.filepath as string, 10));
    release(waveform("/m/a.mp3", 10, { pending: true, peaks: [], rms: [] }));
    await first;
    await settle();
    expect(fake.argsOf("dj_get_waveform")).toHaveLength(2);
    expect(s.deckWaveforms.value.get("/m/a.mp3")?.peaks).toHaveLength(10);
  });

  it("backs off 15 s after a failure", async () => {
    fake.fail("dj_get_waveform", "analysis store locked");
    await s.ensureWaveform("/m/a.mp3");
    expect(errors[0]).toEqual(["Failed to fetch waveform for /m/a.mp3:", "analysis store locked"]);
    fake.on("dj_get_waveform", (a: Record<string, unknown>) => waveform(a.filepath as string));
    await vi.advanceTimersByTimeAsync(14_999);
    await s.ensureWaveform("/m/a.mp3");
    expect(fake.argsOf("dj_get_waveform")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await s.ensureWaveform("/m/a.mp3");
    expect(fake.argsOf("dj_get_waveform")).toHaveLength(2);
    expect(s.deckWaveforms.value.has("/m/a.mp3")).toBe(true);
  });

  it("blocks a file whose analysis failed until it is analysed", async () => {
    fake.on("dj_get_waveform", (a: Record<string, unknown>) => waveform(a.filepath as string));
    fake.fire("dj-analysis-failed", { filepath: "/m/bad.mp3", message: "unreadable" });
    expect(errors[0]).toEqual(["DJ analysis failed for /m/bad.mp3: unreadable"]);
    await vi.advanceTimersByTimeAsync(3_600_000);
    await s.ensureWaveform("/m/bad.mp3");
    expect(fake.argsOf("dj_get_waveform")).toEqual([]);
    fake.fire("dj-analysis-ready", { filepath: "/m/bad.mp3", bpm: 100 });
    await settle();
    expect(s.deckWaveforms.value.has("/m/bad.mp3")).toBe(true);
  });
});

describe("the listener batch", () => {
  it("registers the six DJ events once and removes them all", async () => {
    await s.startDjListeners();
    const events = [
      "dj-state",
      "dj-analysis-ready",
      "dj-analysis-failed",
      "dj-engine-error",
      "automix-state",
      "dj-cue-error",
    ];
    expect(events.map((e) => fake.listenerCount(e))).toEqual([1, 1, 1, 1, 1, 1]);
    await s.stopDjListeners();
    expect(events.map((e) => fake.listenerCount(e))).toEqual([0, 0, 0, 0, 0, 0]);
    fake.fire("dj-state", snapshot());
    expect(s.djSnapshot.value).toBeNull();
    await s.stopDjListeners();
  });
});

describe("the audible track", () => {
  it.each([
    ["no deck playing", snapshot({ state: "paused", track: track("/a") }), null],
    ["deck A alone", snapshot(playing("/a")), "/a"],
    ["deck B alone", snapshot({}, playing("/b")), "/b"],
    ["both, crossfader at 0.5", snapshot(playing("/a"), playing("/b"), { crossfader: 0.5 }), "/b"],
    ["both, crossfader at 0.49", snapshot(playing("/a"), playing("/b"), { crossfader: 0.49 }), "/a"],
    ["playing without a track", snapshot({ state: "playing" }), null],
  ])("%s", (_, snap, expected) => {
    expect(s.audibleTrackPath(snap)).toBe(expected);
  });
  it("is null without a snapshot", () => expect(s.audibleTrackPath()).toBeNull());
});

describe("the library choices", () => {
  it("stores the folder and the pane; an unknown pane reads as search", () => {
    s.setBreakLibraryPath("/music/breaks");
    s.setBreakLibraryPane("explorer");
    expect([storage.data.get("setting_break_track_library_path"), storage.data.get("lullmix-library-pane")]).toEqual([
      "/music/breaks",
      "explorer",
    ]);
    storage.data.set("lullmix-library-pane", "tree");
    s.resetDjStores();
    expect([s.breakLibraryPath.value, s.breakLibraryPane.value]).toEqual(["/music/breaks", "search"]);
  });

  it("takes a picked folder as the path", async () => {
    fake.openDialog = (async () => "/picked") as unknown as typeof fake.openDialog;
    expect(await s.chooseBreakLibraryFolder()).toBe("/picked");
    expect(s.breakLibraryPath.value).toBe("/picked");
  });

  it.each([
    [0, "#f5a623"],
    [1, "#2ed573"],
    [2, "#4aa3ff"],
    [3, "#e94560"],
    [5, "#2ed573"],
  ])("cue slot %i is %s", (slot, colour) => {
    expect(s.cueColour(slot)).toBe(colour);
  });
});
