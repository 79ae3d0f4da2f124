// Engine snapshots and automix states for the DJ tests: two empty decks unless told otherwise.
import type { AutomixState, DeckSnapshot, DjSnapshot, DjTrack } from "../../src/dj/types";

export const track = (path: string, over: Partial<DjTrack> = {}): DjTrack => ({
  source_key: path,
  title: `Title of ${path}`,
  artist: "Artist",
  duration_secs: 180,
  bpm: 120,
  bpm_confidence: 0.9,
  beat_anchor_secs: 0.1,
  beat_interval_secs: 0.5,
  grid_manual: false,
  key_camelot: "8A",
  ...over,
});

export const deckSnap = (over: Partial<DeckSnapshot> = {}): DeckSnapshot => ({
  state: "empty",
  track: null,
  position_secs: 0,
  rate: 1,
  keylock: false,
  beat_phase: null,
  fader: 1,
  eq: { low_db: 0, mid_db: 0, high_db: 0, kill_low: false, kill_mid: false, kill_high: false },
  vu: { peak_l: 0, peak_r: 0, rms_l: 0, rms_r: 0 },
  ...over,
});

export const playing = (path: string, over: Partial<DeckSnapshot> = {}): DeckSnapshot =>
  deckSnap({ state: "playing", track: track(path), ...over });

export const snapshot = (
  a: Partial<DeckSnapshot> | DeckSnapshot = {},
  b: Partial<DeckSnapshot> | DeckSnapshot = {},
  over: Partial<DjSnapshot> = {},
): DjSnapshot => ({
  decks: [deckSnap(a), deckSnap(b)],
  crossfader: 0.5,
  crossfader_curve: "constant_power",
  master_gain: 1,
  master_rate: 1,
  master_pitch: 0,
  master_vu: { peak_l: 0, peak_r: 0, rms_l: 0, rms_r: 0 },
  limiter_gain_reduction_db: 0,
  cue: { configured: false, active: false, error: null, deck_enabled: [false, false], blend: 0 },
  ...over,
});

export const automix = (over: Partial<AutomixState> = {}): AutomixState => ({
  running: true,
  phase: "cued",
  resumable: false,
  error: null,
  current_filepath: "/m/a.mp3",
  next_filepath: "/m/b.mp3",
  current_deck: 0,
  transition: "beatlocked",
  transition_start_secs: 150,
  transition_duration_secs: 10,
  upcoming: [{ filepath: "/m/b.mp3", artist: "Bee", title: "Second" }],
  ...over,
});

export const waveform = (path: string, bins = 100, over: Record<string, unknown> = {}) => ({
  filepath: path,
  bins_per_sec: 50,
  peaks: Array.from({ length: bins }, (_, i) => (i * 7) % 256),
  rms: Array.from({ length: bins }, (_, i) => (i * 3) % 128),
  duration_secs: bins / 50,
  pending: false,
  ...over,
});
