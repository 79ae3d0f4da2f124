// The per-deck effects rack: filter, echo, reverb and flanger settings kept in the interface
// (never read back from the engine) and sent whole with `dj_set_fx` after every change. While
// the engine is not running yet the deck's settings are sent again every 1.5 s until it takes them.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type FxSettings, djCommands as dj } from "../services/core";
import { deckLetter } from "./types";

export const DELAY_TIMES = ["1/8", "1/4", "1/2", "3/4", "1/1"] as const;
export type DelayTime = (typeof DELAY_TIMES)[number];
const DELAY_BEATS: Record<string, number> = { "1/8": 0.5, "1/4": 1, "1/2": 2, "3/4": 3, "1/1": 4 };
export const FX_RETRY_MS = 1500;

export interface FxState {
  filterOn: boolean;
  filter: number;
  filterMix: number;
  delayOn: boolean;
  delayWet: number;
  delayIntensity: number;
  delayTime: DelayTime;
  reverbOn: boolean;
  reverbWet: number;
  reverbIntensity: number;
  flangerOn: boolean;
  flangerWet: number;
  flangerIntensity: number;
}

export const FX_DEFAULTS: Readonly<FxState> = Object.freeze({
  filterOn: false,
  filter: 0,
  filterMix: 100,
  delayOn: false,
  delayWet: 30,
  delayIntensity: 45,
  delayTime: "1/4",
  reverbOn: false,
  reverbWet: 25,
  reverbIntensity: 70,
  flangerOn: false,
  flangerWet: 0,
  flangerIntensity: 65,
});

// The engine's view of a deck's rack: fractions, beats and the reverb size range 0.5..0.97.
export function fxArgs(deck: 0 | 1, s: FxState): FxSettings {
  return {
    deck,
    filter: s.filter / 100,
    filterOn: s.filterOn,
    filterWet: s.filterMix / 100,
    delayWet: s.delayWet / 100,
    delayBeats: DELAY_BEATS[s.delayTime] ?? 1,
    delayFeedback: s.delayIntensity / 100,
    delayOn: s.delayOn,
    reverbWet: s.reverbWet / 100,
    reverbSize: 0.5 + (s.reverbIntensity / 100) * 0.47,
    reverbOn: s.reverbOn,
    flangerWet: s.flangerWet / 100,
    flangerDepth: s.flangerIntensity / 100,
    flangerOn: s.flangerOn,
  };
}

export const filterText = (v: number): string => (v > 0 ? `HPF +${v}` : v < 0 ? `LPF ${v}` : "FLAT");

// `report` shows a change the engine refused (a stopped engine gets it again by itself).
export function createFxRack(
  send: (args: FxSettings) => Promise<unknown> = dj.setFx,
  report: (text: string) => void = () => undefined,
) {
  const decks = [signal<FxState>({ ...FX_DEFAULTS }), signal<FxState>({ ...FX_DEFAULTS })] as const;
  const retries: (ReturnType<typeof setTimeout> | null)[] = [null, null];

  function push(deck: 0 | 1): Promise<void> {
    const pending = retries[deck];
    if (pending !== null) clearTimeout(pending);
    retries[deck] = null;
    return send(fxArgs(deck, decks[deck].value)).then(
      () => undefined,
      (e) => {
        const text = errorText(e);
        if (text.includes("not running")) {
          const again = retries[deck];
          if (again !== null) clearTimeout(again);
          retries[deck] = setTimeout(() => {
            retries[deck] = null;
            void push(deck);
          }, FX_RETRY_MS);
        } else {
          console.error("dj_set_fx failed:", e);
          report(`Couldn't change Deck ${deckLetter(deck)}'s effects: ${text}`);
        }
      },
    );
  }

  return {
    decks,
    // The rack opened: both decks' settings go to the engine.
    open(): Promise<void> {
      return Promise.all([push(0), push(1)]).then(() => undefined);
    },
    change(deck: 0 | 1, patch: Partial<FxState>): Promise<void> {
      const rounded: Partial<FxState> = { ...patch };
      for (const [k, v] of Object.entries(patch))
        if (typeof v === "number") (rounded as Record<string, unknown>)[k] = Math.round(v);
      decks[deck].value = { ...decks[deck].value, ...rounded };
      return push(deck);
    },
    resetFx(deck: 0 | 1): Promise<void> {
      decks[deck].value = { ...FX_DEFAULTS };
      return push(deck);
    },
    dispose(): void {
      for (const d of [0, 1] as const) {
        const t = retries[d];
        if (t !== null) clearTimeout(t);
        retries[d] = null;
      }
    },
  };
}

export type FxRack = ReturnType<typeof createFxRack>;
