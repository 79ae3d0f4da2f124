// How the library page words counts and results.
import type { CleanupResult, RetitleResult } from "../services/core";

// A number with the locale's digit grouping.
export const grouped = (n: number): string => (Number.isFinite(n) ? n : 0).toLocaleString();

// "1 file", "3 files".
export const counted = (n: number, singular: string, plural: string): string =>
  `${grouped(n)} ${n === 1 ? singular : plural}`;

// The tail of a retitling result: "; {k} rename(s) failed: {first error}" or ".".
export function renameTail(r: Pick<RetitleResult, "rename_errors">): string {
  const errors = Array.isArray(r.rename_errors) ? r.rename_errors : [];
  return errors.length > 0 ? `; ${errors.length} rename(s) failed: ${errors[0]}` : ".";
}

// The summary line of a loose-file cleanup (preview or done).
export function cleanupSummary(r: CleanupResult): string {
  const pairs = r.zipped.length;
  const bare = r.moved.length;
  const parts = [
    r.dry_run ? "Preview:" : "Done:",
    String(pairs),
    pairs === 1 ? "pair" : "pairs",
    r.dry_run ? "to zip," : "zipped,",
    String(bare),
    bare === 1 ? "bare MP3" : "bare MP3s",
    r.dry_run ? "to move out" : "moved out",
  ];
  let text = parts.join(" ");
  if (r.skipped.length > 0) text += `, ${r.skipped.length} skipped`;
  return text;
}

// Keeps a pop-up menu of 280 x 220 pixels inside the window.
export function menuPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.max(0, Math.min(x, width - 280)), y: Math.max(0, Math.min(y, height - 220)) };
}

// The key of a preview as shown beside its slider.
export const keyLabel = (k: number): string => (k > 0 ? `+${k}` : String(k));
