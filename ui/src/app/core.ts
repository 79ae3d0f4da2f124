// The core's records and commands as the console uses them. Every command name and payload is
// written here once; views and stores call these functions.
import { invoke } from "../bridge";

export interface LineViewSlot {
  kind: "solo" | "group";
  request_id: string | null;
  singer_ids: string[];
  names: string[];
  band_name: string | null;
  song_title: string | null;
  song_artist: string | null;
  song_label: string | null;
  paused: boolean;
  flagged_no_show: boolean;
  is_current: boolean;
  waiting_on: string[];
  account_ids?: (string | null)[];
}

export interface StartedTurnView {
  singer_names: string[];
  song_title: string;
  song_artist: string;
  is_group: boolean;
  has_file: boolean;
}

export interface LineView {
  auto_remove_empty: boolean;
  slots: LineViewSlot[];
  pause_queue: LineViewSlot[];
  in_progress: StartedTurnView | null;
  show_applause: boolean;
  current_applause: number;
  hidden_avatar_accounts: string[];
}

export interface Singer {
  id: string;
  name: string;
  is_paused: boolean;
}

export interface NextUpAnswer {
  request_id: string;
  singer_ids: string[];
  stage_names: string[];
  is_group: boolean;
}

export interface ResumableTurn {
  singer_names: string[];
  song_title: string;
  song_artist: string;
  position_secs: number;
  has_file: boolean;
}

export const core = {
  getLineView: () => invoke<LineView>("get_line_view"),
  getSingers: () => invoke<Singer[]>("get_singers"),
  getTakenSongs: () => invoke<string[]>("get_taken_songs"),
  getNextUp: () => invoke<NextUpAnswer | null>("get_next_up"),
  addSinger: (name: string) => invoke<string>("add_singer", { name }),
  moveSinger: (singerId: string, toSlot: number) =>
    invoke("move_singer", { singerId, singer_id: singerId, toSlot, to_slot: toSlot }),

  toggleLyricsWindow: () => invoke<boolean>("toggle_lyrics_window"),
  toggleRotationWindow: () => invoke<boolean>("toggle_rotation_window"),
  lyricsWindowVisible: () => invoke<boolean>("get_lyrics_window_visible"),
  rotationWindowVisible: () => invoke<boolean>("get_rotation_window_visible"),
  toggleWindowFullscreen: (label: string) => invoke<boolean>("toggle_window_fullscreen", { label }),
  openExternal: (url: string) => invoke<null>("open_external", { url }),

  setAutoAdvance: (enabled: boolean) => invoke("audio_set_auto_advance", { enabled }),
  setCrossfadeSecs: (secs: number) => invoke("set_crossfade_secs", { secs }),
  listAudioOutputDevices: () => invoke<string[]>("audio_list_output_devices"),
  setAudioOutputDevice: (device: string | null) => invoke("audio_set_output_device", { device }),
  setDuplicatePolicy: (mode: string, minutes: number) => invoke("set_duplicate_policy", { mode, minutes }),
  setActiveGig: (gigId: string | null, gigLabel: string | null) =>
    invoke("set_active_gig", { gigId, gig_id: gigId, gigLabel, gig_label: gigLabel }),
  getPersistedPendingRequests: () => invoke<unknown[]>("get_persisted_pending_requests"),
  syncPendingRequests: (requests: unknown[]) => invoke("sync_pending_requests", { requests }),
  getResumableTurn: () => invoke<ResumableTurn | null>("get_resumable_turn"),
  takeSessionRecoveryNote: () => invoke<string | null>("take_session_recovery_note"),
  getAppSetting: (key: string) => invoke<string | null>("get_app_setting", { key }),
};

export type Core = typeof core;
