// The preview window's model: the status the preview player reports, the file name and play
// time on its bar, and which picture it shows.
import type { PreviewStatus } from "../services/core";

export type PreviewStatusView = PreviewStatus;

export const SILENT_TIP = "Headphone cue unavailable or sharing an output — video only";
export const NO_GRAPHICS = "No lyrics graphics in this file — audio preview only";
export const WAITING = "Waiting for preview…";
export const PREVIEW_POLL_MS = 500;

// The last component of a path written with "/" or "\".
export function fileName(path: string | null | undefined): string {
  if (!path) return "";
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

// Whole minutes, a colon and two digits of whole seconds; "0:00" for a negative or unreadable time.
export function playTime(secs: number | null | undefined): string {
  if (typeof secs !== "number" || !Number.isFinite(secs) || secs < 0) return "0:00";
  const whole = Math.floor(secs);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function timeLine(s: PreviewStatusView | null): string | null {
  if (!s?.playing) return null;
  const at = playTime(s.position);
  return (s.duration ?? 0) > 0 ? `${at} / ${playTime(s.duration)}` : at;
}

// The frame after a polled status: a status that is not playing clears it; a frame carried by
// the status is used only while none is shown, so an event frame is never replaced by an older
// polled one.
export function frameAfterStatus(frame: string | null, s: PreviewStatusView | null): string | null {
  if (s && !s.playing) return null;
  if (s?.frame && !frame) return s.frame;
  return frame;
}

export type Placeholder = { text: string; error: boolean };

export function placeholder(s: PreviewStatusView | null): Placeholder {
  if (s?.error) return { text: s.error, error: true };
  if (s?.playing && s.has_cdg === false) return { text: NO_GRAPHICS, error: false };
  return { text: WAITING, error: false };
}
