// The records the DJ views read: the engine snapshot ("dj-state"), the automix runner's state
// ("automix-state"), waveform views and cue points, as the core sends them.

export type DeckState = "empty" | "stopped" | "playing" | "paused";

export interface DjTrack {
  source_key: string;
  title: string;
  artist: string;
  duration_secs: number;
  bpm: number | null;
  bpm_confidence: number | null;
  beat_anchor_secs: number | null;
  beat_interval_secs: number | null;
  grid_manual: boolean;
  key_camelot: string | null;
}

export interface DeckEq {
  low_db: number;
  mid_db: number;
  high_db: number;
  kill_low: boolean;
  kill_mid: boolean;
  kill_high: boolean;
}

export interface Vu {
  peak_l: number;
  peak_r: number;
  rms_l: number;
  rms_r: number;
}

export interface DeckSnapshot {
  state: DeckState;
  track: DjTrack | null;
  position_secs: number;
  rate: number;
  keylock: boolean;
  beat_phase: number | null;
  fader: number;
  eq: DeckEq;
  vu: Vu;
}

export interface CueOutput {
  configured: boolean;
  active: boolean;
  error: string | null;
  device_name?: string | null;
  sample_rate?: number | null;
  deck_enabled: [boolean, boolean];
  blend: number;
}

export interface DjSnapshot {
  decks: [DeckSnapshot, DeckSnapshot];
  crossfader: number;
  crossfader_curve: string;
  master_gain: number;
  master_rate: number;
  master_pitch: number;
  master_vu: Vu;
  limiter_gain_reduction_db: number;
  cue: CueOutput;
}

export type AutomixPhase = "idle" | "loading_next" | "cued" | "transitioning" | "end_of_set";

export interface TrackSummary {
  filepath: string;
  artist: string;
  title: string;
}

export interface AutomixState {
  running: boolean;
  phase: AutomixPhase;
  resumable: boolean;
  error: string | null;
  current_filepath: string | null;
  next_filepath: string | null;
  current_deck: 0 | 1 | null;
  transition: string | null;
  transition_start_secs: number | null;
  transition_duration_secs: number | null;
  upcoming: TrackSummary[];
}

export interface WaveformView {
  filepath: string;
  bins_per_sec?: number;
  peaks: number[];
  rms: number[];
  duration_secs: number;
  pending?: boolean;
}

export interface CuePoint {
  filepath: string;
  slot: number;
  position_secs: number;
  label?: string;
}

export interface PlanHop {
  to: string;
  transition: string;
}

export const DECK_LETTERS = ["A", "B"] as const;
export const deckLetter = (deck: number): "A" | "B" => (deck === 1 ? "B" : "A");
