// One deck panel's state and actions: transport, nudge, tap and grid analysis, sync, the pitch
// rail with its ranges and key lock, and the deck's status line. The engine's state comes from
// the shared snapshot; the pitch fader follows it only while the operator leaves it alone.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { djCommands as dj } from "../services/core";
import type { ControlDebouncer } from "./debounce";
import { PITCH_RANGES, rangeChange, rateOf, syncText, widenedRange } from "./maths";
import { ensureWaveform, fetchCues } from "./stores";
import { timedText } from "./timedText";
import { type DjSnapshot, deckLetter } from "./types";

export const DECK_STATUS_MS = 5000;
export const NUDGE_OFFSET = 0.02;

export function createDeck(deck: 0 | 1, debouncer: ControlDebouncer) {
  const letter = deckLetter(deck);
  const range = signal<number>(PITCH_RANGES[0]);
  const position = signal(0);
  const nudge = signal<-1 | 0 | 1>(0);
  const taps = signal(0);
  const analyzing = signal(false);
  const status = timedText(DECK_STATUS_MS);
  const rateKey = `rate${deck}`;
  let loadedPath: string | null = null;
  let latest: DjSnapshot | null = null;

  // A control that failed: on the console and in the deck's status line.
  const failed = (what: string) => (e: unknown) => {
    console.error(`Deck ${letter}: couldn't ${what}:`, e);
    status.show(`Couldn't ${what}: ${errorText(e)}`);
  };
  const self = () => latest?.decks[deck] ?? null;

  function sendRate(rate: number): void {
    debouncer.send(rateKey, () => dj.setRate(deck, rate), failed("change the pitch"));
  }

  return {
    deck,
    letter,
    range,
    position,
    nudge,
    taps,
    analyzing,
    status,
    applySnapshot(snap: DjSnapshot | null): void {
      latest = snap;
      const d = snap?.decks[deck];
      if (!d) return;
      if (debouncer.free(rateKey) && Number.isFinite(d.rate))
        position.value = Math.min(1, Math.max(-1, (d.rate - 1) / range.value));
      const path = d.state !== "empty" ? (d.track?.source_key ?? null) : null;
      if (path !== loadedPath) {
        loadedPath = path;
        taps.value = 0;
        if (path) {
          void ensureWaveform(path);
          void fetchCues(path);
        }
      }
    },
    loaded: () => !!self()?.track && self()?.state !== "empty",
    playing: () => self()?.state === "playing",
    async eject() {
      await dj.unload(deck).catch(failed("eject the track"));
    },
    async cue() {
      try {
        await dj.pause(deck);
        await dj.seek(deck, 0);
      } catch (e) {
        failed("cue the deck")(e);
      }
    },
    async playPause() {
      const playing = self()?.state === "playing";
      await (playing ? dj.pause(deck) : dj.play(deck)).catch(failed(playing ? "pause" : "play"));
    },
    async seek(positionSecs: number) {
      await dj.seek(deck, positionSecs).catch(failed("move to that point of the track"));
    },
    nudgeStart(dir: -1 | 1) {
      nudge.value = dir;
      dj.nudge(deck, dir * NUDGE_OFFSET, true).catch(failed("nudge the deck"));
    },
    nudgeEnd() {
      if (nudge.value === 0) return;
      nudge.value = 0;
      dj.nudge(deck, 0, false).catch(failed("end the nudge"));
    },
    async tap() {
      try {
        const r = await dj.tapBeatgrid(deck);
        taps.value = r?.taps ?? 0;
        if (r?.grid) status.show(`Beatgrid set from taps — ${r.grid.bpm.toFixed(1)} BPM`);
      } catch (e) {
        status.show(errorText(e));
      }
    },
    async clearManualGrid() {
      try {
        await dj.clearManualGrid(deck);
        taps.value = 0;
        status.show("Manual beatgrid cleared — using automatic analysis");
      } catch (e) {
        status.show(errorText(e));
      }
    },
    async analyze() {
      if (analyzing.value) return;
      analyzing.value = true;
      try {
        await dj.analyzeTrack(deck);
        status.show("Beatgrid analyzed");
      } catch (e) {
        status.show(errorText(e));
      } finally {
        analyzing.value = false;
      }
    },
    async sync() {
      try {
        const r = await dj.sync(deck);
        const wider = widenedRange(r.new_rate, range.value);
        if (wider !== range.value) range.value = wider;
        position.value = Math.min(1, Math.max(-1, (r.new_rate - 1) / range.value));
        status.show(syncText(r.new_rate, r.shift_secs));
      } catch (e) {
        status.show(errorText(e));
      }
    },
    setRange(next: number) {
      const rate = rateOf(position.value, range.value);
      range.value = next;
      const change = rangeChange(rate, next);
      position.value = change.position;
      if (change.send !== null) sendRate(change.send);
    },
    setPitch(next: number) {
      position.value = next;
      sendRate(rateOf(next, range.value));
    },
    async toggleKeylock() {
      const on = !self()?.keylock;
      await dj.setKeylock(deck, on).catch(failed(on ? "turn key lock on" : "turn key lock off"));
    },
    dispose() {
      status.dispose();
      if (nudge.value !== 0) this.nudgeEnd();
    },
  };
}

export type Deck = ReturnType<typeof createDeck>;
