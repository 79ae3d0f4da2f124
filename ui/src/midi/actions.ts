// What a MIDI control can do: the action catalogue (labels, groups, kinds) and each action's
// effect, sent through the same commands as the on-screen controls. Continuous controls go
// through a 30 ms throttle per control so a moving knob sends at most one command per window
// and its last position always arrives.
import { errorText } from "../bridge";
import { type EqBand, djCommands as dj } from "../services/core";
import { crossfadeSecs } from "../dj/mixer";
import { audibleTrackPath, deckCues, djSnapshot, fetchCues } from "../dj/stores";
import { jumpCue, setCue } from "../dj/cues";

export type ActionKind = "button" | "hold" | "absolute";

export interface MidiAction {
  id: string;
  label: string;
  group: string;
  kind: ActionKind;
}

const DECKS = [
  { d: "a", name: "Deck A", index: 0 },
  { d: "b", name: "Deck B", index: 1 },
] as const;
const BANDS = [
  { band: "high", name: "High" },
  { band: "mid", name: "Mid" },
  { band: "low", name: "Low" },
] as const;

export const SOUND_PADS = [
  "AIR HORN",
  "APPLAUSE",
  "SCRATCH",
  "RIMSHOT",
  "SIREN",
  "SUB DROP",
  "REC BRAKE",
  "CRICKETS",
  "CASH",
  "LASER",
  "MIC DROP",
  "RISER",
];
export const SOUND_PAD_IDS = [
  "airhorn",
  "applause",
  "scratch",
  "rimshot",
  "siren",
  "subdrop",
  "recordbrake",
  "crickets",
  "cash",
  "laser",
  "micdrop",
  "riser",
];
export const DRUM_PADS = ["Kick", "Snare", "Clap", "Closed hat", "Open hat", "Tom", "Cowbell", "Shaker"];

function buildCatalogue(): MidiAction[] {
  const out: MidiAction[] = [];
  const add = (id: string, label: string, group: string, kind: ActionKind) => out.push({ id, label, group, kind });
  for (const { d, name } of DECKS) {
    add(`deck_${d}.play`, "Play / Pause", name, "button");
    add(`deck_${d}.cue`, "Cue (return to start)", name, "button");
    add(`deck_${d}.sync`, "Sync", name, "button");
    add(`deck_${d}.nudge_down`, "Nudge − (hold)", name, "hold");
    add(`deck_${d}.nudge_up`, "Nudge + (hold)", name, "hold");
    add(`deck_${d}.pitch`, "Pitch fader", name, "absolute");
    add(`deck_${d}.keylock`, "Key lock toggle", name, "button");
    for (let n = 1; n <= 4; n++) add(`deck_${d}.hotcue_${n}`, `Hot cue ${n}`, name, "button");
  }
  for (const { d, name } of DECKS) {
    const group = `${name} mixer`;
    for (const b of BANDS) add(`deck_${d}.eq_${b.band}`, `EQ ${b.name}`, group, "absolute");
    for (const b of BANDS) add(`deck_${d}.kill_${b.band}`, `EQ ${b.name} kill (toggle)`, group, "button");
    add(`deck_${d}.fader`, "Channel fader", group, "absolute");
  }
  add("mixer.crossfader", "Crossfader", "Mixer", "absolute");
  add("mixer.master_gain", "Master gain", "Mixer", "absolute");
  add("mixer.autofade", "AutoFade (AF)", "Mixer", "button");
  add("automix.start", "Automix start", "Automix", "button");
  add("automix.skip", "Automix skip to next", "Automix", "button");
  add("automix.stop", "Automix stop", "Automix", "button");
  SOUND_PADS.forEach((label, i) => add(`soundboard.pad_${i + 1}`, `Pad ${i + 1} — ${label}`, "Soundboard", "button"));
  add("drums.start", "Sequencer start", "Drum sequencer", "button");
  add("drums.stop", "Sequencer stop", "Drum sequencer", "button");
  DRUM_PADS.forEach((label, i) =>
    add(`drums.pad_${i + 1}`, `Live pad ${i + 1} — ${label}`, "Drum sequencer", "button"),
  );
  add("karaoke.play_pause", "Play / Pause", "Karaoke transport", "button");
  add("karaoke.stop", "Stop / complete song", "Karaoke transport", "button");
  add("karaoke.next_singer", "Next singer", "Karaoke transport", "button");
  return out;
}

