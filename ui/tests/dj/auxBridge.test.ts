// The auxiliary audio bridge: the worklet's 1024-frame stereo chunks, the pusher's silence
// cut-off and in-flight cap, the accepted flag and the page's own output that follows it.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { runInNewContext } from "node:vm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import {
  CHUNK_FRAMES,
  WORKLET_LOAD_MS,
  clampThreshold,
  createAuxPusher,
  createWebAudioBridge,
  sendGains,
} from "../../src/dj/auxBridge";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";

interface Posted {
  buf: ArrayBuffer;
  peak: number;
}

// The worklet file run as the audio thread would, with its port recorded.
function loadWorklet(): { process: (inputs: Float32Array[][]) => boolean; posted: Posted[]; transfers: unknown[][] } {
  const posted: Posted[] = [];
  const transfers: unknown[][] = [];
  let ctor: (new (o: unknown) => { process: (i: Float32Array[][]) => boolean }) | null = null;
  class AudioWorkletProcessor {
    port = { postMessage: (m: Posted, t: unknown[]) => void (posted.push(m), transfers.push(t)) };
  }
  runInNewContext(
    readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../public/aux-bridge-worklet.js"), "utf8"),
    {
      AudioWorkletProcessor,
      Float32Array,
      Math,
      registerProcessor: (name: string, c: typeof ctor) => void (name === "aux-bridge" && (ctor = c)),
    },
  );
  const node = new ctor!({ processorOptions: { chunkFrames: CHUNK_FRAMES } });
  return { process: (inputs) => node.process(inputs), posted, transfers };
}

describe("the worklet", () => {
  it("posts one interleaved stereo chunk every 1024 frames with its peak, handing the buffer over", () => {
    const w = loadWorklet();
    for (let q = 0; q < 8; q++) {
      const left = Float32Array.from({ length: 128 }, (_, i) => (q * 128 + i) / 10_000);
      const right = Float32Array.from({ length: 128 }, (_, i) => -(q * 128 + i) / 20_000);
      expect(w.process([[left, right]])).toBe(true);
    }
    expect(w.posted).toHaveLength(1);
    const chunk = new Float32Array(w.posted[0].buf);
    expect(chunk.length).toBe(2048);
    expect(w.posted[0].buf.byteLength).toBe(8192);
    expect([chunk[0], chunk[1], chunk[2], chunk[3]]).toEqual([0, -0, Math.fround(0.0001), Math.fround(-0.00005)]);
    expect(w.posted[0].peak).toBeCloseTo(1023 / 10_000, 6);
    expect(w.transfers[0]).toEqual([w.posted[0].buf]);
  });

  it("copies a mono input to both sides and writes silence without an input", () => {
    const w = loadWorklet();
    for (let q = 0; q < 8; q++) w.process([[new Float32Array(128).fill(0.5)]]);
    for (let q = 0; q < 8; q++) w.process([]);
    const mono = new Float32Array(w.posted[0].buf);
    expect([mono[0], mono[1], mono[2047], w.posted[0].peak]).toEqual([0.5, 0.5, 0.5, 0.5]);
    const silent = new Float32Array(w.posted[1].buf);
    expect([silent.every((v) => v === 0), w.posted[1].peak]).toEqual([true, 0]);
  });
});

