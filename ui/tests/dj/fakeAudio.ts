// A fake web audio context for the pads, drums and looper: every node it makes is recorded
// with its kind, its settings and when it was started and stopped, and decoding answers a
// buffer named after the bytes (or fails for bytes the test marks as broken).

export interface FakeParam {
  value: number;
  events: [string, number, number][];
  setValueAtTime(v: number, t: number): FakeParam;
  exponentialRampToValueAtTime(v: number, t: number): FakeParam;
  linearRampToValueAtTime(v: number, t: number): FakeParam;
  setTargetAtTime(v: number, t: number, c: number): FakeParam;
  cancelScheduledValues(t: number): FakeParam;
}

export interface FakeNode {
  kind: string;
  id: number;
  outputs: FakeNode[];
  started: number[];
  stopped: number[];
  [k: string]: unknown;
}

function param(value = 0): FakeParam {
  const p: FakeParam = {
    value,
    events: [],
    setValueAtTime(v, t) {
      p.events.push(["set", v, t]);
      p.value = v;
      return p;
    },
    exponentialRampToValueAtTime(v, t) {
      p.events.push(["exp", v, t]);
      return p;
    },
    linearRampToValueAtTime(v, t) {
      p.events.push(["lin", v, t]);
      return p;
    },
    setTargetAtTime(v, t) {
      p.events.push(["target", v, t]);
      p.value = v;
      return p;
    },
    cancelScheduledValues() {
      return p;
    },
  };
  return p;
}

export function fakeAudioContext(opts: { sampleRate?: number } = {}) {
  const nodes: FakeNode[] = [];
  let next = 0;
  const node = (kind: string, extra: Record<string, unknown> = {}): FakeNode => {
    const n: FakeNode = {
      kind,
      id: next++,
      outputs: [],
      started: [],
      stopped: [],
      connect(to: FakeNode) {
        n.outputs.push(to);
        return to;
      },
      disconnect() {
        n.outputs = [];
      },
      start(t = ctx.currentTime) {
        n.started.push(t);
      },
      stop(t = ctx.currentTime) {
        n.stopped.push(t);
      },
      ...extra,
    };
    nodes.push(n);
    return n;
  };
  const decoded: string[] = [];
  const ctx = {
    currentTime: 0,
    sampleRate: opts.sampleRate ?? 44100,
    state: "running",
    destination: { kind: "destination" },
    nodes,
    decoded,
    createGain: () => node("gain", { gain: param(1) }),
    createBufferSource: () => node("source", { buffer: null, loop: false, playbackRate: param(1) }),
    createOscillator: () => node("osc", { type: "sine", frequency: param(440) }),
    createBiquadFilter: () => node("filter", { type: "lowpass", frequency: param(350), Q: param(1), gain: param(0) }),
    createWaveShaper: () => node("shaper", { curve: null }),
    createDynamicsCompressor: () =>
      node("compressor", {
        threshold: param(-24),
        knee: param(30),
        ratio: param(12),
        attack: param(0.003),
        release: param(0.25),
        reduction: 0,
      }),
    // A worklet module that never finishes loading, as in the headless browser.
    audioWorklet: { addModule: () => new Promise<void>(() => undefined) },
    resume: () => Promise.resolve(),
    createBuffer: (channels: number, length: number, rate: number) => {
      const data = Array.from({ length: channels }, () => new Float32Array(length));
      return {
        numberOfChannels: channels,
        length,
        sampleRate: rate,
        duration: length / rate,
        getChannelData: (c: number) => data[c],
      };
    },
    // Bytes whose first byte is 0xff do not decode.
    decodeAudioData(bytes: ArrayBuffer): Promise<AudioBuffer> {
      const view = new Uint8Array(bytes);
      if (view[0] === 0xff) return Promise.reject(new DOMException("Unable to decode audio data", "EncodingError"));
      const name = new TextDecoder().decode(view);
      decoded.push(name);
      return Promise.resolve({
        name,
        duration: 2,
        length: 88200,
        sampleRate: 44100,
        numberOfChannels: 2,
      } as unknown as AudioBuffer);
    },
  };
  return ctx;
}

export type FakeAudioContext = ReturnType<typeof fakeAudioContext>;

export const bytesOf = (text: string): ArrayBuffer => new TextEncoder().encode(text).buffer as ArrayBuffer;
