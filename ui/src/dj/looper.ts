// The looper under the drum machine: records the microphone for 1 to 8 bars (from the next bar
// while the sequencer runs) or loads an audio file, and plays each take as a looping layer that
// starts on a bar line, through the web audio bridge's "looper" source.
import { signal } from "@preact/signals";
import { errorText, transport } from "../bridge";
import { webAudioBridge } from "./auxBridge";
import { AUDIO_EXTENSIONS, fileName, readAudioFile } from "./sfx";

export const LOOP_BARS = [1, 2, 4, 8] as const;
export const MIN_START_MS = 60;
export type RecorderState = "idle" | "count-in" | "recording";

export interface LoopLayer {
  id: number;
  name: string;
  buffer: AudioBuffer;
  playing: boolean;
  gain: number;
}

// What the looper needs of the sequencer: whether it runs and where its bars fall.
export interface BarClock {
  running: { value: boolean };
  barStart(): number;
  barLength(): number;
}

export interface Recorder {
  start(): void;
  stop(): void;
  ondataavailable: ((e: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
}

export interface LooperDeps {
  context: () => BaseAudioContext;
  output: () => AudioNode;
  openMic: () => Promise<MediaStream>;
  recorder: (stream: MediaStream) => Recorder;
  pickFile: () => Promise<string | null>;
  readFile: (path: string) => Promise<ArrayBuffer>;
}

const defaultDeps = (): LooperDeps => ({
  context: () => webAudioBridge().getContext(),
  output: () => webAudioBridge().sourceInput("looper"),
  openMic: () =>
    navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    }),
  recorder: (stream) => new MediaRecorder(stream) as unknown as Recorder,
  pickFile: async () => {
    const chosen = await transport().openDialog({
      title: "Load a loop",
      multiple: false,
      filters: [{ name: "Audio", extensions: AUDIO_EXTENSIONS }],
    });
    return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
  },
  readFile: readAudioFile,
});

interface Take {
  stream: MediaStream;
  recorder: Recorder | null;
  timer: ReturnType<typeof setTimeout> | null;
  keep: boolean;
  released: boolean;
}

