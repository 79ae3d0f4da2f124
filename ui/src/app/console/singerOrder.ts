// The singers' display order: the host's own order, kept across refreshes and restarts, with
// newcomers appended in the order the core gives them.
import type { Singer } from "../../services/core";
import { readPref } from "../../services/prefs/storage";

export const SINGER_ORDER_KEY = "orvella-singer-order";

export function storedSingerOrder(): string[] {
  const raw = readPref(SINGER_ORDER_KEY);
  if (raw === null) return [];
  try {
    const value: unknown = JSON.parse(raw);
    if (Array.isArray(value) && value.every((id) => typeof id === "string")) return value;
  } catch {
    // not a list: ignored
  }
  return [];
}

// The ids of `order` still present, in that order, then the new singers' ids in the core's order.
export function reorderSingers(
  order: readonly string[],
  singers: readonly Singer[],
): { order: string[]; singers: Singer[] } {
  const byId = new Map(singers.map((s) => [s.id, s]));
  const kept = order.filter((id, i) => byId.has(id) && order.indexOf(id) === i);
  const seen = new Set(kept);
  const next = [...kept, ...singers.filter((s) => !seen.has(s.id)).map((s) => s.id)];
  return { order: next, singers: next.map((id) => byId.get(id)!) };
}
