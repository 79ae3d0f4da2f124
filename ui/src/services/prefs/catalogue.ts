// Every preference key of the interface with its default, whether it travels in backups, and
// its scope: "rig" keys describe this machine and stay when the DJ changes, "profile" keys are
// saved into and restored from the active DJ profile. Keys named with a trailing "{...}" are
// families (one key per tab id).
import { isSecretKey, readPref, removePref, writePref } from "./storage";

export type Scope = "rig" | "profile";

export interface PrefEntry {
  key: string;
  // The default as stored text; null where the default is "not set".
  defaultValue: string | null;
  backup: boolean;
  scope: Scope;
}

const e = (key: string, defaultValue: string | null, backup: boolean, scope: Scope): PrefEntry => ({
  key,
  defaultValue,
  backup,
  scope,
});

export const TOUR_TAB_IDS = [
  "rotation",
  "inbox",
  "lullmix",
  "library",
  "nimbral",
  "analytics",
  "settings",
  "gigs",
] as const;

export const PREFERENCES: readonly PrefEntry[] = [
  e("app-theme", "studio", true, "profile"),
  e("orvella-accepting-requests", "false", true, "rig"),
  e("orvella-audio-device", "", true, "rig"),
  e("orvella-auto-advance", "false", true, "profile"),
  e("orvella-auto-approve", "false", true, "profile"),
  e("orvella-layout-player-h", "142", true, "profile"),
  e("orvella-layout-rot-w", "360", true, "profile"),
  e("orvella-layout-search-pct", "50", true, "profile"),
  e("orvella-lyrics-scale", null, true, "profile"),
  e("orvella-lyrics-show-ondeck", null, true, "profile"),
  e("orvella-lyrics-show-queue", null, true, "profile"),
  e("orvella-lyrics-stretch", null, true, "profile"),
  e("orvella-lyrics-upcoming-count", "8", true, "profile"),
  e("orvella-network-ip", "", true, "rig"),
  e("orvella-rotation-display-scale", "1", true, "profile"),
  e("orvella-rotation-ticker-messages", "", true, "profile"),
  e("orvella-rotation-ticker-secs", "8", true, "profile"),
  e("orvella-selected-gig-id", "", true, "rig"),
  e("orvella-singer-order", null, true, "rig"),
  e("orvella-ui-scale", "1.0", true, "profile"),
  e("orvella-warn-interrupt", null, true, "profile"),
  e("host-hidden-photo-accounts", null, true, "rig"),
  e("host-new-returning-rotation", null, true, "profile"),
  e("host-new-returning-ratio", "1", true, "profile"),
  e("host-new-returning-direction", "new:returning", true, "profile"),
  e("host-queue-display-mode", "names-move", true, "profile"),
  e("host-queue-show-photos", null, true, "profile"),
  e("setting_break_track_library_path", null, true, "rig"),
  e("setting_cooldown_hours", "2", true, "profile"),
  e("setting_crossfade_secs", "3", true, "profile"),
  e("setting_duplicate_mode", "session", true, "profile"),
  e("orvella-keyboard-shortcuts", null, false, "profile"),
  e("orvella-show-connection", "cloud", false, "profile"),
  e("orvella-cached-gigs", null, false, "profile"),
  e("orvella-history-backfill-sent", null, false, "rig"),
  e("host-always-hidden-avatars", null, false, "rig"),
  e("orvella-setup-wizard-done", null, false, "rig"),
  e("orvella-tours-reset-v1", null, false, "rig"),
  ...TOUR_TAB_IDS.map((tab) => e(`orvella-tour-seen-${tab}`, null, false, tab === "gigs" ? "profile" : "rig")),
  e("orvella-backup-enabled", null, false, "rig"),
  e("orvella-backup-destination", null, false, "rig"),
  e("orvella-backup-interval-hours", "24", false, "rig"),
  e("orvella-backup-retention", "7", false, "rig"),
  e("orvella-backup-last-status", null, false, "rig"),
  e("orvella-automix-allow-same-artist", null, false, "profile"),
  e("orvella-midi-mappings", null, false, "profile"),
  // The browser's MIDI permission belongs to this machine's browser, not to a DJ.
  e("orvella-midi-enabled", null, false, "rig"),
  e("orvella-custom-skins", null, false, "profile"),
  e("lullmix-library-pane", "search", false, "profile"),
  e("lullmix-soundboard-samples-v1", null, false, "profile"),
  e("lullmix-soundboard-volume-v1", null, false, "profile"),
];

const byKey = new Map(PREFERENCES.map((p) => [p.key, p]));

export function preference(key: string): PrefEntry | undefined {
  return byKey.get(key);
}

// A catalogued key's stored value, else its default.
export function prefOrDefault(key: string): string | null {
  return readPref(key) ?? byKey.get(key)?.defaultValue ?? null;
}

// The keys that go with backups. A secret never does.
export const BACKED_UP_KEYS: readonly string[] = PREFERENCES.filter((p) => p.backup && !isSecretKey(p.key)).map(
  (p) => p.key,
);
const backedUp = new Set(BACKED_UP_KEYS);

// The keys a DJ profile captures and applies. A secret never is.
export const PROFILE_KEYS: readonly string[] = PREFERENCES.filter(
  (p) => p.scope === "profile" && !isSecretKey(p.key),
).map((p) => p.key);

// Removed on restore when the backup does not hold them, so the rotation view asks the core
// again for the join policy.
const RATIO_KEYS = ["host-new-returning-rotation", "host-new-returning-ratio", "host-new-returning-direction"];

// Each backed-up key that holds a value, with that value (sent as `frontendPreferences`).
export function collectBackedUpPreferences(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of BACKED_UP_KEYS) {
    const value = readPref(key);
    if (value !== null) out[key] = value;
  }
  return out;
}

export function restoreBackedUpPreferences(map: Record<string, unknown>): void {
  const source = map && typeof map === "object" ? map : {};
  for (const key of RATIO_KEYS) {
    if (typeof source[key] !== "string") removePref(key);
  }
  for (const [key, value] of Object.entries(source)) {
    if (backedUp.has(key) && typeof value === "string") writePref(key, value);
  }
}
