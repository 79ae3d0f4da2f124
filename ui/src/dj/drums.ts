// The 16-step drum machine: six tracks with solo and mute, four presets, swing, tempo sync to a
// deck, eight live pads whose hits can be recorded into the pattern, and a look-ahead scheduler:
// a 25 ms timer books every step that falls within the next 0.12 s on the audio clock, and lights
// its lamp when the step is heard through the engine.
import { signal } from "@preact/signals";
import { webAudioBridge } from "./auxBridge";
import { type VoiceId, createSoftClipper, playVoice } from "./drumVoices";
import { djSnapshot } from "./stores";

export const STEPS = 16;
export const TIMER_MS = 25;
export const HORIZON_SECS = 0.12;
export const START_DELAY_SECS = 0.06;
export const TEMPO_GUARD_SECS = 0.03;
export const PAD_LIT_MS = 140;
export const DRUM_EVENT = "orvella-drum";

export type TrackId = "kick" | "snare" | "clap" | "hat_c" | "hat_o" | "tom";

export interface DrumTrack {
  id: TrackId;
  name: string;
  colour: string;
  steps: boolean[];
  solo: boolean;
  mute: boolean;
}

const TRACK_DEFS: { id: TrackId; name: string; colour: string }[] = [
  { id: "kick", name: "KICK 808", colour: "#ff3b30" },
  { id: "snare", name: "SNARE", colour: "#ff9500" },
  { id: "clap", name: "CLAP", colour: "#ffcc00" },
  { id: "hat_c", name: "CH HAT", colour: "#34c759" },
  { id: "hat_o", name: "OP HAT", colour: "#007aff" },
  { id: "tom", name: "LO TOM", colour: "#af52de" },
];

const ALL = Array.from({ length: STEPS }, (_, i) => i + 1);

// Rows of 1-based step numbers, in track order.
export const PRESETS: Record<string, number[][]> = {
  "House 4/4": [[1, 5, 9, 13], [5, 13], [5, 13], [1, 3, 5, 7, 9, 11, 13, 15], [3, 7, 11, 15], []],
  "90s Hip Hop": [[1, 7, 11], [5, 13], [15], ALL, [9], [16]],
  "Trap Bounce": [[1, 9, 11], [9], [5, 13], ALL, [4, 12], []],
  "Disco Beat": [[1, 5, 9, 13], [5, 13], [], [3, 7, 11, 15], [1, 5, 9, 13], []],
};
export const PRESET_NAMES = Object.keys(PRESETS);

// At start the tracks hold "House 4/4" except the tom's 12 and 14.
const START_ROWS = [...PRESETS["House 4/4"].slice(0, 5), [12, 14]];

export interface LivePad {
  voice: VoiceId;
  label: string;
  key: string;
  colour: string;
  track: TrackId | null;
}

export const LIVE_PADS: readonly LivePad[] = [
  { voice: "kick", label: "KICK", key: "q", colour: "#ff3b30", track: "kick" },
  { voice: "snare", label: "SNARE", key: "w", colour: "#ff9500", track: "snare" },
  { voice: "clap", label: "CLAP", key: "e", colour: "#ffcc00", track: "clap" },
  { voice: "hat_c", label: "CH HAT", key: "r", colour: "#34c759", track: "hat_c" },
  { voice: "hat_o", label: "OP HAT", key: "t", colour: "#007aff", track: "hat_o" },
  { voice: "tom", label: "TOM", key: "y", colour: "#af52de", track: "tom" },
  { voice: "perc_cow", label: "COWBELL", key: "u", colour: "#ff2d55", track: null },
  { voice: "perc_shaker", label: "SHAKER", key: "i", colour: "#64d2ff", track: null },
];

const rowFlags = (row: number[]): boolean[] => Array.from({ length: STEPS }, (_, i) => row.includes(i + 1));

export const stepLength = (tempo: number): number => 60 / tempo / 4;

// The swing delay of a step: only odd-numbered sixteenths move, by up to 0.4 of a step.
export const swingOffset = (counter: number, swing: number, step: number): number =>
  counter % 2 === 1 ? (swing / 100) * 0.4 * step : 0;

export interface DrumDeps {
  context: () => BaseAudioContext;
  output: () => AudioNode;
  latency: () => number;
  play?: (voice: VoiceId, time: number, level: number) => void;
}

const defaultDeps = (): DrumDeps => ({
  context: () => webAudioBridge().getContext(),
  output: () => webAudioBridge().sourceInput("drums"),
  latency: () => webAudioBridge().bridgeLatency(),
});

