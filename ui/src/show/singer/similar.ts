// Whether two stage names look like the same person typed twice, and the first such pair of the
// line that the host has not dismissed.
import type { Singer } from "../../services/core";

const normal = (s: string) => s.trim().toLowerCase().replace(/\s+/g, " ");

export function editDistance(a: string, b: string): number {
  const x = Array.from(a);
  const y = Array.from(b);
  let prev = y.map((_, j) => j + 1);
  prev.unshift(0);
  for (let i = 1; i <= x.length; i++) {
    const row = [i];
    for (let j = 1; j <= y.length; j++) {
      row[j] = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (x[i - 1] === y[j - 1] ? 0 : 1));
    }
    prev = row;
  }
  return prev[y.length];
}

export function namesLookSame(a: string, b: string): boolean {
  const p = normal(a);
  const q = normal(b);
  if (!p || !q || p === q) return false;
  const [short, long] = Array.from(p).length <= Array.from(q).length ? [p, q] : [q, p];
  const m = Array.from(short).length;
  if (m >= 4 && long.startsWith(short)) return true;
  const d = editDistance(short, long);
  return (m >= 7 && d <= 2) || (m >= 4 && m < 7 && d <= 1);
}

export const pairKey = (a: string, b: string): string => [a, b].sort().join("|");

// The first pair (i before j, in display order) whose names look the same and that the host
// has not said are different people.
export function firstSimilarPair(singers: readonly Singer[], dismissed: ReadonlySet<string>): [Singer, Singer] | null {
  for (let i = 0; i < singers.length; i++)
    for (let j = i + 1; j < singers.length; j++) {
      const a = singers[i];
      const b = singers[j];
      if (!dismissed.has(pairKey(a.id, b.id)) && namesLookSame(a.name, b.name)) return [a, b];
    }
  return null;
}
