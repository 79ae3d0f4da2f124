// The interface's preferences: text values in the web view's local storage, shared by every
// window of the application. Reads and writes never throw (storage may be full or switched off);
// a secret is never written here, whatever asks for it.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  readonly length: number;
  key(index: number): string | null;
}

let store: KeyValueStore | null | undefined;

export function setPreferenceStore(s: KeyValueStore | null): void {
  store = s;
}

function backing(): KeyValueStore | null {
  if (store === undefined) {
    try {
      store = globalThis.localStorage ?? null;
    } catch {
      store = null;
    }
  }
  return store;
}

// Keys that would hold an account token, an API key, a sync token or a password. The interface
// asks the core for such values when it needs them and keeps them in memory only.
const SECRET_KEY = /(token|api[-_]?key|password|passwd|secret|credential|session[-_]?id)/i;

export function isSecretKey(key: string): boolean {
  return SECRET_KEY.test(key);
}

export function readPref(key: string): string | null {
  try {
    return backing()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writePref(key: string, value: string): boolean {
  if (isSecretKey(key)) {
    console.error(`Refused to keep "${key}" in local storage: secrets stay with the core`);
    return false;
  }
  try {
    backing()?.setItem(key, value);
    return true;
  } catch (e) {
    console.error(`Could not store "${key}":`, e);
    return false;
  }
}

// Every key the store holds; empty when storage is off.
export function prefKeys(): string[] {
  try {
    const s = backing();
    if (!s) return [];
    const keys: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) keys.push(k);
    }
    return keys;
  } catch {
    return [];
  }
}

export function removePref(key: string): void {
  try {
    backing()?.removeItem(key);
  } catch {
    // nothing stored, nothing to remove
  }
}

// A number stored as text: the stored value when it is a finite number within [min, max]
// (clamped), `fallback` when nothing is stored, and `invalid` when what is stored is no number.
export function readNumberPref(key: string, fallback: number, min: number, max: number, invalid = min): number {
  const raw = readPref(key);
  if (raw === null) return fallback;
  const n = Number(raw.trim() === "" ? NaN : raw);
  if (!Number.isFinite(n)) return invalid;
  return Math.min(max, Math.max(min, n));
}

export function readFlagPref(key: string): boolean {
  return readPref(key) === "true";
}
