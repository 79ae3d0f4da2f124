// The drum machine: the look-ahead scheduler on the audio clock with its lamps and swing, solo
// and mute, presets, deck sync, quantised live-pad recording, the window event and keys, the
// voices' synthesis, and the looper's takes and layers.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { DrumMachineView } from "../../src/dj/DrumMachine";
import { type DrumMachine, PRESETS, STEPS, TIMER_MS, createDrumMachine, sendDrumCommand } from "../../src/dj/drums";
import { playVoice, softClipCurve } from "../../src/dj/drumVoices";
import { type Looper, type Recorder, createLooper } from "../../src/dj/looper";
import { readAudioFile } from "../../src/dj/sfx";
import { djSnapshot, resetDjStores } from "../../src/dj/stores";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type FakeAudioContext, type FakeNode, bytesOf, fakeAudioContext } from "./fakeAudio";
import { playing, snapshot, track } from "./fixtures";
import { mountRoot } from "../support/mountRoot";

let fake: FakeBridge;
let ctx: FakeAudioContext;
let hits: [string, number, number][];
let latency: number;

// A machine at 150 BPM (a 0.1 s step) whose voices are recorded, not synthesised.
function machine(): DrumMachine {
  const m = createDrumMachine({
    context: () => ctx as unknown as BaseAudioContext,
    output: () => ({ kind: "drums" }) as unknown as AudioNode,
    latency: () => latency,
    play: (voice, time, level) => void hits.push([voice, Number(time.toFixed(6)), level]),
  });
  m.setTempo(150);
  return m;
}

// Moves the audio clock and lets the 25 ms timer run once.
async function tick(clock: number): Promise<void> {
  ctx.currentTime = clock;
  await vi.advanceTimersByTimeAsync(TIMER_MS);
}

const steps = (...n: number[]) => Array.from({ length: STEPS }, (_, i) => n.includes(i + 1));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge();
  setPreferenceStore(memoryStorage());
  resetDjStores();
  ctx = fakeAudioContext();
  hits = [];
  latency = 0;
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("the scheduler", () => {
  it("books each step within 0.12 s of the audio clock, starting 0.06 s out, with odd sixteenths swung", async () => {
    const m = machine();
    m.clear();
    m.toggleStep("kick", 0);
    m.toggleStep("kick", 1);
    m.toggleStep("kick", 2);
    m.swing.value = 50;
    ctx.currentTime = 10;
    m.start();
    expect(hits).toEqual([["kick", 10.06, 0.85]]);
    await tick(10.03);
    expect(hits).toHaveLength(1);
    // Step 2 falls at 10.16 and is delayed by 50 % × 0.4 of a step.
    await tick(10.05);
    expect(hits.at(-1)).toEqual(["kick", 10.18, 0.85]);
    await tick(10.15);
    expect(hits.at(-1)).toEqual(["kick", 10.26, 0.85]);
    expect(hits).toHaveLength(3);
  });

  it("lights each step's lamp when it is heard through the bridge, and stopping cancels what is pending", async () => {
    latency = 0.05;
    const m = machine();
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    m.step.value = 9;
    await vi.advanceTimersByTimeAsync(109 - TIMER_MS);
    expect(m.step.value).toBe(9);
    // (0.06 - 0 + 0.05) s after the start, minus the timer passes already run.
    await vi.advanceTimersByTimeAsync(110 - (109 - TIMER_MS));
    expect(m.step.value).toBe(0);
    ctx.currentTime = 0.05;
    await vi.advanceTimersByTimeAsync(TIMER_MS);
    m.stop();
    const before = hits.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect([m.step.value, hits.length, m.running.value]).toEqual([0, before, false]);
  });

  it("never moves a lamp back when the bridge's latency drops between passes", async () => {
    // Step 0 is booked with the engine's latency; the bridge then falls back to the page's own
    // output, and step 1 comes due first.
    latency = 0.3;
    const m = machine();
    m.start();
    latency = 0;
    await tick(0.05);
    await vi.advanceTimersByTimeAsync(200 - TIMER_MS);
    expect(m.step.value).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(m.step.value).toBe(1);
    m.stop();
  });

  it("plays only soloed tracks, never muted ones, and every unmuted track once the solo is off", () => {
    const m = machine();
    m.toggleSolo("kick");
    m.toggleMute("snare");
    m.toggleSolo("snare");
    m.start();
    expect(hits.map((h) => h[0])).toEqual(["kick"]);
    m.stop();
    hits = [];
    m.toggleSolo("kick");
    m.toggleSolo("snare");
    m.start();
    // Step 1 of House 4/4: kick, closed hat (the snare is muted).
    expect(hits.map((h) => h[0])).toEqual(["kick", "hat_c"]);
  });

  it("keeps the next step at least 0.03 s out after a tempo change, and measures bars at the tempo", async () => {
    const m = machine();
    m.clear();
    m.toggleStep("clap", 1);
    ctx.currentTime = 5;
    m.start();
    ctx.currentTime = 5.15;
    m.setTempo(120);
    await tick(5.15);
    expect(hits).toEqual([["clap", 5.18, 0.85]]);
    expect(m.barLength()).toBeCloseTo(2);
  });
});

