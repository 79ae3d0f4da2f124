// How the rotation view writes each slot of the line: keys, labels, the status line, badges,
// the display order and where "Mark as now" puts a singer. Plain functions of the line view.
import type { LineViewSlot } from "../../services/core";
import type { Consent } from "../inbox/entry";

export type DisplayMode = "names-move" | "names-static";

export const slotKey = (s: LineViewSlot): string => s.group_id ?? s.singer_ids[0] ?? s.names.join("|");

export const slotLabel = (s: LineViewSlot): string => s.band_name ?? s.names.join(" + ");

export const selectionKey = (ids: readonly string[]): string => Array.from(new Set(ids)).sort().join("|");

export const isSelected = (s: LineViewSlot, selected: readonly string[]): boolean =>
  selected.length > 0 && selectionKey(s.singer_ids) === selectionKey(selected);

// The title (else the label), then " — {artist}" when the artist is known.
export function slotSong(s: LineViewSlot): string | null {
  const title = s.song_title ?? s.song_label;
  if (!title) return null;
  return s.song_artist ? `${title} — ${s.song_artist}` : title;
}

export interface StatusText {
  text: string;
  badge?: { text: string; tooltip: string };
  kind: "current" | "waiting" | "song" | "none";
}

export function slotStatus(s: LineViewSlot): StatusText {
  const song = slotSong(s);
  if (s.is_current) return { text: `▶ ${song ?? ""}`, kind: "current" };
  if (s.waiting_on.length > 0) return { text: `⏳ waiting on ${s.waiting_on.join(", ")}`, kind: "waiting" };
  if (song) {
    if (s.group_ready === true)
      return {
        text: song,
        kind: "song",
        badge: {
          text: "✔ Ready to go",
          tooltip: "Group fused — everyone's free; it sings when the line reaches this slot",
        },
      };
    if (s.group_ready === false)
      return {
        text: song,
        kind: "song",
        badge: { text: "⏳ member paused", tooltip: "Fused, but a member is paused — the block waits in place" },
      };
    return { text: song, kind: "song" };
  }
  return { text: "picking a song…", kind: "none" };
}

// `waitSecs`: the row's latest wait, where it is newer than the slot it shows.
export function waitBadge(s: LineViewSlot, waitSecs: LineViewSlot["wait_secs"] = s.wait_secs): string | null {
  const wait = waitSecs ?? 0;
  if (s.is_current || s.paused || !(wait > 0)) return null;
  return `~${waitText(Math.max(1, Math.round(wait / 60)))}`;
}

// A long line's wait reads in hours and minutes ("20h 16m"), a short one in minutes.
export function waitText(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

// One badge per row: the turn, the next place, a pause, or the selection.
export function placeBadge(s: LineViewSlot, place: number, selected: boolean): string | null {
  if (s.is_current) return "NOW";
  if (place === 2) return "ON DECK";
  if (s.paused) return "⏸";
  if (selected) return "✓";
  return null;
}

export function applauseBadge(s: LineViewSlot, showApplause: boolean): { text: string; tooltip: string } | null {
  const counts = s.night_applause ?? [];
  const best = counts.length > 0 ? Math.max(...counts) : 0;
  if (!showApplause || !(best > 0)) return null;
  const tooltip = s.kind === "group" ? s.names.map((n, i) => `${n}: ${counts[i] ?? 0}`).join(", ") : "Applause tonight";
  return { text: `👏 ${best}`, tooltip };
}

const CONSENT_MARK: Record<Consent, string> = { accepted: "✓", declined: "✗", pending: "⏳" };
const CONSENT_WORD: Record<Consent, string> = { accepted: "accepted", declined: "declined", pending: "no answer yet" };

export function consentBadges(s: LineViewSlot, map: Record<string, Consent> | undefined) {
  if (s.kind !== "group" || !map) return [];
  return Object.entries(map).map(([name, state]) => ({
    text: `${CONSENT_MARK[state]} ${name}`,
    tooltip: `${name}: ${CONSENT_WORD[state]}`,
  }));
}

export function pausedRowStatus(s: LineViewSlot): string {
  if (s.paused) return "returns at #3 on unpause";
  if (s.waiting_on.length > 0) return `⏳ waiting on ${s.waiting_on.join(", ")}`;
  return "⏳ waiting on group partners";
}

// The rows' order as indexes into the line. With numbers moving, the display starts where the
// longest run of slots that sang this lap starts (the line read as a ring; the later of equal
// runs wins).
export function displayOrder(slots: readonly LineViewSlot[], mode: DisplayMode): number[] {
  const n = slots.length;
  const order = slots.map((_, i) => i);
  if (mode !== "names-static" || n === 0) return order;
  const sang = slots.map((s) => s.sang_this_lap === true);
  if (sang.every(Boolean)) return order;
  let bestStart = -1;
  let bestLen = 0;
  for (let i = 0; i < n; i++) {
    if (!sang[i] || sang[(i - 1 + n) % n]) continue;
    let len = 0;
    while (len < n && sang[(i + len) % n]) len++;
    if (len >= bestLen) {
      bestLen = len;
      bestStart = i;
    }
  }
  if (bestStart < 0) return order;
  return order.map((_, k) => (bestStart + k) % n);
}

// The place "Mark as now" or "Mark as on deck" moves a singer to: behind a turn on the mic.
export function markTarget(slots: readonly LineViewSlot[], which: "now" | "deck"): number {
  const base = slots[0]?.is_current ? 1 : 0;
  const to = which === "now" ? base : base + 1;
  return Math.max(0, Math.min(to, slots.length - 1));
}

// The first letter of a name for its round badge, or the microphone.
export const initialOf = (name: string): string => (name.trim() ? Array.from(name.trim())[0].toUpperCase() : "🎤");

export function rowTooltip(s: LineViewSlot): string {
  return s.is_current
    ? "On the mic — drag still works; they scatter from wherever they stand"
    : "Drag to reorder — double-click to play this slot now";
}
