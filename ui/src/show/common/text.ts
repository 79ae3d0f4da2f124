// Small text rules the show views share: name comparison, song lines and times as the host
// reads them.

export const norm = (s: unknown): string => (typeof s === "string" ? s.trim().toLowerCase() : "");

// Two stage names are the same singer's when they match trimmed and without regard to case.
export const sameName = (a: unknown, b: unknown): boolean => norm(a) === norm(b) && norm(a) !== "";

export const asText = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));

// Whole minutes, ":", seconds padded to two digits; negative values count as 0.
export function clock(secs: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(secs) ? secs : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// m:ss of a rounded position (not below 0).
export function roundedClock(secs: number): string {
  return clock(Math.max(0, Math.round(Number.isFinite(secs) ? secs : 0)));
}

// The local date of a database time; a text without "T" is UTC written "YYYY-MM-DD HH:MM:SS".
export function localDate(text: string | null | undefined): string {
  if (!text) return "—";
  const iso = text.includes("T") ? text : `${text.replace(" ", "T")}Z`;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleDateString();
}

// The distinct names of a list, trimmed, without empty ones, the first spelling winning.
export function distinctNames(names: readonly unknown[], exclude: readonly unknown[] = []): string[] {
  const seen = new Set(exclude.map(norm).filter(Boolean));
  const out: string[] = [];
  for (const n of names) {
    const t = typeof n === "string" ? n.trim() : "";
    if (!t || seen.has(t.toLowerCase())) continue;
    seen.add(t.toLowerCase());
    out.push(t);
  }
  return out;
}
