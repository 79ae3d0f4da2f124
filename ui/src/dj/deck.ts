// One deck panel's state and actions: transport, nudge, tap and grid analysis, sync, the pitch
// rail with its ranges and key lock, and the deck's status line. The engine's state comes from
// the shared snapshot; the pitch fader follows it only while the operator leaves it alone.
import { signal } from "@preact/signals";
import { errorText, invoke } from "../bridge";
import type { ControlDebouncer } from "./debounce";
import { PITCH_RANGES, rangeChange, rateOf, syncText, widenedRange } from "./maths";
import { ensureWaveform, fetchCues } from "./stores";
import { timedText } from "./timedText";
import { type DjSnapshot, deckLetter } from "./types";

export const DECK_STATUS_MS = 5000;
export const NUDGE_OFFSET = 0.02;

interface TapResult {
  taps: number;
  grid: { anchor_secs: number; interval_secs: number; bpm: number; manual: boolean } | null;
}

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

  const logged = (label: string) => (e: unknown) => console.error(label, e);
  const self = () => latest?.decks[deck] ?? null;

  function sendRate(rate: number): void {
    debouncer.send(rateKey, () => invoke("dj_set_rate", { deck, rate }));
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
      if (debouncer.free(rateKey) && Number.isFinite(d.rate)) position.value = Math.min(1, Math.max(-1, (d.rate - 1) / range.value));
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
      await invoke("dj_unload", { deck }).catch(logged("dj_unload failed:"));
    },
    async cue() {
      try {
        await invoke("dj_pause", { deck });
        await invoke("dj_seek", { deck, positionSecs: 0 });
      } catch (e) {
        console.error("Cue failed:", e);
      }
    },
    async playPause() {
      const cmd = self()?.state === "playing" ? "dj_pause" : "dj_play";
      await invoke(cmd, { deck }).catch(logged(`${cmd} failed:`));
    },
    async seek(positionSecs: number) {
      await invoke("dj_seek", { deck, positionSecs }).catch(logged("Seek failed:"));
    },
    nudgeStart(dir: -1 | 1) {
      nudge.value = dir;
      invoke("dj_nudge", { deck, offset: dir * NUDGE_OFFSET, active: true }).catch(logged("Nudge failed:"));
    },
    nudgeEnd() {
      if (nudge.value === 0) return;
      nudge.value = 0;
      invoke("dj_nudge", { deck, offset: 0, active: false }).catch(logged("Nudge failed:"));
    },
    async tap() {
      try {
        const r = await invoke<TapResult>("dj_tap_beatgrid", { deck });
        taps.value = r?.taps ?? 0;
        if (r?.grid) status.show(`Beatgrid set from taps — ${r.grid.bpm.toFixed(1)} BPM`);
      } catch (e) {
        status.show(errorText(e));
      }
    },
    async clearManualGrid() {
      try {
        await invoke("dj_clear_manual_grid", { deck });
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
        await invoke("dj_analyze_track", { deck });
        status.show("Beatgrid analyzed");
      } catch (e) {
        status.show(errorText(e));
      } finally {
        analyzing.value = false;
      }
    },
    async sync() {
      try {
        const r = await invoke<{ new_rate: number; shift_secs: number }>("dj_sync", { deck });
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
      await invoke("dj_set_keylock", { deck, on }).catch(logged("dj_set_keylock failed:"));
    },
    dispose() {
      status.dispose();
      if (nudge.value !== 0) this.nudgeEnd();
    },
  };
}

export type Deck = ReturnType<typeof createDeck>;
