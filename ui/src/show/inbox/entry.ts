// The inbox's entries: reading a "singer-request" payload into one, and the texts of its card.
// The records themselves belong to the console's state, which holds them.
import type { CatalogSong } from "../../services/core";
import type { Claim, InboxEntry } from "../../services/console/store";
import { asText, distinctNames, sameName } from "../common/text";

export type { Claim, InboxEntry };

export interface DepartureAlert {
  singer_id: string;
  name: string;
}

export type Consent = "pending" | "accepted" | "declined";

// Keys for payloads without a reservation id: "inbox-{ms}-{n}", n counting from 0.
export function keyMaker(now: () => number) {
  let n = 0;
  return () => `inbox-${now()}-${n++}`;
}

const record = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export function normaliseRequest(payload: unknown, nextKey: () => string): InboxEntry {
  const p = record(payload);
  const key = typeof p.rotation_reservation_id === "string" ? p.rotation_reservation_id : nextKey();
  const singer = asText(p.singer_name);
  return {
    ...p,
    key,
    singer_name: singer,
    title: asText(p.title),
    artist: asText(p.artist),
    assignTo: singer,
    selectedFilepath: typeof p.filepath === "string" ? p.filepath : "",
    versions: [],
  };
}

// An entry read back from the core after a restart keeps the host's choices it was saved with.
export function restoredEntry(saved: unknown, nextKey: () => string): InboxEntry {
  const s = record(saved);
  const entry = normaliseRequest(s, nextKey);
  if (typeof s.key === "string" && s.key) entry.key = s.key;
  if (typeof s.assignTo === "string" && s.assignTo.trim()) entry.assignTo = s.assignTo;
  if (typeof s.selectedFilepath === "string") entry.selectedFilepath = s.selectedFilepath;
  if (Array.isArray(s.versions)) entry.versions = s.versions as CatalogSong[];
  return entry;
}

// What `release_incoming_request` is given for an entry.
export const reservationToken = (e: InboxEntry): string =>
  typeof e.rotation_reservation_id === "string" ? e.rotation_reservation_id : e.key;

// The entry's other singers besides the requester and `name`.
export function extraMembers(e: InboxEntry, name: string): string[] {
  if (!Array.isArray(e.singer_names)) return [];
  return distinctNames(e.singer_names, [e.singer_name, name]);
}

export const bandOf = (e: InboxEntry): string | null =>
  typeof e.band_name === "string" && e.band_name.trim() ? e.band_name.trim() : null;

// The card's badge: the band with its members, a group, or the requester alone.
export function badgeText(e: InboxEntry): string {
  const band = bandOf(e);
  if (band) {
    const members = Array.isArray(e.singer_names) ? e.singer_names.map(asText) : [];
    return `🎸 ${typeof e.band_name === "string" ? e.band_name : band} (${members.join(" + ")})`;
  }
  const extras = extraMembers(e, e.assignTo);
  if (extras.length > 0) return `👥 ${[e.singer_name, ...extras].join(" + ")}`;
  return `👤 ${e.singer_name}`;
}

export const approveLabel = (e: InboxEntry): string =>
  e.assignTo && !sameName(e.assignTo, e.singer_name) ? `Add to ${e.assignTo}'s queue` : "Approve";

// "{code}", " {disk}-{track}" when it has a disk number, " (default)" for the default version.
export function versionOptionText(v: CatalogSong): string {
  let text = v.manufacturer_code ?? "";
  if (v.disk_number) text += ` ${v.disk_number}-${v.track_number}`;
  if (v.is_default_version) text += " (default)";
  return text;
}
