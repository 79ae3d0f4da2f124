// The part of the interface's preferences that belongs to a DJ rather than to the rig: what a
// profile captures from local storage and what applying a profile writes back. Rig-bound keys
// and anything that looks like a secret never move between DJs.
import { isSecretKey, prefKeys, readPref, removePref, writePref } from "../services/prefs/storage";

export const RIG_BOUND_KEYS: ReadonlySet<string> = new Set([
  "orvella-selected-gig-id",
  "orvella-accepting-requests",
  "orvella-singer-order",
  "host-hidden-photo-accounts",
  "host-always-hidden-avatars",
  "host-gig-blocklist-cache",
  "orvella-audio-device",
  "orvella-network-ip",
  "setting_break_track_library_path",
  "orvella-history-backfill-sent",
  "orvella-backup-enabled",
  "orvella-backup-destination",
  "orvella-backup-interval-hours",
  "orvella-backup-retention",
  "orvella-backup-last-status",
  "orvella-setup-wizard-done",
  "orvella-tour-seen-rotation",
  "orvella-tour-seen-inbox",
  "orvella-tour-seen-lullmix",
  "orvella-tour-seen-library",
  "orvella-tour-seen-nimbral",
  "orvella-tour-seen-analytics",
  "orvella-tour-seen-settings",
  "orvella-tours-reset-v1",
]);

export const APPLIED_DEFAULTS: Readonly<Record<string, string>> = {
  "host-new-returning-rotation": "off",
  "host-new-returning-ratio": "1",
  "host-new-returning-direction": "new:returning",
};

// Whether a key stays with the rig: listed as rig-bound, or a secret (which is never in a
// profile, whatever a stored profile holds).
export const staysWithRig = (key: string): boolean => RIG_BOUND_KEYS.has(key) || isSecretKey(key);

export function captureSettings(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of prefKeys()) {
    if (staysWithRig(key)) continue;
    const value = readPref(key);
    if (value !== null) out[key] = value;
  }
  return out;
}

export function applySettings(settings: Record<string, string>): void {
  const result: Record<string, string> = { ...APPLIED_DEFAULTS };
  for (const [k, v] of Object.entries(settings)) if (typeof v === "string") result[k] = v;
  for (const key of prefKeys()) if (!staysWithRig(key) && !(key in result)) removePref(key);
  for (const [k, v] of Object.entries(result)) if (!staysWithRig(k)) writePref(k, v);
}