export const MIDI_ACTIONS: readonly MidiAction[] = buildCatalogue();
export const ACTION_BY_ID: ReadonlyMap<string, MidiAction> = new Map(MIDI_ACTIONS.map((a) => [a.id, a]));

// Gain in dB for an EQ knob at position v (0..1): flat in a small dead zone around the centre,
// down to −26 dB at the bottom and up to +6 dB at the top, in 0.1 dB steps.
export function eqGainDb(v: number): number {
  const a = v;
  let db: number;
  if (Math.abs(a - 0.5) <= 0.008) db = 0;
  else if (a < 0.5) db = -26 * (1 - a / 0.5);
  else db = (6 * (a - 0.5)) / 0.5;
  const r = Math.round(db * 10) / 10;
  return r === 0 ? 0 : r;
}

export const THROTTLE_MS = 30;

export interface Throttle {
  run(key: string, call: () => void): void;
  cancelAll(): void;
}

// The first call runs at once and opens a window; a call inside the window replaces the one
// waiting; when the window ends the waiting call runs and opens the next window.
export function createThrottle(windowMs = THROTTLE_MS): Throttle {
  const open = new Map<string, { timer: ReturnType<typeof setTimeout>; pending: (() => void) | null }>();
  const start = (key: string) => {
    const slot = {
      pending: null as (() => void) | null,
      timer: setTimeout(() => {
        const next = slot.pending;
        open.delete(key);
        if (next) {
          next();
          start(key);
        }
      }, windowMs),
    };
    open.set(key, slot);
    return slot;
  };
  return {
    run(key, call) {
      const slot = open.get(key);
      if (slot) {
        slot.pending = call;
        return;
      }
      call();
      start(key);
    },
    cancelAll() {
      for (const s of open.values()) clearTimeout(s.timer);
      open.clear();
    },
  };
}

// Functions of other views that MIDI fires. Until a view points an entry at its own function the
// entry does nothing; `targetIsSet` tells which are pointed.
export interface MidiTargets {
  soundEffect: (id: string) => unknown;
  karaokePlayPause: () => unknown;
  karaokeStop: () => unknown;
  karaokeNextSinger: () => unknown;
  // Tells the host that a control's command did not go through (the main window's status line).
  failed: (text: string) => unknown;
}

const NOOP_TARGETS: MidiTargets = {
  soundEffect: () => undefined,
  karaokePlayPause: () => undefined,
  karaokeStop: () => undefined,
  karaokeNextSinger: () => undefined,
  failed: () => undefined,
};
const targets: MidiTargets = { ...NOOP_TARGETS };
const pointed = new Set<keyof MidiTargets>();

export function pointMidiTarget<K extends keyof MidiTargets>(name: K, fn: MidiTargets[K] | null): void {
  targets[name] = fn ?? NOOP_TARGETS[name];
  if (fn) pointed.add(name);
  else pointed.delete(name);
}

export function targetIsSet(name: keyof MidiTargets): boolean {
  return pointed.has(name);
}

// The main window's karaoke transport (its shortcut actions), registered at start-up.
export function registerKaraokeTransport(
  t: { playPause: () => unknown; stopComplete: () => unknown; nextSinger: () => unknown } | null,
): void {
  pointMidiTarget("karaokePlayPause", t ? t.playPause : null);
  pointMidiTarget("karaokeStop", t ? t.stopComplete : null);
  pointMidiTarget("karaokeNextSinger", t ? t.nextSinger : null);
}

export interface EffectEnv {
  throttle: Throttle;
  target: EventTarget;
}

const NUDGE = 0.02;
const heldNudge = new Set<number>();

export function resetActionState(): void {
  heldNudge.clear();
}

const failed = (what: string) => (e: unknown) => {
  console.error(`MIDI ${what} failed:`, e);
  targets.failed(`The controller's ${what} did not go through: ${errorText(e)}`);
};

const send = (what: string, call: () => Promise<unknown>): Promise<unknown> => call().catch(failed(what));

const deckOf = (index: number) => djSnapshot.value?.decks[index] ?? null;
const loaded = (index: number) => {
  const d = deckOf(index);
  return !!d && d.state !== "empty" && !!d.track;
};