describe("patterns", () => {
  it.each(Object.entries(PRESETS))("%s replaces every row with its own", (name, rows) => {
    const m = machine();
    m.toggleStep("tom", 0);
    m.choosePreset(name);
    expect(m.tracks.value.map((t) => t.steps)).toEqual(rows.map((r) => steps(...r)));
    expect(m.preset.value).toBe(name);
  });

  it("starts as House 4/4 with the tom on 12 and 14, and CLR empties every row", () => {
    const m = machine();
    expect(m.tracks.value.map((t) => [t.id, t.steps])).toEqual([
      ["kick", steps(1, 5, 9, 13)],
      ["snare", steps(5, 13)],
      ["clap", steps(5, 13)],
      ["hat_c", steps(1, 3, 5, 7, 9, 11, 13, 15)],
      ["hat_o", steps(3, 7, 11, 15)],
      ["tom", steps(12, 14)],
    ]);
    m.clear();
    expect(m.tracks.value.every((t) => t.steps.every((on) => !on))).toBe(true);
  });

  it("syncs the tempo to a deck's BPM at its rate, and leaves it without a BPM", () => {
    const m = machine();
    djSnapshot.value = snapshot(playing("/m/a.mp3", { rate: 1.05 }), {
      state: "stopped",
      track: track("/m/b.mp3", { bpm: null }),
    });
    expect(m.syncTo(0)).toBe(true);
    expect(m.tempo.value).toBe(126);
    expect(m.syncTo(1)).toBe(false);
    expect(m.tempo.value).toBe(126);
  });
});

describe("live pads", () => {
  let root: HTMLElement;
  mountRoot((el) => (root = el));

  it("quantises a hit into its track's nearest step while armed and running, and nowhere otherwise", async () => {
    const m = machine();
    m.clear();
    ctx.currentTime = 2;
    m.hitPad(0);
    m.recArmed.value = true;
    m.hitPad(0);
    expect(m.tracks.value[0].steps.some(Boolean)).toBe(false);
    m.start();
    // The bar began at 2.06; 0.44 s in is nearest to step 5 (index 4).
    ctx.currentTime = 2.5;
    m.hitPad(0);
    m.hitPad(6);
    // 1.58 s in rounds to index 16, which is the next bar's first step.
    ctx.currentTime = 3.64;
    m.hitPad(1);
    expect(m.tracks.value.map((t) => t.steps.flatMap((on, i) => (on ? [i] : [])))).toEqual([[4], [0], [], [], [], []]);
    expect(hits.filter((h) => h[0] === "perc_cow")).toEqual([["perc_cow", 2.5, 0.85]]);
    expect(m.litPads.value).toEqual(new Set([0, 6, 1]));
    await vi.advanceTimersByTimeAsync(140);
    expect(m.litPads.value.size).toBe(0);
  });

  it("follows the window event and the keys Q-I while on screen", async () => {
    const m = machine();
    const looper = createLooper(m, looperDeps().deps);
    await act(() => render(<DrumMachineView m={m} looper={looper} visible={true} />, root));
    sendDrumCommand("start");
    expect(m.running.value).toBe(true);
    sendDrumCommand("start");
    sendDrumCommand("toggle");
    expect(m.running.value).toBe(false);
    sendDrumCommand("stop");
    sendDrumCommand("toggle");
    expect(m.running.value).toBe(true);
    sendDrumCommand("stop");
    hits = [];
    sendDrumCommand("pad", 8);
    sendDrumCommand("pad", 9);
    sendDrumCommand("pad", 0);
    for (const key of ["Q", "i", "z"])
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "w", ctrlKey: true, bubbles: true }));
    expect(hits.map((h) => h[0])).toEqual(["perc_shaker", "kick", "perc_shaker"]);
    await act(() => render(<DrumMachineView m={m} looper={looper} visible={false} />, root));
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "q", bubbles: true }));
    expect(hits).toHaveLength(3);
  });
});