describe("pushing chunks", () => {
  let now = 0;
  let pending: { resolve: () => void; reject: (e: string) => void; headers: Record<string, string>; bytes: number }[];
  let accepted: boolean[];
  const pusher = () =>
    createAuxPusher({
      now: () => now,
      rate: () => 48000,
      onAccepted: (a) => void accepted.push(a),
      push: (body, headers) =>
        new Promise<void>((resolve, reject) => void pending.push({ resolve, reject, headers, bytes: body.byteLength })),
    });
  beforeEach(() => {
    now = 1000;
    pending = [];
    accepted = [];
  });
  const chunk = () => new ArrayBuffer(8192);

  it("sends nothing before the first sound and stops 3 s after the last", () => {
    const p = pusher();
    expect(p.chunk("main", chunk(), 0)).toBe(false);
    expect(p.chunk("main", chunk(), 0.00001)).toBe(false);
    expect(p.chunk("main", chunk(), 0.2)).toBe(true);
    now += 3000;
    expect(p.chunk("main", chunk(), 0)).toBe(true);
    now += 1;
    expect(p.chunk("main", chunk(), 0)).toBe(false);
    expect(p.chunk("main", chunk(), 0.001)).toBe(true);
    expect(pending.map((x) => x.headers)).toEqual(Array(3).fill({ "x-aux-rate": "48000", "x-aux-route": "main" }));
  });

  it("drops a ninth chunk while eight are outstanding, and keeps routes' silence apart", async () => {
    const p = pusher();
    for (let i = 0; i < 8; i++) expect(p.chunk("main", chunk(), 0.5)).toBe(true);
    expect(p.chunk("main", chunk(), 0.5)).toBe(false);
    expect(p.chunk("cue", chunk(), 0.5)).toBe(false);
    pending[0].resolve();
    await settle();
    expect(p.inFlight()).toBe(7);
    expect(p.chunk("cue", chunk(), 0.5)).toBe(true);
    expect(pending.at(-1)!.headers["x-aux-route"]).toBe("cue");
    now += 2000;
    expect(p.chunk("cue", chunk(), 0)).toBe(false);
  });

  it("mutes the page's output while the main route is taken; cue refusals change nothing", async () => {
    const p = pusher();
    p.chunk("main", chunk(), 0.5);
    p.chunk("cue", chunk(), 0.5);
    pending[1].reject("Headphone output is unavailable");
    await settle();
    expect(accepted).toEqual([]);
    pending[0].resolve();
    await settle();
    expect([p.accepted(), accepted]).toEqual([true, [true]]);
    const probe = p.probe();
    expect(pending[2].bytes).toBe(0);
    pending[2].reject("DJ engine is not running");
    await probe;
    expect([p.accepted(), accepted]).toEqual([false, [true, false]]);
  });
});

// A web audio graph that records its connections and gain moves.
function fakeAudio(options: { workletFails?: boolean; addModule?: () => Promise<void> } = {}) {
  const edges: [string, string][] = [];
  const targets: [string, number][] = [];
  let n = 0;
  const param = (owner: { name: string }, value = 1) => ({
    value,
    setTargetAtTime(v: number) {
      targets.push([owner.name, v]);
      this.value = v;
    },
  });
  const node = (kind: string) => {
    const self: Record<string, unknown> & { name: string } = { name: `${kind}${n++}` };
    self.connect = (to: { name: string }) => (edges.push([self.name, to.name]), to);
    return self;
  };
  const ports: { onmessage: ((e: { data: { buf: ArrayBuffer; peak: number } }) => void) | null }[] = [];
  const ctx = {
    sampleRate: 44100,
    currentTime: 0,
    state: "running",
    destination: { name: "destination" },
    audioWorklet: {
      addModule:
        options.addModule ?? (() => (options.workletFails ? Promise.reject(new Error("404")) : Promise.resolve())),
    },
    resume: () => Promise.resolve(),
    createGain() {
      const g = node("gain");
      g.gain = param(g);
      return g;
    },
    createDynamicsCompressor() {
      const c = node("comp");
      for (const k of ["threshold", "knee", "ratio", "attack", "release"]) c[k] = param(c, 0);
      c.reduction = -3;
      return c;
    },
  };
  (globalThis as Record<string, unknown>).AudioWorkletNode = function (this: Record<string, unknown>) {
    Object.assign(this, node("tap"));
    const port = { onmessage: null };
    ports.push(port);
    this.port = port;
  };
  return { ctx: ctx as unknown as AudioContext, edges, targets, ports };
}

