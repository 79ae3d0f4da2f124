// The DJ engine's commands (decks, mixer, effects, cues, playlists, automix, analysis and the
// break-music library) and the records they answer: the engine snapshot ("dj-state"), the automix
// runner's state ("automix-state"), waveform views and cue points, as the core sends them.
import { invoke, invokeRaw } from "../../bridge";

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
  /** "standard" or "finer": key lock's time stretcher. */
  keylock_engine?: string;
  /** Audio callbacks since the engine started that took longer than the audio they rendered. */
  overrun_blocks?: number;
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
  current_deck: number | null;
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

export interface DockRow {
  filepath: string;
  artist: string;
  title: string;
  format?: string;
  bpm: number | null;
  key_camelot: string | null;
  duration_secs?: number | null;
}

export interface DockFolder {
  name: string;
  filepath: string;
}

export interface Listing {
  current: string;
  parent: string | null;
  folders: DockFolder[];
  tracks: DockRow[];
}

export interface PlanTransition {
  from_filepath: string;
  to_filepath: string;
  transition: string;
}

export interface AutomixPlan {
  tracks: TrackSummary[];
  transitions: PlanTransition[];
  skipped: string[];
  seed: string;
}

export interface PlaylistRow {
  filepath: string;
  artist: string;
  title: string;
  format: string;
  bpm: number | null;
  key_camelot: string | null;
}

export interface SavedPlaylist {
  id: number | string;
  name: string;
}

export interface TapResult {
  taps: number;
  grid: { anchor_secs: number; interval_secs: number; bpm: number; manual: boolean } | null;
}

export interface BeatAnalysis {
  bpm: number | null;
  key_camelot: string | null;
}

export type EqBand = "low" | "mid" | "high";

// The engine's view of a deck's effect rack: fractions, beats and the reverb size.
export interface FxSettings {
  deck: number;
  filter: number;
  filterOn: boolean;
  filterWet: number;
  delayWet: number;
  delayBeats: number;
  delayFeedback: number;
  delayOn: boolean;
  reverbWet: number;
  reverbSize: number;
  reverbOn: boolean;
  flangerWet: number;
  flangerDepth: number;
  flangerOn: boolean;
}

// A track as a deck's playlist takes it.
export interface DeckTrack {
  filepath: string;
  artist: string;
  title: string;
  format: string;
}

