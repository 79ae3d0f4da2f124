// The mixer strip's local control values and actions: EQ with kills, headphone pre-listen,
// channel and master faders, the crossfader with its curve and autofade, and the cue blend.
// Continuous controls go through the debouncer; snapshots set a control only while it is free.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { djCommands as dj } from "../services/core";
import { readPref } from "../services/prefs/storage";
import type { ControlDebouncer } from "./debounce";
import { snapFader } from "./fader";
import { clampEq } from "./maths";
import { timedText } from "./timedText";
import type { DjSnapshot } from "./types";

export const MIXER_STATUS_MS = 5000;
export const CROSSFADE_SECS_KEY = "setting_crossfade_secs";
export const BANDS = [
  { band: "high", label: "HI" },
  { band: "mid", label: "MID" },
  { band: "low", label: "LOW" },
] as const;
export type Band = (typeof BANDS)[number]["band"];
export const CURVES = [
  { curve: "constant_power", label: "Constant power" },
  { curve: "sharp", label: "Sharp cut" },
  { curve: "linear", label: "Linear" },
] as const;

type PerBand<T> = Record<Band, T>;
type Pair<T> = [T, T];

export interface MixerControls {
  faders: Pair<number>;
  eq: Pair<PerBand<number>>;
  kills: Pair<PerBand<boolean>>;
  pfl: Pair<boolean>;
  crossfader: number;
  curve: string;
  master: number;
  blend: number;
}

export const initialControls = (): MixerControls => ({
  faders: [1, 1],
  eq: [
    { high: 0, mid: 0, low: 0 },
    { high: 0, mid: 0, low: 0 },
  ],
  kills: [
    { high: false, mid: false, low: false },
    { high: false, mid: false, low: false },
  ],
  pfl: [false, false],
  crossfader: 0.5,
  curve: "constant_power",
  master: 1,
  blend: 0,
});

export function crossfadeSecs(): number {
  const raw = readPref(CROSSFADE_SECS_KEY);
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(n) ? n : 3;
}

// The crossfader's arrow keys. The slider's own step (0.005) is there for a fine drag; an arrow
// press moves a twentieth of the travel, so ten presses take it from the centre to one side.
// Page, Home and End keep the slider's own moves.
export const CROSSFADER_RANGE = { min: 0, max: 1, step: 0.005 } as const;
export const CROSSFADER_KEY_STEP = 0.05;

// The crossfader's position after an arrow key (left and down lean to deck A, right and up to
// deck B); null for any other key.
export function crossfaderAfterKey(value: number, key: string): number | null {
  const by: Record<string, number> = {
    ArrowRight: CROSSFADER_KEY_STEP,
    ArrowUp: CROSSFADER_KEY_STEP,
    ArrowLeft: -CROSSFADER_KEY_STEP,
    ArrowDown: -CROSSFADER_KEY_STEP,
  };
  return key in by ? snapFader(value + by[key], CROSSFADER_RANGE) : null;
}

const pair = <T>(p: Pair<T>, deck: number, value: T): Pair<T> => (deck === 0 ? [value, p[1]] : [p[0], value]);

export function createMixer(debouncer: ControlDebouncer) {
  const controls = signal<MixerControls>(initialControls());
  const status = timedText(MIXER_STATUS_MS);
  const set = (patch: Partial<MixerControls>) => (controls.value = { ...controls.value, ...patch });
  const free = (key: string) => debouncer.free(key);
  // A control that failed: on the console and in the mixer's status line.
  const failed = (what: string) => (e: unknown) => {
    console.error(`Mixer: couldn't ${what}:`, e);
    status.show(`Couldn't ${what}: ${errorText(e)}`);
  };

  const setCrossfader = (value: number) => {
    set({ crossfader: value });
    debouncer.send("crossfader", () => dj.setCrossfader(value), failed("move the crossfader"));
  };

  return {
    controls,
    status,
    applySnapshot(snap: DjSnapshot | null): void {
      if (!snap) return;
      const c = controls.value;
      const next: MixerControls = {
        ...c,
        faders: [...c.faders],
        eq: [{ ...c.eq[0] }, { ...c.eq[1] }],
        kills: [{ ...c.kills[0] }, { ...c.kills[1] }],
        pfl: [...c.pfl],
      };
      snap.decks.forEach((d, deck) => {
        if (free(`fader${deck}`)) next.faders[deck] = d.fader;
        for (const { band } of BANDS) {
          if (free(`eq${deck}.${band}`)) next.eq[deck][band] = d.eq[`${band}_db`];
          if (free(`kill${deck}.${band}`)) next.kills[deck][band] = d.eq[`kill_${band}`];
        }
        if (free(`pfl${deck}`) && snap.cue?.deck_enabled) next.pfl[deck] = !!snap.cue.deck_enabled[deck];
      });
      if (free("crossfader")) next.crossfader = snap.crossfader;
      if (free("curve") && snap.crossfader_curve) next.curve = snap.crossfader_curve;
      if (free("master")) next.master = snap.master_gain;
      if (free("blend") && snap.cue) next.blend = snap.cue.blend;
      // Most snapshots change no control: keep the value so the strip does not redraw.
      if (JSON.stringify(next) !== JSON.stringify(c)) controls.value = next;
    },
    setEq(deck: number, band: Band, gain: number) {
      const gainDb = clampEq(gain);
      const eq = pair(controls.value.eq, deck, { ...controls.value.eq[deck], [band]: gainDb });
      set({ eq });
      debouncer.send(`eq${deck}.${band}`, () => dj.setEq(deck, band, gainDb), failed("change the EQ"));
    },
    toggleKill(deck: number, band: Band) {
      const on = !controls.value.kills[deck][band];
      set({ kills: pair(controls.value.kills, deck, { ...controls.value.kills[deck], [band]: on }) });
      debouncer.hold(`kill${deck}.${band}`);
      dj.setEqKill(deck, band, on).catch(failed(on ? `kill the ${band} band` : `bring the ${band} band back`));
    },
    async togglePfl(deck: number) {
      const before = controls.value.pfl[deck];
      set({ pfl: pair(controls.value.pfl, deck, !before) });
      debouncer.hold(`pfl${deck}`);
      try {
        await dj.setCueEnabled(deck, !before);
      } catch (e) {
        set({ pfl: pair(controls.value.pfl, deck, before) });
        status.show(errorText(e));
      }
    },
    setFader(deck: number, gain: number) {
      set({ faders: pair(controls.value.faders, deck, gain) });
      debouncer.send(`fader${deck}`, () => dj.setFader(deck, gain), failed("move the channel fader"));
    },
    setCrossfader,
    // A key on the crossfader: moves it (and sends it, debounced) and answers whether it took
    // the key.
    crossfaderKey(key: string): boolean {
      const next = crossfaderAfterKey(controls.value.crossfader, key);
      if (next === null) return false;
      if (next !== controls.value.crossfader) setCrossfader(next);
      return true;
    },
    setCurve(curve: string) {
      set({ curve });
      debouncer.hold("curve");
      dj.setCrossfaderCurve(curve).catch(failed("change the crossfader curve"));
    },
    setMaster(gain: number) {
      set({ master: gain });
      debouncer.send("master", () => dj.setMasterGain(gain), failed("change the master volume"));
    },
    setBlend(value: number) {
      set({ blend: value });
      debouncer.send("blend", () => dj.setCueBlend(value), failed("change the cue blend"));
    },
    autofade() {
      dj.autofade(crossfadeSecs()).catch(failed("start the autofade"));
    },
    dispose() {
      status.dispose();
    },
  };
}

export type Mixer = ReturnType<typeof createMixer>;