describe("the voices", () => {
  const out = { kind: "drums" } as unknown as AudioNode;
  const clip = { kind: "clip" } as unknown as AudioNode;
  const built = (voice: Parameters<typeof playVoice>[1]) => {
    playVoice({ ctx: ctx as unknown as BaseAudioContext, out, clip }, voice, 1, 0.5);
    return ctx.nodes;
  };
  const ofKind = (nodes: FakeNode[], kind: string) => nodes.filter((n) => n.kind === kind);

  it("sweeps the kick's sine from 165 Hz through the soft clipper with a noise click beside it", () => {
    const nodes = built("kick");
    const [sine] = ofKind(nodes, "osc");
    expect((sine.frequency as { events: unknown[] }).events).toEqual([
      ["set", 165, 1],
      ["exp", 42, 1.09],
      ["exp", 36, 1.3],
    ]);
    const gain = sine.outputs[0];
    expect((gain.gain as { events: unknown[] }).events).toEqual([
      ["set", 0.575, 1],
      ["exp", 0.001, 1.42],
    ]);
    expect([gain.outputs[0], sine.started, sine.stopped]).toEqual([clip, [1], [1.45]]);
    const [click] = ofKind(nodes, "source");
    expect((click.buffer as { length: number }).length).toBe(Math.round(0.008 * 44100));
    expect(click.outputs[0].outputs[0]).toMatchObject({ kind: "filter", type: "bandpass" });
  });

  it("stacks six square partials for the hats and stops them 0.02 s after the decay", () => {
    const closed = ofKind(built("hat_c"), "osc");
    expect(closed.map((o) => Math.round((o.frequency as { value: number }).value))).toEqual([
      2232, 2995, 2748, 3690, 4358, 4804,
    ]);
    expect(closed.every((o) => o.type === "square" && o.stopped[0] === 1.08)).toBe(true);
    ctx.nodes.length = 0;
    expect(ofKind(built("hat_o"), "osc")[0].stopped).toEqual([1.44]);
  });

  it("shapes with tanh(1.8 x) over 512 points", () => {
    const curve = softClipCurve();
    expect([curve.length, curve[0], curve[511]]).toEqual([
      512,
      Math.fround(Math.tanh(-1.8)),
      Math.fround(Math.tanh(1.8)),
    ]);
  });
});

// A microphone and recorder the test drives, and a file picker answering one path.
function looperDeps() {
  const stopped: string[] = [];
  let recorder: (Recorder & { started: boolean }) | null = null;
  let micFails: string | null = null;
  let picked: string | null = "/loops/Funky Bass.wav";
  const deps = {
    context: () => ctx as unknown as BaseAudioContext,
    output: () => ({ kind: "looper" }) as unknown as AudioNode,
    openMic: async () => {
      if (micFails) throw micFails;
      return { getTracks: () => [{ stop: () => stopped.push("mic") }] } as unknown as MediaStream;
    },
    recorder: () => {
      recorder = {
        started: false,
        ondataavailable: null,
        onstop: null,
        start() {
          this.started = true;
        },
        stop() {
          this.ondataavailable?.({ data: new Blob(["take"]) });
          queueMicrotask(() => this.onstop?.());
        },
      };
      return recorder;
    },
    pickFile: async () => picked,
    readFile: readAudioFile,
  };
  return {
    deps,
    stopped,
    recorder: () => recorder,
    failMic: (text: string) => (micFails = text),
    pick: (p: string | null) => (picked = p),
  };
}