// A recording's bytes (FileReader where a Blob cannot give them itself).
function blobBytes(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

const barsText = (n: number) => `${n} ${n === 1 ? "bar" : "bars"}`;

export function createLooper(clock: BarClock, deps: LooperDeps = defaultDeps()) {
  const bars = signal<number>(2);
  const state = signal<RecorderState>("idle");
  const status = signal("");
  const layers = signal<LoopLayer[]>([]);
  const nodes = new Map<number, { source: AudioBufferSourceNode; gain: GainNode }>();
  let nextId = 1;
  // The take in progress: its microphone, recorder and timers.
  let take: Take | null = null;

  const release = (t: Take) => {
    if (t.released) return;
    t.released = true;
    t.stream.getTracks().forEach((track) => track.stop());
  };
  const patch = (id: number, p: Partial<LoopLayer>) =>
    (layers.value = layers.value.map((l) => (l.id === id ? { ...l, ...p } : l)));

  function stopNodes(id: number): void {
    const n = nodes.get(id);
    if (!n) return;
    try {
      n.source.stop();
    } catch {
      // a source that never started has nothing to stop
    }
    n.source.disconnect();
    nodes.delete(id);
  }

  function play(layer: LoopLayer): void {
    stopNodes(layer.id);
    const ctx = deps.context();
    const source = ctx.createBufferSource();
    source.buffer = layer.buffer;
    source.loop = true;
    const gain = ctx.createGain();
    gain.gain.value = layer.gain;
    source.connect(gain).connect(deps.output());
    let at = ctx.currentTime;
    if (clock.running.value) {
      const start = clock.barStart();
      const len = clock.barLength();
      at = start + len * Math.ceil((ctx.currentTime - start) / len);
    }
    source.start(at);
    nodes.set(layer.id, { source, gain });
    patch(layer.id, { playing: true });
  }

  function addLayer(name: string, buffer: AudioBuffer): void {
    const layer: LoopLayer = { id: nextId++, name, buffer, playing: false, gain: 0.9 };
    layers.value = [...layers.value, layer];
    play(layer);
  }

  function cancel(): void {
    const t = take;
    take = null;
    if (!t) return;
    if (t.timer !== null) clearTimeout(t.timer);
    t.keep = false;
    try {
      t.recorder?.stop();
    } catch {
      // not recording yet
    }
    release(t);
  }

  function begin(stream: MediaStream, n: number): void {
    const t = take;
    if (!t || t.stream !== stream) return;
    const chunks: Blob[] = [];
    const recorder = deps.recorder(stream);
    t.recorder = recorder;
    recorder.ondataavailable = (e) => void (e.data && e.data.size > 0 && chunks.push(e.data));
    recorder.onstop = () => {
      release(t);
      if (!t.keep) return;
      if (take === t) take = null;
      state.value = "idle";
      void Promise.resolve()
        .then(() => blobBytes(new Blob(chunks)))
        .then((bytes) => deps.context().decodeAudioData(bytes))
        .then(
          (buffer) => {
            addLayer(`Mic ${barsText(n)}`, buffer);
            status.value = "Loop captured.";
          },
          (e) => (status.value = `Couldn't decode the recording: ${errorText(e)}`),
        );
    };
    recorder.start();
    state.value = "recording";
    status.value = `Recording ${barsText(n)}…`;
    t.timer = setTimeout(
      () => {
        t.timer = null;
        recorder.stop();
      },
      n * clock.barLength() * 1000,
    );
  }

  async function record(): Promise<void> {
    if (state.value !== "idle" || take) {
      cancel();
      state.value = "idle";
      status.value = "Recording cancelled.";
      return;
    }
    let stream: MediaStream;
    try {
      stream = await deps.openMic();
    } catch (e) {
      status.value = `Mic unavailable: ${errorText(e)}`;
      return;
    }
    const n = bars.value;
    take = { stream, recorder: null, timer: null, keep: true, released: false };
    let delay = MIN_START_MS;
    if (clock.running.value) {
      const toNextBar = clock.barStart() + clock.barLength() - deps.context().currentTime;
      delay = Math.max(MIN_START_MS, toNextBar * 1000);
      state.value = "count-in";
      status.value = "Recording starts on the next bar…";
    }
    take.timer = setTimeout(() => begin(stream, n), delay);
  }

  async function loadFile(): Promise<void> {
    try {
      const path = await deps.pickFile();
      if (!path) return;
      const buffer = await deps.context().decodeAudioData(await deps.readFile(path));
      addLayer(fileName(path) || "Loop", buffer);
      status.value = "Loop loaded.";
    } catch (e) {
      status.value = `Couldn't load that file: ${errorText(e)}`;
    }
  }

  return {
    bars,
    state,
    status,
    layers,
    record,
    loadFile,
    toggle(id: number): void {
      const layer = layers.value.find((l) => l.id === id);
      if (!layer) return;
      if (layer.playing) {
        stopNodes(id);
        patch(id, { playing: false });
      } else play(layer);
    },
    setGain(id: number, gain: number): void {
      patch(id, { gain });
      const n = nodes.get(id);
      if (n) n.gain.gain.value = gain;
    },
    remove(id: number): void {
      stopNodes(id);
      layers.value = layers.value.filter((l) => l.id !== id);
    },
    // The view closed: any take is dropped and every layer falls silent.
    dispose(): void {
      cancel();
      state.value = "idle";
      for (const id of Array.from(nodes.keys())) stopNodes(id);
      layers.value = layers.value.map((l) => ({ ...l, playing: false }));
    },
  };
}

export type Looper = ReturnType<typeof createLooper>;