describe("the page's own output", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake = installFakeBridge();
  });
  afterEach(() => setTransport(null));

  it("plays locally until the engine takes the main stream; the cue bus never reaches the device", async () => {
    const a = fakeAudio();
    const ticks: (() => void)[] = [];
    fake.fail("dj_aux_push", "DJ engine is not running");
    const bridge = createWebAudioBridge({
      createContext: () => a.ctx,
      now: () => 0,
      setInterval: (fn) => void ticks.push(fn),
    });
    const main = bridge.mainBus() as unknown as { name: string };
    const cue = bridge.cueBus() as unknown as { name: string };
    await settle();
    const local = a.edges.find(([from]) => from === main.name)![1];
    expect(a.edges).toContainEqual([local, "destination"]);
    // Every path from the cue bus ends in its tap, which outputs silence.
    expect(a.edges.filter(([from]) => from === cue.name).map(([, to]) => to.startsWith("tap"))).toEqual([true]);
    expect(fake.argsOf("dj_aux_push")).toEqual([{ headers: { "x-aux-rate": "44100", "x-aux-route": "main" } }]);
    expect(bridge.bridgeLatency()).toBe(0);
    fake.on("dj_aux_push", null);
    ticks[0]();
    await settle();
    expect(a.targets).toContainEqual([local, 0]);
    expect(bridge.bridgeLatency()).toBeCloseTo(1024 / 44100 + 2048 / 44100);
    a.ports[0].onmessage!({ data: { buf: new ArrayBuffer(8192), peak: 0.5 } });
    expect(fake.argsOf("dj_aux_push")).toHaveLength(3);
  });

  it("keeps playing locally and never probes when the worklet cannot load", async () => {
    const a = fakeAudio({ workletFails: true });
    const ticks: unknown[] = [];
    const bridge = createWebAudioBridge({ createContext: () => a.ctx, setInterval: (fn) => void ticks.push(fn) });
    bridge.mainBus();
    await settle();
    expect([fake.argsOf("dj_aux_push"), ticks]).toEqual([[], []]);
    expect(vi.mocked(console.error).mock.calls[0][0]).toBe(
      "Lullmix audio bridge unavailable; web audio stays on the default device:",
    );
    expect(bridge.problem.value).toBe("Lullmix audio bridge unavailable; web audio stays on the default device: 404");
  });

  it("says so when the worklet does not load within 5 s, and takes it up should it load later", async () => {
    const a = fakeAudio({ addModule: () => loading });
    let loaded: () => void = () => undefined;
    const loading = new Promise<void>((r) => (loaded = r));
    const timers: [() => void, number][] = [];
    const ticks: unknown[] = [];
    const bridge = createWebAudioBridge({
      createContext: () => a.ctx,
      setInterval: (fn) => void ticks.push(fn),
      setTimeout: (fn, ms) => timers.push([fn, ms]),
      clearTimeout: () => undefined,
    });
    bridge.mainBus();
    await settle();
    expect([bridge.problem.value, timers.map(([, ms]) => ms)]).toEqual([null, [WORKLET_LOAD_MS]]);
    timers[0][0]();
    expect(bridge.problem.value).toBe(
      "Lullmix audio bridge unavailable; web audio stays on the default device: the audio worklet did not load within 5 s",
    );
    expect(fake.argsOf("dj_aux_push")).toEqual([]);
    loaded();
    await settle();
    expect(bridge.problem.value).toBeNull();
    expect(fake.argsOf("dj_aux_push")).toHaveLength(1);
    expect(ticks).toHaveLength(1);
    expect(a.ports).toHaveLength(1);
  });

  it("routes sources and clamps the limiter", () => {
    const a = fakeAudio();
    const bridge = createWebAudioBridge({ createContext: () => a.ctx, setInterval: () => undefined });
    bridge.sourceInput("drums");
    bridge.setRoute("drums", "cue");
    expect(a.targets.slice(-2).map(([, v]) => v)).toEqual([0, 1]);
    expect([sendGains("both"), sendGains("mute")]).toEqual([
      { main: 1, cue: 1 },
      { main: 0, cue: 0 },
    ]);
    expect([clampThreshold(-30), clampThreshold(undefined), clampThreshold(0), clampThreshold(-12)]).toEqual([
      -24, -6, -1, -12,
    ]);
    bridge.setLimiter(true, -30);
    expect(bridge.hubStatus()).toEqual({
      routes: { soundboard: "main", drums: "cue", looper: "main" },
      enabled: true,
      threshold: -24,
      reduction: 3,
    });
    bridge.setLimiter(false, -6);
    expect(bridge.hubStatus().reduction).toBe(0);
  });
});
