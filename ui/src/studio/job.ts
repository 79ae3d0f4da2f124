// The finished track's job record as the studio reads it from the stem service.
export interface TimedWord {
  text: string;
  start: number;
  end: number;
}

export interface StudioJob {
  id?: string;
  status?: string;
  error?: string | null;
  track_no?: number | string | null;
  artist?: string | null;
  title?: string | null;
  duration?: number | null;
  quality?: string | null;
  has_video?: boolean | null;
  duet_mode?: boolean | null;
  words?: unknown;
  look_settings?: unknown;
}

export const hasTrackNo = (job: StudioJob): boolean =>
  job.track_no !== undefined && job.track_no !== null && String(job.track_no).trim() !== "";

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
