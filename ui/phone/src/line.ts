// Where a singer stands in the line the show sends phones: on stage, up next, waiting with some
// songs ahead, on a break, held back until their group song can be sung, or not in the line.
// While a song plays, the slot holding the singer whose song is "Playing" is the stage; the
// others wait in line order, skipping the paused. The pause queue holds the singers on a break
// and, not paused, those whose only songs wait for the rest of their group.
import type { LineSlot, Rotation } from "./protocol";
import { sameSinger } from "./names";

export type PlaceKind = "on_stage" | "up_next" | "waiting" | "paused" | "group_wait" | "not_in_line";

export interface Place {
  kind: PlaceKind;
  // Songs to be sung before this singer's (the one on stage not counted).
  ahead: number;
  // 1 for the next to sing, 2 for the one after, ...; 0 when not waiting.
  place: number;
  // The show's estimate of the wait, in seconds, when it has one.
  waitSecs: number | null;
}

export const slotHolds = (slot: LineSlot, name: string): boolean => slot.names.some((n) => sameSinger(n, name));

// The index of the slot on stage, or -1 while nothing plays.
export function stageIndex(r: Rotation): number {
  if (!r.is_playing) return -1;
  const singing = r.singer_queues.filter((q) => q.status === "Playing").map((q) => q.singer_name);
  const at = r.line.findIndex((slot) => singing.some((n) => slotHolds(slot, n)));
  return at >= 0 ? at : r.line.length > 0 ? 0 : -1;
}

export function placeOf(r: Rotation | null, name: string): Place {
  const none: Place = { kind: "not_in_line", ahead: 0, place: 0, waitSecs: null };
  if (!r || !name.trim()) return none;
  const mine = r.line.findIndex((slot) => slotHolds(slot, name));
  if (mine < 0) {
    const held = r.pause_queue.find((slot) => slotHolds(slot, name));
    return held ? { ...none, kind: held.paused ? "paused" : "group_wait" } : none;
  }
  const slot = r.line[mine];
  const stage = stageIndex(r);
  if (mine === stage) return { ...none, kind: "on_stage" };
  if (slot.paused) return { ...none, kind: "paused" };
  let ahead = 0;
  for (let i = 0; i < mine; i++) if (i !== stage && !r.line[i].paused) ahead += 1;
  return { kind: ahead === 0 ? "up_next" : "waiting", ahead, place: ahead + 1, waitSecs: slot.wait_secs };
}

// "about 12 min", "under a minute"; empty for no estimate.
export function waitText(secs: number | null): string {
  if (secs === null || !Number.isFinite(secs)) return "";
  if (secs < 60) return "under a minute";
  return `about ${Math.round(secs / 60)} min`;
}

// The name a slot shows: its band's, else its singers' joined.
export const slotLabel = (slot: LineSlot): string => slot.band_name?.trim() || slot.names.join(" + ");
