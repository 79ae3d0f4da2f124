// The finished track's job record as the studio reads it from the stem service.
import type { StudioJob, TimedWord } from "../services/core";

export type { StudioJob, TimedWord } from "../services/core";

export const hasTrackNo = (job: StudioJob): boolean =>
  job.track_no !== undefined && job.track_no !== null && String(job.track_no).trim() !== "";

// A track's code: "NB-" and its number padded to four digits. A number given as text is padded
// the same way; any other text is kept as it is.
export function nbCode(seq: number | string): string {
  const text = typeof seq === "number" ? String(Math.max(0, Math.trunc(seq))) : seq.trim();
  return `NB-${/^\d+$/.test(text) ? text.padStart(4, "0") : text}`;
}

const num = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

// A deep copy of the job's words; a word that names its text `word` (as the review answer does)
// is read the same way, and a record that is not a word is left out.
export function copyWords(words: unknown): TimedWord[] {
  if (!Array.isArray(words)) return [];
  const out: TimedWord[] = [];
  for (const w of words) {
    if (!w || typeof w !== "object") continue;
    const r = w as Record<string, unknown>;
    const text = typeof r.text === "string" ? r.text : typeof r.word === "string" ? r.word : "";
    const start = num(r.start, 0);
    out.push({ text, start, end: num(r.end, start) });
  }
  return out;
}
