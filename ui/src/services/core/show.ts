// The show's records and commands: the line, its singers and their requests, turns, the catalog
// search and versions, the karaoke and preview players, the show windows and the show's
// settings. `core` is what the console hands its stores and views.
import { callWithDuplicateRetry, invoke } from "../../bridge";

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
  group_id?: string | null;
  night_applause?: number[];
  wait_secs?: number | null;
  is_new?: boolean;
  sang_this_lap?: boolean;
  // Whether a group block may sing now; null for a solo row.
  group_ready?: boolean | null;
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

// A song of the catalog; field names are the catalog's columns.
export interface CatalogSong {
  id: number;
  artist: string;
  title: string;
  manufacturer_code: string;
  disk_number: string;
  track_number: string;
  filename: string;
  filepath: string;
  format: string;
  cdg_path?: string | null;
  version_group_id: number;
  is_default_version: boolean | number;
  play_count?: number;
  date_added?: string;
}

export interface SearchAnswer {
  songs: CatalogSong[];
  total_count: number;
  page: number;
  page_size: number;
  has_more: boolean;
}

export interface SingerQueueEntry {
  request_id: string;
  song_id: string;
  song_title: string;
  song_artist: string;
  status: "Playing" | "Queued" | "Completed";
  is_group: boolean;
  group_ready?: boolean | null;
  group_waiting_on: string[];
}

export interface SongStat {
  song_artist: string;
  song_title: string;
  times_sung: number;
  last_sung: string;
  filepath: string;
}

export interface PastSinger {
  name: string;
  last_seen: string;
  times_seen: number;
}

export interface RequestSong {
  song_id: string;
  title: string;
  artist: string;
  filepath: string;
  filename: string;
  catalog_id: number | null;
}

export interface SongPref {
  pitch: number;
  tempo: number;
}

export interface Alternation {
  ratio: number;
  new_per_returning: boolean;
}

export interface ScanAnswer {
  songs_imported: number;
  total_songs: number;
  warning: string | null;
}

export interface PlaybackInfo {
  state: "playing" | "paused" | "stopped" | string;
  position: number;
  volume: number;
  vocals_volume: number;
  vocals2_volume: number;
  pitch: number;
  tempo: number;
  auto_advance: boolean;
  has_cdg: boolean;
  has_vocals: boolean;
  has_vocals2: boolean;
  cdg_duration: number;
  last_error: string | null;
  video_url?: string | null;
}

// The show's configuration as phones show it, edited whole.
export interface ShowConfig {
  max_singers: number;
  on_deck_message: string;
  tip_venmo: string;
  tip_paypal: string;
  tip_cashapp: string;
  tip_custom_url: string;
  tip_custom_label: string;
  kj_name: string;
  [field: string]: unknown;
}

export interface Ban {
  name: string;
  account_id: string | null;
  device_id: string | null;
}

// The headphone preview player's report; the preview window reads all of it.
export interface PreviewStatus {
  file?: string | null;
  playing?: boolean;
  error?: string | null;
  silent?: boolean;
  has_cdg?: boolean;
  position?: number;
  duration?: number;
  frame?: string | null;
}

export type JoinPolicy = "end-of-line" | "alternate-new-returning" | "end-of-lap";
export type CompletionMode = "silence" | "auto_crossfade_break" | "delay_then_auto_play";

export interface SongFields {
  songFilepath: string;
  songTitle: string;
  songArtist: string;
}

// Asks the host whether a duplicate-policy refusal should be overridden.
export type Confirm = (text: string) => boolean;

// A call that can queue a song under the duplicate policy: with `confirm` the host is asked
// after a duplicate refusal; without it the refusal stands (automatic and remote requests).
function queueCall<T>(cmd: string, args: Record<string, unknown>, confirm?: Confirm): Promise<T> {
  return confirm ? callWithDuplicateRetry<T>(cmd, args, confirm) : invoke<T>(cmd, args);
}

