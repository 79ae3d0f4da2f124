// The operator's own bindings, which override the presets: a map from action id to a binding,
// or to null when the operator unbound the action (which also hides its preset binding).
import { readPref, removePref, writePref } from "../services/prefs/storage";
import { type MidiBinding, isBinding } from "./messages";

export const MAPPINGS_KEY = "orvella-midi-mappings";

export type Overrides = Record<string, MidiBinding | null>;

export function parseOverrides(raw: string | null): Overrides {
  if (!raw) return {};
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return {};
  }
  const map = v && typeof v === "object" ? (v as { overrides?: unknown }).overrides : null;
  if (!map || typeof map !== "object" || Array.isArray(map)) return {};
  const out: Overrides = {};
  for (const [id, b] of Object.entries(map as Record<string, unknown>)) {
    if (b === null) out[id] = null;
    else if (isBinding(b)) out[id] = { device: b.device, type: b.type, channel: b.channel, number: b.number };
  }
  return out;
}

export function loadOverrides(): Overrides {
  return parseOverrides(readPref(MAPPINGS_KEY));
}

export function saveOverrides(overrides: Overrides): void {
  if (Object.keys(overrides).length === 0) removePref(MAPPINGS_KEY);
  else writePref(MAPPINGS_KEY, JSON.stringify({ v: 1, overrides }));
}
