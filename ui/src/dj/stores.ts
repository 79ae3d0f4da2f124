// The shared DJ stores every DJ view reads: the engine snapshot, the automix state, engine
// errors, the waveform and cue caches, and the break-music folder and pane. This module owns the
// subscriptions to the core's DJ events and the single-flight fetchers that fill the caches, so
// no view asks the core for these itself.
import { type ReadonlySignal, computed, signal } from "@preact/signals";
import { type Unlisten, listen, transport } from "../bridge";
import { djCommands as dj } from "../services/core";
import { readPref, writePref } from "../services/prefs/storage";
import type { AutomixState, CuePoint, DjSnapshot, PlanHop, WaveformView } from "./types";

export const WAVEFORM_BACKOFF_MS = 15_000;
export const LIBRARY_PATH_KEY = "setting_break_track_library_path";
export const LIBRARY_PANE_KEY = "lullmix-library-pane";
export const CUE_COLOURS = ["#f5a623", "#2ed573", "#4aa3ff", "#e94560"] as const;
export const cueColour = (slot: number): string => CUE_COLOURS[((slot % 4) + 4) % 4];

export type LibraryPane = "search" | "explorer";

const readPane = (): LibraryPane => (readPref(LIBRARY_PANE_KEY) === "explorer" ? "explorer" : "search");

export const djSnapshot = signal<DjSnapshot | null>(null);
export const djError = signal<string | null>(null);
export const automixState = signal<AutomixState | null>(null);
export const automixPlanHops = signal<ReadonlyMap<string, PlanHop>>(new Map());
export const deckWaveforms = signal<ReadonlyMap<string, WaveformView>>(new Map());
export const deckCues = signal<ReadonlyMap<string, CuePoint[]>>(new Map());
export const breakLibraryPath = signal<string>(readPref(LIBRARY_PATH_KEY) ?? "");
export const breakLibraryPane = signal<LibraryPane>(readPane());

// What the decks held when leaving the page let the engine go: each deck's file, where it stood,
// its rate and key lock. The page loads them again on its return, stopped, so a DJ who cued two
// tracks and looked at the settings finds them where they were.
export interface KeptDeck {
  filepath: string;
  positionSecs: number;
  rate: number;
  keylock: boolean;
}
let keptDecks: [KeptDeck | null, KeptDeck | null] | null = null;

// The loaded decks of a snapshot, as they would be kept.
export function decksToKeep(snapshot: DjSnapshot | null): [KeptDeck | null, KeptDeck | null] {
  const keep = (i: 0 | 1): KeptDeck | null => {
    const d = snapshot?.decks[i];
    if (!d || d.state === "empty" || !d.track?.source_key) return null;
    return { filepath: d.track.source_key, positionSecs: d.position_secs, rate: d.rate, keylock: d.keylock };
  };
  return [keep(0), keep(1)];
}

export function keepDecks(decks: [KeptDeck | null, KeptDeck | null] | null): void {
  keptDecks = decks && (decks[0] || decks[1]) ? decks : null;
}

// Hands the kept decks over once.
export function takeKeptDecks(): [KeptDeck | null, KeptDeck | null] | null {
  const decks = keptDecks;
  keptDecks = null;
  return decks;
}

// Waveform requests in flight and the time before which a file is not asked for again.
const waveformFlights = new Map<string, Promise<void>>();
const waveformBackoff = new Map<string, number>();
let clock: () => number = () => Date.now();

// Forgets every value and cache (a restarted interface); tests start each case from here.
export function resetDjStores(now: () => number = () => Date.now()): void {
  clock = now;
  djSnapshot.value = null;
  djError.value = null;
  automixState.value = null;
  automixPlanHops.value = new Map();
  deckWaveforms.value = new Map();
  deckCues.value = new Map();
  breakLibraryPath.value = readPref(LIBRARY_PATH_KEY) ?? "";
  breakLibraryPane.value = readPane();
  waveformFlights.clear();
  waveformBackoff.clear();
  cueFlights.clear();
  batch = null;
  keptDecks = null;
}

export function setInitialSnapshot(snapshot: DjSnapshot | null): void {
  if (snapshot || !djSnapshot.value) djSnapshot.value = snapshot ?? djSnapshot.value;
}

export function setDjError(text: string): void {
  djError.value = text;
}

export function clearDjError(): void {
  djError.value = null;
}

export function setAutomixPlanHops(hops: ReadonlyMap<string, PlanHop>): void {
  automixPlanHops.value = hops;
}

export function setBreakLibraryPath(path: string): void {
  breakLibraryPath.value = path;
  writePref(LIBRARY_PATH_KEY, path);
}

export function setBreakLibraryPane(pane: LibraryPane): void {
  breakLibraryPane.value = pane;
  writePref(LIBRARY_PANE_KEY, pane);
}

export async function chooseBreakLibraryFolder(): Promise<string | null> {
  const chosen = await transport().openDialog({
    directory: true,
    multiple: false,
    title: "Choose the break-music folder",
  });
  const path = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
  if (path) setBreakLibraryPath(path);
  return path || null;
}

// The track the audience hears: the one playing deck, or with both playing the side the
// crossfader leans to (deck B from the middle on).
export function audibleTrackPath(snapshot: DjSnapshot | null = djSnapshot.value): string | null {
  if (!snapshot) return null;
  const live = snapshot.decks.map((d) => (d.state === "playing" && d.track ? d.track.source_key : null));
  if (live[0] && live[1]) return snapshot.crossfader >= 0.5 ? live[1] : live[0];
  return live[0] ?? live[1] ?? null;
}

