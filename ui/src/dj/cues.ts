// Hot cues: the cue operations on a deck's file (shared with MIDI hot cues) and the pads'
// gestures. A click sets an empty pad or jumps to a filled one; a right-click or a 600 ms hold
// clears a filled pad, and the click that ends a hold is swallowed.
import { djCommands as dj } from "../services/core";
import { cueTimeText } from "./maths";
import { deckCues, putCues } from "./stores";
import type { CuePoint } from "./types";

export const HOLD_CLEAR_MS = 600;

export async function setCue(deck: number, slot: number, deckPath: string): Promise<CuePoint> {
  const point = await dj.setCue(deck, slot);
  const path = point?.filepath || deckPath;
  const others = (deckCues.value.get(path) ?? []).filter((c) => c.slot !== slot);
  putCues(path, [...others, { ...point, filepath: path }]);
  return point;
}

export async function clearCue(deck: number, slot: number, deckPath: string): Promise<void> {
  const r = await dj.clearCue(deck, slot);
  const path = (r && typeof r === "object" && r.filepath) || deckPath;
  putCues(
    path,
    (deckCues.value.get(path) ?? []).filter((c) => c.slot !== slot),
  );
}

export async function jumpCue(deck: number, slot: number): Promise<void> {
  await dj.jumpCue(deck, slot);
}

export function padTexts(slot: number, cue: CuePoint | undefined): { time: string; title: string; label: string } {
  const n = slot + 1;
  if (!cue) return { time: "—", title: `Cue ${n} — set at current position`, label: `Set cue ${n}` };
  const time = cueTimeText(cue.position_secs);
  return {
    time,
    title: `Cue ${n} — jump to ${time} (right-click / hold to clear)`,
    label: `Jump to cue ${n} at ${time}`,
  };
}

export interface PadActions {
  set(): Promise<unknown>;
  jump(): Promise<unknown>;
  clear(): Promise<unknown>;
  // Where a failure's text goes (the deck's status line).
  report(text: string): void;
}

const ACTION_NAMES = { set: "Cue set", jump: "Cue jump", clear: "Cue clear" } as const;

// One pad's gestures. `filled` and `enabled` are asked at each gesture.
export function createPadGesture(filled: () => boolean, enabled: () => boolean, actions: PadActions) {
  let holdTimer: ReturnType<typeof setTimeout> | null = null;
  let swallowClick = false;
  const run = (which: keyof typeof ACTION_NAMES) =>
    actions[which]().catch((e) => {
      console.error(`${ACTION_NAMES[which]} failed:`, e);
      actions.report(typeof e === "string" ? e : String(e));
    });
  const cancelHold = () => {
    if (holdTimer !== null) clearTimeout(holdTimer);
    holdTimer = null;
  };
  return {
    pointerDown(button = 0) {
      cancelHold();
      swallowClick = false;
      if (button !== 0 || !enabled() || !filled()) return;
      holdTimer = setTimeout(() => {
        holdTimer = null;
        swallowClick = true;
        void run("clear");
      }, HOLD_CLEAR_MS);
    },
    pointerUp: cancelHold,
    pointerLeave: cancelHold,
    click() {
      if (swallowClick) {
        swallowClick = false;
        return;
      }
      if (!enabled()) return;
      void run(filled() ? "jump" : "set");
    },
    // Always takes the event so no browser menu opens over the pad.
    contextMenu() {
      cancelHold();
      if (enabled() && filled()) void run("clear");
    },
    dispose: cancelHold,
  };
}
