// Stage names as the show compares them: trimmed, without regard to letter case.

export const nameKey = (name: string): string => name.trim().toLowerCase();

export const sameSinger = (a: string, b: string): boolean => nameKey(a) !== "" && nameKey(a) === nameKey(b);

// The most characters a stage name may have; the server's own text says so when it refuses one.
export const STAGE_NAME_MAX = 30;

// Characters as the server counts them (code points, not UTF-16 units).
export const nameLength = (name: string): number => [...name.trim()].length;