export function ensureWaveform(path: string): Promise<void> {
  if (!path || deckWaveforms.value.has(path)) return Promise.resolve();
  if ((waveformBackoff.get(path) ?? -Infinity) > clock()) return Promise.resolve();
  return refreshWaveform(path);
}

export function refreshWaveform(path: string): Promise<void> {
  const flying = waveformFlights.get(path);
  if (flying) return flying;
  const flight = (async () => {
    try {
      const view = await dj.waveform(path);
      if (!view || view.pending) return;
      waveformBackoff.delete(path);
      const next = new Map(deckWaveforms.value);
      next.set(view.filepath || path, view);
      deckWaveforms.value = next;
    } catch (e) {
      console.error(`Failed to fetch waveform for ${path}:`, e);
      waveformBackoff.set(path, clock() + WAVEFORM_BACKOFF_MS);
    } finally {
      waveformFlights.delete(path);
    }
  })();
  waveformFlights.set(path, flight);
  return flight;
}

const TRACK_FIELDS = [
  "duration_secs",
  "bpm",
  "bpm_confidence",
  "beat_anchor_secs",
  "beat_interval_secs",
  "grid_manual",
  "key_camelot",
] as const;

function analysisReady(payload: unknown): void {
  const p = (payload ?? {}) as Record<string, unknown>;
  const path = typeof p.filepath === "string" ? p.filepath : "";
  if (!path) return;
  const snap = djSnapshot.value;
  if (snap && snap.decks.some((d) => d.track?.source_key === path)) {
    const decks = snap.decks.map((d) => {
      if (d.track?.source_key !== path) return d;
      const track = { ...d.track } as Record<string, unknown>;
      for (const f of TRACK_FIELDS) if (f in p) track[f] = p[f];
      return { ...d, track: track as unknown as typeof d.track };
    }) as DjSnapshot["decks"];
    djSnapshot.value = { ...snap, decks };
  }
  waveformBackoff.delete(path);
  // A request still out was asked before the analysis finished and may answer pending; ask
  // again once it settles unless it brought the waveform.
  const flying = waveformFlights.get(path);
  if (flying) void flying.then(() => void (deckWaveforms.value.has(path) || refreshWaveform(path)));
  else void refreshWaveform(path);
}

function analysisFailed(payload: unknown): void {
  const p = (payload ?? {}) as Record<string, unknown>;
  const path = typeof p.filepath === "string" ? p.filepath : "";
  console.error(`DJ analysis failed for ${path}: ${String(p.message ?? "")}`);
  if (path) waveformBackoff.set(path, Infinity);
}

const messageOf = (payload: unknown): string => {
  const m = payload && typeof payload === "object" ? (payload as { message?: unknown }).message : payload;
  return typeof m === "string" ? m : "";
};

const HANDLERS: Record<string, (payload: unknown) => void> = {
  "dj-state": (p) => void (p && typeof p === "object" && (djSnapshot.value = p as DjSnapshot)),
  "dj-analysis-ready": analysisReady,
  "dj-analysis-failed": analysisFailed,
  "dj-engine-error": (p) => setDjError(messageOf(p) || "DJ audio engine error"),
  "automix-state": (p) => void (p && typeof p === "object" && (automixState.value = p as AutomixState)),
  "dj-cue-error": (p) => {
    const m = messageOf(p);
    setDjError(m ? `Headphone cue: ${m}` : "Headphone cue device error");
  },
};

let batch: Promise<Unlisten[]> | null = null;

export function startDjListeners(): Promise<void> {
  if (!batch) batch = Promise.all(Object.entries(HANDLERS).map(([event, handler]) => listen(event, handler)));
  return batch.then(() => undefined);
}

export async function stopDjListeners(): Promise<void> {
  const current = batch;
  batch = null;
  if (!current) return;
  try {
    for (const u of await current) u();
  } catch {
    // a batch that never registered has nothing to remove
  }
}

// Cue points of a file, kept sorted by slot with at most one point per slot.
const cueFlights = new Map<string, Promise<void>>();

export function putCues(path: string, cues: CuePoint[]): void {
  const bySlot = new Map<number, CuePoint>();
  for (const c of cues) bySlot.set(c.slot, c);
  const next = new Map(deckCues.value);
  next.set(
    path,
    Array.from(bySlot.values()).sort((a, b) => a.slot - b.slot),
  );
  deckCues.value = next;
}

export function fetchCues(path: string): Promise<void> {
  if (!path || deckCues.value.has(path)) return Promise.resolve();
  const flying = cueFlights.get(path);
  if (flying) return flying;
  const flight = dj
    .cues(path)
    .then(
      (cues) => putCues(path, Array.isArray(cues) ? cues : []),
      (e) => console.error(`Failed to fetch cues for ${path}:`, e),
    )
    .finally(() => cueFlights.delete(path));
  cueFlights.set(path, flight);
  return flight;
}

// A derived value that only announces itself when its content changes: the engine sends a new
// snapshot object 30 times a second, and most views care about a few fields that rarely move.
export function stableComputed<T>(fn: () => T): ReadonlySignal<T> {
  let key: string | undefined;
  let last: T;
  return computed(() => {
    const value = fn();
    const k = JSON.stringify(value);
    if (k !== key) {
      key = k;
      last = value;
    }
    return last;
  });
}
