// The automatic backup settings in local storage, read and written with their clamps.
import { readPref, writePref } from "../services/prefs/storage";

export const BACKUP_KEYS = {
  enabled: "orvella-backup-enabled",
  folder: "orvella-backup-destination",
  interval: "orvella-backup-interval-hours",
  retention: "orvella-backup-retention",
  status: "orvella-backup-last-status",
} as const;

export const NOT_RUN_YET = "Not run yet.";
export const INTERVAL_CHOICES: readonly { hours: number; label: string }[] = [
  { hours: 6, label: "6 hours" },
  { hours: 12, label: "12 hours" },
  { hours: 24, label: "24 hours" },
  { hours: 72, label: "3 days" },
  { hours: 168, label: "7 days" },
];

export interface BackupSchedule {
  enabled: boolean;
  folder: string;
  intervalHours: number;
  retention: number;
}

// An integer clamped to [min, max]; `fallback` for anything that is not a number.
export function clampInt(raw: unknown, fallback: number, min: number, max: number): number {
  const text = typeof raw === "number" ? String(raw) : typeof raw === "string" ? raw.trim() : "";
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}

export const clampInterval = (raw: unknown) => clampInt(raw, 24, 1, 168);
export const clampRetention = (raw: unknown) => clampInt(raw, 7, 1, 100);

export function readSchedule(): BackupSchedule {
  return {
    enabled: readPref(BACKUP_KEYS.enabled) === "true",
    folder: readPref(BACKUP_KEYS.folder) ?? "",
    intervalHours: clampInterval(readPref(BACKUP_KEYS.interval)),
    retention: clampRetention(readPref(BACKUP_KEYS.retention)),
  };
}

export function writeSchedule(s: BackupSchedule): void {
  writePref(BACKUP_KEYS.enabled, s.enabled ? "true" : "false");
  writePref(BACKUP_KEYS.folder, s.folder);
  writePref(BACKUP_KEYS.interval, String(clampInterval(s.intervalHours)));
  writePref(BACKUP_KEYS.retention, String(clampRetention(s.retention)));
}

export function readBackupStatus(): string {
  return readPref(BACKUP_KEYS.status) ?? NOT_RUN_YET;
}

export function storeBackupStatus(text: string): void {
  writePref(BACKUP_KEYS.status, text);
}