export function createDrumMachine(deps: DrumDeps = defaultDeps()) {
  const running = signal(false);
  const step = signal(0);
  const tempo = signal(124);
  const level = signal(0.85);
  const swing = signal(0);
  const preset = signal("House 4/4");
  const recArmed = signal(false);
  const litPads = signal<ReadonlySet<number>>(new Set());
  const tracks = signal<DrumTrack[]>(
    TRACK_DEFS.map((d, i) => ({ ...d, steps: rowFlags(START_ROWS[i]), solo: false, mute: false })),
  );

  let counter = 0;
  let nextTime = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  const lampTimers = new Set<ReturnType<typeof setTimeout>>();
  // Lamps in booking order: the last one booked and the last one lit.
  let booked = 0;
  let lit = 0;
  const padTimers = new Map<number, ReturnType<typeof setTimeout>>();
  let clip: { ctx: BaseAudioContext; node: AudioNode; out: AudioNode } | null = null;

  const now = () => deps.context().currentTime;

  function voiceOut() {
    const ctx = deps.context();
    if (!clip || clip.ctx !== ctx) {
      const out = deps.output();
      clip = { ctx, out, node: createSoftClipper(ctx, out) };
    }
    return { ctx, out: clip.out, clip: clip.node };
  }

  const play = deps.play ?? ((voice: VoiceId, time: number, v: number) => playVoice(voiceOut(), voice, time, v));

  function playStep(index: number, time: number): void {
    try {
      const list = tracks.value;
      const soloed = list.some((t) => t.solo);
      for (const t of list) {
        if ((soloed && !t.solo) || t.mute || !t.steps[index]) continue;
        play(t.id, time, level.value);
      }
    } catch (e) {
      console.error("Drum scheduling error:", e);
    }
  }

  function pass(): void {
    const clock = now();
    const len = stepLength(tempo.value);
    while (nextTime < clock + HORIZON_SECS) {
      playStep(counter, nextTime + swingOffset(counter, swing.value, len));
      const shown = counter;
      const order = ++booked;
      const lamp = setTimeout(
        () => {
          lampTimers.delete(lamp);
          // The latency can change between passes (the engine takes or drops the stream), so a
          // later step may come due first: an earlier one then no longer takes the lamp back.
          if (order < lit) return;
          lit = order;
          step.value = shown;
        },
        Math.max(0, (nextTime - clock + deps.latency()) * 1000),
      );
      lampTimers.add(lamp);
      nextTime += len;
      counter = (counter + 1) % STEPS;
    }
  }

  function start(): void {
    if (running.value) return;
    running.value = true;
    counter = 0;
    step.value = 0;
    nextTime = now() + START_DELAY_SECS;
    timer = setInterval(pass, TIMER_MS);
    pass();
  }

  function stop(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
    for (const t of lampTimers) clearTimeout(t);
    lampTimers.clear();
    running.value = false;
  }

  const barLength = () => stepLength(tempo.value) * STEPS;
  const barStart = () => nextTime - counter * stepLength(tempo.value);

  const editTrack = (id: TrackId, fn: (t: DrumTrack) => DrumTrack) =>
    (tracks.value = tracks.value.map((t) => (t.id === id ? fn(t) : t)));

  function hitPad(index: number): void {
    const pad = LIVE_PADS[index];
    if (!pad) return;
    const clock = now();
    play(pad.voice, clock, level.value);
    clearTimeout(padTimers.get(index));
    litPads.value = new Set([...litPads.value, index]);
    padTimers.set(
      index,
      setTimeout(() => {
        padTimers.delete(index);
        const next = new Set(litPads.value);
        next.delete(index);
        litPads.value = next;
      }, PAD_LIT_MS),
    );
    if (recArmed.value && running.value && pad.track) {
      const at = Math.round((clock - barStart()) / stepLength(tempo.value));
      const slot = ((at % STEPS) + STEPS) % STEPS;
      editTrack(pad.track, (t) => ({ ...t, steps: t.steps.map((on, i) => on || i === slot) }));
    }
  }

  function setTempo(bpm: number): void {
    if (!Number.isFinite(bpm)) return;
    tempo.value = Math.min(220, Math.max(50, bpm));
    if (running.value) nextTime = Math.max(nextTime, now() + TEMPO_GUARD_SECS);
  }

  return {
    running,
    step,
    tempo,
    level,
    swing,
    preset,
    recArmed,
    tracks,
    litPads,
    start,
    stop,
    toggle: () => (running.value ? stop() : start()),
    barStart,
    barLength,
    hitPad,
    setTempo,
    // The tempo of a deck's track as it plays (BPM × rate, rounded); nothing without a BPM.
    syncTo(deck: 0 | 1): boolean {
      const d = djSnapshot.value?.decks[deck];
      const bpm = d?.track?.bpm;
      if (!d || typeof bpm !== "number" || !(bpm > 0)) return false;
      setTempo(Math.round(bpm * (d.rate || 1)));
      return true;
    },
    choosePreset(name: string): void {
      const rows = PRESETS[name];
      if (!rows) return;
      preset.value = name;
      tracks.value = tracks.value.map((t, i) => ({ ...t, steps: rowFlags(rows[i]) }));
    },
    clear: () => (tracks.value = tracks.value.map((t) => ({ ...t, steps: Array(STEPS).fill(false) }))),
    toggleStep: (id: TrackId, index: number) =>
      editTrack(id, (t) => ({ ...t, steps: t.steps.map((on, i) => (i === index ? !on : on)) })),
    toggleSolo: (id: TrackId) => editTrack(id, (t) => ({ ...t, solo: !t.solo })),
    toggleMute: (id: TrackId) => editTrack(id, (t) => ({ ...t, mute: !t.mute })),
    // The window event other views (MIDI) drive the machine with.
    command(detail: { cmd?: unknown; index?: unknown } | null | undefined): void {
      const cmd = detail?.cmd;
      if (cmd === "toggle") {
        if (running.value) stop();
        else start();
      } else if (cmd === "start") start();
      else if (cmd === "stop") stop();
      else if (cmd === "pad" && typeof detail?.index === "number" && Number.isInteger(detail.index))
        hitPad(detail.index - 1);
    },
    dispose(): void {
      stop();
      for (const t of padTimers.values()) clearTimeout(t);
      padTimers.clear();
    },
  };
}

export type DrumMachine = ReturnType<typeof createDrumMachine>;

// Drives the drum machine from anywhere in the window (MIDI actions): "toggle", "start", "stop",
// or "pad" with a 1-based live pad number.
export function sendDrumCommand(cmd: "toggle" | "start" | "stop" | "pad", index?: number): void {
  globalThis.dispatchEvent?.(new CustomEvent(DRUM_EVENT, { detail: { cmd, index } }));
}