describe("the looper", () => {
  let m: DrumMachine;
  let rig: ReturnType<typeof looperDeps>;
  let looper: Looper;
  beforeEach(() => {
    m = machine();
    rig = looperDeps();
    looper = createLooper(m, rig.deps);
  });
  const sources = () => ctx.nodes.filter((n) => n.kind === "source");

  it("records the set number of bars after 60 ms, releases the mic and plays the take at once", async () => {
    looper.bars.value = 1;
    await looper.record();
    await vi.advanceTimersByTimeAsync(59);
    expect(rig.recorder()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect([looper.state.value, looper.status.value, rig.recorder()!.started]).toEqual([
      "recording",
      "Recording 1 bar…",
      true,
    ]);
    // One bar at 150 BPM is 1.6 s.
    await vi.advanceTimersByTimeAsync(1599);
    expect(looper.state.value).toBe("recording");
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(looper.status.value).toBe("Loop captured."));
    expect([looper.state.value, rig.stopped]).toEqual(["idle", ["mic"]]);
    expect(looper.layers.value.map((l) => [l.name, l.playing, l.gain])).toEqual([["Mic 1 bar", true, 0.9]]);
    expect(sources()[0]).toMatchObject({ loop: true, started: [0] });
  });

  it("waits for the next bar while the sequencer runs, and a second click cancels keeping nothing", async () => {
    ctx.currentTime = 1;
    m.start();
    ctx.currentTime = 1.5;
    await looper.record();
    expect([looper.state.value, looper.status.value]).toEqual(["count-in", "Recording starts on the next bar…"]);
    // The bar began at 1.06 and lasts 1.6 s: 1.16 s to go.
    await vi.advanceTimersByTimeAsync(1159);
    expect(rig.recorder()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(looper.state.value).toBe("recording");
    await looper.record();
    await vi.advanceTimersByTimeAsync(10_000);
    expect([looper.state.value, looper.status.value, rig.stopped, looper.layers.value]).toEqual([
      "idle",
      "Recording cancelled.",
      ["mic"],
      [],
    ]);
  });

  it("says when the mic cannot open or a file cannot load", async () => {
    rig.failMic("NotAllowedError: Permission denied");
    await looper.record();
    expect([looper.state.value, looper.status.value]).toEqual([
      "idle",
      "Mic unavailable: NotAllowedError: Permission denied",
    ]);
    fake.on("dj_read_audio_file", [0xff]);
    await looper.loadFile();
    expect(looper.status.value).toMatch(/^Couldn't load that file: /);
    expect(looper.layers.value).toEqual([]);
  });

  it("loads a file through the core as a layer that starts on the next bar, and stops every layer on close", async () => {
    fake.on("dj_read_audio_file", Array.from(new Uint8Array(bytesOf("bass"))));
    ctx.currentTime = 1;
    m.start();
    ctx.currentTime = 3;
    await looper.loadFile();
    expect([looper.status.value, looper.layers.value.map((l) => l.name)]).toEqual(["Loop loaded.", ["Funky Bass.wav"]]);
    expect(fake.argsOf("dj_read_audio_file")).toEqual([{ path: "/loops/Funky Bass.wav" }]);
    // Bars start at 1.06 and every 1.6 s: the next one after 3 s is at 4.26.
    expect(sources()[0].started[0]).toBeCloseTo(4.26, 6);
    const id = looper.layers.value[0].id;
    looper.setGain(id, 0.4);
    expect((sources()[0].outputs[0].gain as { value: number }).value).toBe(0.4);
    looper.toggle(id);
    expect([sources()[0].stopped.length, looper.layers.value[0].playing]).toEqual([1, false]);
    looper.toggle(id);
    looper.dispose();
    expect([sources()[1].stopped.length, looper.layers.value[0].playing]).toEqual([1, false]);
    looper.remove(id);
    expect(looper.layers.value).toEqual([]);
    await settle();
  });
});