const song = (s: SongFields) => ({
  songFilepath: s.songFilepath,
  song_filepath: s.songFilepath,
  songTitle: s.songTitle,
  song_title: s.songTitle,
  songArtist: s.songArtist,
  song_artist: s.songArtist,
});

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
  setAppSetting: (key: string, value: string) => invoke("set_app_setting", { key, value }),
  setReservedNames: (names: string[], active: string, linked: Record<string, string>) =>
    invoke("set_reserved_names", { names, active, linked }),
  setProfileSyncToken: (name: string, token: string | null) => invoke("set_dj_profile_sync_token", { name, token }),
  getShowConfig: () => invoke<ShowConfig>("get_show_config"),
  setShowConfig: (config: Record<string, unknown>) => invoke("set_show_config", { config }),
  resetSession: () => invoke("reset_session"),

  // ---- requests and the inbox ----
  // `forceDuplicate` queues past the duplicate policy without asking (the phone remote's songs).
  addSongRequest: (
    a: SongFields & {
      singerName: string;
      requesterName?: string | null;
      rotationReservationId?: string | null;
      forceDuplicate?: boolean;
    },
    confirm?: Confirm,
  ) =>
    queueCall<string>(
      "add_song_request",
      {
        singerName: a.singerName,
        singer_name: a.singerName,
        ...song(a),
        ...(a.requesterName != null ? { requesterName: a.requesterName, requester_name: a.requesterName } : {}),
        ...(a.rotationReservationId != null
          ? { rotationReservationId: a.rotationReservationId, rotation_reservation_id: a.rotationReservationId }
          : {}),
        ...(a.forceDuplicate ? { forceDuplicate: true, force_duplicate: true } : {}),
      },
      confirm,
    ),
  addGroupSongRequest: (a: SongFields & { singerIds: string[] }, confirm?: Confirm) =>
    queueCall<string>(
      "add_group_song_request",
      { singerIds: a.singerIds, singer_ids: a.singerIds, ...song(a) },
      confirm,
    ),
  addGroupSongRequestByNames: (
    a: SongFields & {
      singerNames: string[];
      bandName: string | null;
      requesterName?: string | null;
      rotationReservationId?: string | null;
    },
    confirm?: Confirm,
  ) =>
    queueCall<string>(
      "add_group_song_request_by_names",
      {
        singerNames: a.singerNames,
        singer_names: a.singerNames,
        ...song(a),
        bandName: a.bandName,
        band_name: a.bandName,
        requesterName: a.requesterName ?? null,
        requester_name: a.requesterName ?? null,
        ...(a.rotationReservationId != null
          ? { rotationReservationId: a.rotationReservationId, rotation_reservation_id: a.rotationReservationId }
          : {}),
      },
      confirm,
    ),
  replaceRequestSong: (a: SongFields & { oldRequestId: string }, confirm?: Confirm) =>
    queueCall<string>(
      "replace_request_song",
      { oldRequestId: a.oldRequestId, old_request_id: a.oldRequestId, ...song(a) },
      confirm,
    ),
  resolvePendingRequestNames: (token: string, names: string[]) =>
    invoke<string[]>("resolve_pending_request_names", { token, names }),
  notifyForcedRename: (oldName: string, newName: string, reason: string) =>
    invoke("notify_forced_rename", { oldName, old_name: oldName, newName, new_name: newName, reason }),
  releaseIncomingRequest: (token: string) => invoke("release_incoming_request", { token }),
  rejectSingerRequest: (singerName: string, reason: string) =>
    invoke("reject_singer_request", { singerName, singer_name: singerName, reason }),
  approveClaim: (accountId: string, targetName: string) =>
    invoke("approve_claim", { accountId, account_id: accountId, targetName, target_name: targetName }),
  denyClaim: (accountId: string, targetName: string) =>
    invoke("deny_claim", { accountId, account_id: accountId, targetName, target_name: targetName }),
  dismissDepartureAlert: (singerId: string) => invoke("dismiss_departure_alert", { singerId, singer_id: singerId }),
  toggleRequestsAccepting: (accepting: boolean) => invoke("toggle_requests_accepting", { accepting }),
  // Whether the show takes requests from phones now, whichever console set it.
  requestsAccepting: () => invoke<boolean>("get_requests_accepting"),
  deleteRequest: (requestId: string) => invoke<string>("delete_request", { requestId, request_id: requestId }),
  requeueRequest: (singerId: string, songId: string) =>
    invoke<string>("requeue_request", { singerId, singer_id: singerId, songId, song_id: songId }),
  swapQueueEntries: (singerId: string | null, requestA: string, requestB: string) =>
    invoke("swap_queue_entries", {
      singerId,
      singer_id: singerId,
      requestA,
      request_a: requestA,
      requestB,
      request_b: requestB,
    }),
  getSingerQueue: (singerIds: string[]) =>
    invoke<SingerQueueEntry[]>("get_singer_queue", { singerIds, singer_ids: singerIds }),
  getRequestSong: (requestId: string) =>
    invoke<RequestSong | null>("get_request_song", { requestId, request_id: requestId }),
  getSongPref: (singerName: string, artist: string, title: string) =>
    invoke<SongPref | null>("get_song_pref", { singerName, singer_name: singerName, artist, title }),
  saveSongPref: (singerName: string, artist: string, title: string, pitch: number, tempo: number) =>
    invoke("save_song_pref", { singerName, singer_name: singerName, artist, title, pitch, tempo }),

  // ---- singers and the line ----
  deleteSinger: (singerId: string) => invoke<string>("delete_singer", { singerId, singer_id: singerId }),
  renameSinger: (singerId: string, newName: string) =>
    invoke("rename_singer", { singerId, singer_id: singerId, newName, new_name: newName }),
  mergeSingers: (survivorId: string, absorbedId: string) =>
    invoke("merge_singers", { survivorId, survivor_id: survivorId, absorbedId, absorbed_id: absorbedId }),
  pauseSinger: (singerName: string) => invoke("pause_singer", { singerName, singer_name: singerName }),
  unpauseSinger: (singerName: string) => invoke("unpause_singer", { singerName, singer_name: singerName }),
  clearNoShowFlag: (singerId: string) => invoke("clear_no_show_flag", { singerId, singer_id: singerId }),
  getJoinPolicy: () => invoke<JoinPolicy>("get_join_policy"),
  setJoinPolicy: (policy: JoinPolicy) => invoke("set_join_policy", { policy }),
  getAlternation: () => invoke<Alternation>("get_alternation"),
  setAlternation: (config: Alternation) => invoke("set_alternation", { config }),
  setAutoRemoveEmpty: (enabled: boolean) => invoke<boolean>("set_auto_remove_empty", { enabled }),
  setShowApplause: (showApplause: boolean) =>
    invoke<boolean>("set_show_applause", { showApplause, show_applause: showApplause }),
  setAvatarHidden: (accountId: string, hidden: boolean) =>
    invoke("set_avatar_hidden", { accountId, account_id: accountId, hidden }),
  setAlwaysHiddenAvatars: (accounts: string[]) => invoke("set_always_hidden_avatars", { accounts }),
  getPastSingers: () => invoke<PastSinger[]>("get_past_singers"),
  sendDirectMessage: (singerName: string, text: string, allowReply: boolean) =>
    invoke("send_direct_message_cmd", {
      singerName,
      singer_name: singerName,
      text,
      allowReply,
      allow_reply: allowReply,
    }),
  banSinger: (name: string) => invoke("ban_singer", { name }),
  listBannedSingers: () => invoke<Ban[]>("list_banned_singers"),
  unbanSinger: (name: string) => invoke<Ban[]>("unban_singer", { name }),
  setCurrentSongExtras: (extraNames: string[]) =>
    invoke("set_current_song_extras", { extraNames, extra_names: extraNames }),
  getSingerHistoryStats: (singerName: string) =>
    invoke<SongStat[]>("get_singer_history_stats", { singerName, singer_name: singerName }),
  resolveSongsByMeta: (pairs: [string, string][]) => invoke<string[]>("resolve_songs_by_meta", { pairs }),

  // ---- the catalog ----
  searchSongs: (query: string, page: number, pageSize: number) =>
    invoke<SearchAnswer>("search_songs_cmd", { query, page, pageSize, page_size: pageSize }),
  getSongCount: () => invoke<number>("get_song_count_cmd"),
  scanLibrary: (libraryPath: string) =>
    invoke<ScanAnswer>("scan_library_cmd", { libraryPath, library_path: libraryPath }),
  getLibraryWatcherStatus: () => invoke<{ running?: boolean; [field: string]: unknown }>("get_library_watcher_status"),
  startLibraryWatcher: (libraryPath: string) =>
    invoke("start_library_watcher", { libraryPath, library_path: libraryPath }),
  getVersionCounts: (versionGroupIds: number[]) =>
    invoke<Record<string, number>>("get_version_counts_cmd", { versionGroupIds, version_group_ids: versionGroupIds }),
  getVersionsForSong: (songId: number) =>
    invoke<CatalogSong[]>("get_versions_for_song_cmd", { songId, song_id: songId }),
  getVersionsForTitle: (artist: string, title: string) =>
    invoke<CatalogSong[]>("get_versions_for_title_cmd", { artist, title }),
  overrideSongVersion: (songId: number) => invoke("override_song_version_cmd", { songId, song_id: songId }),
  renameSongFileTo: (songId: number, newName: string) =>
    invoke<string>("rename_song_file_to_cmd", { songId, song_id: songId, newName, new_name: newName }),
  quarantineSong: (songId: number) => invoke<string>("quarantine_song_cmd", { songId, song_id: songId }),

  // ---- the preview player ----
  previewStart: (filePath: string, pitch: number) =>
    invoke<boolean>("preview_start", { filePath, file_path: filePath, pitch }),
  previewStop: () => invoke("preview_stop"),
  previewStatus: () => invoke<PreviewStatus>("preview_status"),
  previewShowWindow: () => invoke<boolean>("preview_show_window"),

  // ---- the karaoke player ----
  audioGetInfo: () => invoke<PlaybackInfo>("audio_get_info"),
  audioGetCdgFrame: () => invoke<string | null>("audio_get_cdg_frame"),
  audioPause: () => invoke("audio_pause"),
  audioResume: () => invoke("audio_resume"),
  audioStop: () => invoke("audio_stop"),
  audioSeek: (position: number) => invoke("audio_seek", { position }),
  audioSetVolume: (volume: number) => invoke("audio_set_volume", { volume }),
  audioSetVocalsVolume: (volume: number) => invoke("audio_set_vocals_volume", { volume }),
  audioSetVocals2Volume: (volume: number) => invoke("audio_set_vocals2_volume", { volume }),
  audioSetPitch: (semitones: number) => invoke("audio_set_pitch", { semitones }),
  audioSetTempo: (tempo: number) => invoke("audio_set_tempo", { tempo }),
  getCompletionMode: () => invoke<CompletionMode>("get_completion_mode"),
  setCompletionMode: (mode: string) => invoke("set_completion_mode", { mode }),
  getAutoAdvanceDelay: () => invoke<number>("get_auto_advance_delay"),
  setAutoAdvanceDelay: (delaySecs: number) => invoke("set_auto_advance_delay", { delaySecs }),
  getGuestTax: () => invoke<number>("get_guest_tax"),
  setGuestTax: (percent: number) => invoke<number>("set_guest_tax", { percent }),

  // ---- turns ----
  // `freshOnly` refuses to start the turn in progress over ("A turn is already in progress").
  startPlaying: (freshOnly = false) => invoke<StartedTurnView>("start_playing", { freshOnly }),
  playRequestNow: (requestId: string) =>
    invoke<StartedTurnView>("play_request_now", { requestId, request_id: requestId }),
  completeCurrent: () => invoke<string>("complete_current"),
  // The host's Stop during the countdown to the next singer, for every console ("auto-advance-held").
  holdAutoAdvance: () => invoke<null>("hold_auto_advance"),
  resumeTurn: () => invoke<StartedTurnView>("resume_turn"),
  dismissResumableTurn: () => invoke("dismiss_resumable_turn"),
  broadcastSongCompleted: (singerNames: string[], artist: string, title: string, applause: number, wasBand: boolean) =>
    invoke("broadcast_song_completed", {
      singerNames,
      singer_names: singerNames,
      artist,
      title,
      applause,
      wasBand,
      was_band: wasBand,
    }),
  resetApplause: () => invoke("reset_applause"),
  lullmixPlay: () => invoke<string>("lullmix_play"),
};

export type Core = typeof core;