async function hotCue(deck: number, slot: number): Promise<void> {
  const path = deckOf(deck)?.track?.source_key;
  if (!path) return;
  await fetchCues(path);
  const set = (deckCues.value.get(path) ?? []).some((c) => c.slot === slot);
  await (set ? jumpCue(deck, slot) : setCue(deck, slot, path));
}

const drum = (target: EventTarget, detail: Record<string, unknown>) =>
  target.dispatchEvent(new CustomEvent("orvella-drum", { detail }));

// Runs one action. `input` is v (0..1) for absolute actions and the pressed flag otherwise.
export function runAction(id: string, input: number | boolean, env: EffectEnv): unknown {
  const v = typeof input === "number" ? input : input ? 1 : 0;
  const pressed = input === true;
  const [scope, name] = id.split(".");
  const deckMatch = /^deck_([ab])$/.exec(scope);
  if (deckMatch) {
    const deck = deckMatch[1] === "a" ? 0 : 1;
    const snap = deckOf(deck);
    if (name === "play") {
      if (!loaded(deck)) return;
      return send("play", () => (snap?.state === "playing" ? dj.pause(deck) : dj.play(deck)));
    }
    if (name === "cue") {
      if (!loaded(deck)) return;
      return (async () => {
        await dj.pause(deck);
        await dj.seek(deck, 0);
      })().catch(failed("cue"));
    }
    if (name === "sync") return send("sync", () => dj.sync(deck));
    if (name === "nudge_up" || name === "nudge_down") {
      if (pressed) {
        if (!loaded(deck)) return;
        heldNudge.add(deck);
        return send("nudge", () => dj.nudge(deck, name === "nudge_up" ? NUDGE : -NUDGE, true));
      }
      if (!heldNudge.delete(deck)) return;
      return send("nudge", () => dj.nudge(deck, 0, false));
    }
    if (name === "pitch")
      return env.throttle.run(`pitch${deck}`, () => void send("pitch", () => dj.setRate(deck, 1 + (2 * v - 1) * 0.08)));
    if (name === "keylock") return send("keylock", () => dj.setKeylock(deck, !snap?.keylock));
    if (name === "fader") return env.throttle.run(`fader${deck}`, () => void send("fader", () => dj.setFader(deck, v)));
    const cue = /^hotcue_(\d)$/.exec(name);
    if (cue) return hotCue(deck, Number(cue[1]) - 1).catch(failed("hot cue"));
    const eq = /^eq_(high|mid|low)$/.exec(name);
    if (eq)
      return env.throttle.run(
        `eq${deck}.${eq[1]}`,
        () => void send("EQ", () => dj.setEq(deck, eq[1] as EqBand, eqGainDb(v))),
      );
    const kill = /^kill_(high|mid|low)$/.exec(name);
    if (kill) {
      const on = !snap?.eq[`kill_${kill[1] as "high" | "mid" | "low"}`];
      return send("EQ kill", () => dj.setEqKill(deck, kill[1] as EqBand, on));
    }
    return;
  }
  switch (id) {
    case "mixer.crossfader":
      return env.throttle.run("crossfader", () => void send("crossfader", () => dj.setCrossfader(v)));
    case "mixer.master_gain":
      return env.throttle.run("master", () => void send("master gain", () => dj.setMasterGain(1.5 * v)));
    case "mixer.autofade":
      return send("autofade", () => dj.autofade(crossfadeSecs()));
    case "automix.start":
      return send("automix start", () => dj.automixStart(audibleTrackPath(), true));
    case "automix.skip":
      return send("automix skip", () => dj.automixSkipNext());
    case "automix.stop":
      return send("automix stop", () => dj.automixStop());
    case "drums.start":
      return drum(env.target, { cmd: "start" });
    case "drums.stop":
      return drum(env.target, { cmd: "stop" });
    case "karaoke.play_pause":
      return targets.karaokePlayPause();
    case "karaoke.stop":
      return targets.karaokeStop();
    case "karaoke.next_singer":
      return targets.karaokeNextSinger();
  }
  const pad = /^soundboard\.pad_(\d+)$/.exec(id);
  if (pad) return targets.soundEffect(SOUND_PAD_IDS[Number(pad[1]) - 1]);
  const drumPad = /^drums\.pad_(\d+)$/.exec(id);
  if (drumPad) return drum(env.target, { cmd: "pad", index: Number(drumPad[1]) });
}