export const djCommands = {
  // ---- the engine ----
  start: () => invoke("dj_start"),
  snapshot: () => invoke<DjSnapshot | null>("dj_get_snapshot"),
  releaseIfIdle: () => invoke<boolean>("dj_release_if_idle"),
  restoredDeckPaths: () => invoke<(string | null)[]>("dj_get_restored_deck_paths"),
  listOutputDevices: () => invoke<string[]>("dj_list_output_devices"),
  outputDevice: () => invoke<string | null>("dj_get_output_device"),
  setOutputDevice: (device: string | null) => invoke("dj_set_output_device", { device }),
  cueDevice: () => invoke<string | null>("dj_get_cue_device"),
  setCueDevice: (device: string | null) => invoke("dj_set_cue_device", { device }),
  // The page's own audio (sound effects, drums) for the engine's main and cue outputs.
  auxPush: (body: ArrayBuffer, headers: Record<string, string>) => invokeRaw("dj_aux_push", body, headers),
  // The bytes of a file the host picked, as a JSON list of byte values (or raw bytes).
  readAudioFile: (path: string) => invoke<number[] | ArrayBuffer>("dj_read_audio_file", { path }),

  // ---- a deck ----
  loadTrack: (deck: number, filepath: string) => invoke("dj_load_track", { deck, filepath }),
  unload: (deck: number) => invoke("dj_unload", { deck }),
  play: (deck: number) => invoke("dj_play", { deck }),
  pause: (deck: number) => invoke("dj_pause", { deck }),
  seek: (deck: number, positionSecs: number) => invoke("dj_seek", { deck, positionSecs }),
  setRate: (deck: number, rate: number) => invoke("dj_set_rate", { deck, rate }),
  setKeylock: (deck: number, on: boolean) => invoke("dj_set_keylock", { deck, on }),
  nudge: (deck: number, offset: number, active: boolean) => invoke("dj_nudge", { deck, offset, active }),
  sync: (deck: number) => invoke<{ new_rate: number; shift_secs: number }>("dj_sync", { deck }),
  tapBeatgrid: (deck: number) => invoke<TapResult>("dj_tap_beatgrid", { deck }),
  clearManualGrid: (deck: number) => invoke("dj_clear_manual_grid", { deck }),
  analyzeTrack: (deck: number) => invoke("dj_analyze_track", { deck }),
  waveform: (filepath: string) => invoke<WaveformView>("dj_get_waveform", { filepath }),

  // ---- cues ----
  cues: (filepath: string) => invoke<CuePoint[]>("dj_get_cues", { filepath }),
  setCue: (deck: number, slot: number) => invoke<CuePoint>("dj_set_cue", { deck, slot }),
  clearCue: (deck: number, slot: number) => invoke<{ filepath?: string } | null>("dj_clear_cue", { deck, slot }),
  jumpCue: (deck: number, slot: number) => invoke("dj_jump_cue", { deck, slot }),

  // ---- the mixer and the effects ----
  setEq: (deck: number, band: EqBand, gainDb: number) => invoke("dj_set_eq", { deck, band, gainDb }),
  setEqKill: (deck: number, band: EqBand, on: boolean) => invoke("dj_set_eq_kill", { deck, band, on }),
  setCueEnabled: (deck: number, on: boolean) => invoke("dj_set_cue_enabled", { deck, on }),
  setFader: (deck: number, gain: number) => invoke("dj_set_fader", { deck, gain }),
  setCrossfader: (value: number) => invoke("dj_set_crossfader", { value }),
  setCrossfaderCurve: (curve: string) => invoke("dj_set_crossfader_curve", { curve }),
  setMasterGain: (gain: number) => invoke("dj_set_master_gain", { gain }),
  setCueBlend: (value: number) => invoke("dj_set_cue_blend", { value }),
  setMasterTransform: (rate: number, pitch: number) => invoke("dj_set_master_transform", { rate, pitch }),
  autofade: (fadeSecs: number) => invoke("dj_autofade", { fadeSecs }),
  setFx: (s: FxSettings) =>
    invoke("dj_set_fx", {
      deck: s.deck,
      filter: s.filter,
      filterOn: s.filterOn,
      filterWet: s.filterWet,
      delayWet: s.delayWet,
      delayBeats: s.delayBeats,
      delayFeedback: s.delayFeedback,
      delayOn: s.delayOn,
      reverbWet: s.reverbWet,
      reverbSize: s.reverbSize,
      reverbOn: s.reverbOn,
      flangerWet: s.flangerWet,
      flangerDepth: s.flangerDepth,
      flangerOn: s.flangerOn,
    }),

  // ---- a deck's playlist and the saved playlists ----
  deckPlaylist: (deck: number) => invoke<PlaylistRow[]>("dj_get_deck_playlist", { deck }),
  // `position` left out adds at the end.
  addDeckTrack: (deck: number, track: DeckTrack, position?: number) =>
    invoke("dj_add_deck_track", { deck, track, ...(position === undefined ? {} : { position }) }),
  moveDeckTrack: (deck: number, from: number, to: number) => invoke("dj_move_deck_track", { deck, from, to }),
  removeDeckTrack: (deck: number, index: number) => invoke("dj_remove_deck_track", { deck, index }),
  removeDeckTracksByPath: (deck: number, filepaths: string[]) =>
    invoke("dj_remove_deck_tracks_by_path", { deck, filepaths }),
  shuffleDeckPlaylist: (deck: number) => invoke("dj_shuffle_deck_playlist", { deck }),
  savePlaylistAs: (deck: number, name: string) => invoke("dj_save_playlist_as", { deck, name }),
  loadSavedPlaylist: (deck: number, playlistId: number | string) =>
    invoke("dj_load_saved_playlist", { deck, playlistId }),
  listSavedPlaylists: () => invoke<SavedPlaylist[]>("dj_list_saved_playlists"),
  deleteSavedPlaylist: (playlistId: number | string) => invoke("dj_delete_saved_playlist", { playlistId }),

  // ---- analysis and identification ----
  analyzeFile: (filepath: string) => invoke<BeatAnalysis>("dj_analyze_file", { filepath }),
  analyzeBatch: (filepaths: string[]) => invoke<number>("dj_analyze_batch", { filepaths }),
  identifyTracksStart: () => invoke<number>("identify_tracks_start"),

  // ---- the break-music library ----
  searchBreakLibrary: (libraryPath: string, query: string) =>
    invoke<DockRow[]>("search_break_track_library_cmd", { libraryPath, query }),
  listBreakFolder: (libraryPath: string, dirPath: string) =>
    invoke<Listing>("list_break_track_dir_cmd", { libraryPath, dirPath }),

  // ---- automix ----
  automixPlan: (startWith: string | null, allowSameArtist: boolean) =>
    invoke<AutomixPlan>("automix_plan", { startWith, allowSameArtist }),
  // `replan` (a controller's start) asks the runner to plan the playlist afresh first.
  automixStart: (startWith: string | null, replan?: boolean) =>
    invoke("automix_start", replan === undefined ? { startWith } : { startWith, replan }),
  automixResume: (startWith: string | null) => invoke("automix_resume", { startWith }),
  automixCanUndo: () => invoke<boolean>("automix_can_undo"),
  automixUndoPlan: () => invoke("automix_undo_plan"),
  automixSkipNext: () => invoke("automix_skip_next"),
  automixStop: () => invoke("automix_stop"),
  automixPanic: () => invoke("automix_panic"),
  automixSetNext: (filepath: string) => invoke("automix_set_next", { filepath }),
};
