// The core commands the stem tab calls, with the arguments it sends; the settings, preview and
// player commands it shares with the console are the console's own.
import { invoke } from "../bridge";
import { core } from "../app/core";
import type { LocalState, ReviewWord, Track, TrackName } from "./texts";

export const KEY_SETTING = "nimbral_api_key";

export interface StagedFile {
  path: string;
  artist: string;
  title: string;
  harmony: boolean;
  hq: boolean;
  online_lyrics: boolean;
  title_screen: string;
}

export interface Account {
  email?: string | null;
  emailVerified?: boolean | null;
}

export interface Review {
  words?: ReviewWord[];
  artist?: string | null;
  title?: string | null;
}

export const stemsCore = {
  getKey: () => core.getAppSetting(KEY_SETTING),
  setKey: (value: string) => core.setAppSetting(KEY_SETTING, value),
  login: (email: string, password: string, register: boolean) => invoke<string>("nb_cloud_login", { email, password, register }),
  account: () => invoke<Account>("nb_cloud_account"),
  call: (path: string, body: unknown = null) => invoke<Record<string, unknown> | null>("nb_cloud_call", { path, body }),
  tracks: () => invoke<{ tracks?: Track[] }>("nb_cloud_tracks"),
  trackMeta: () => invoke<Record<string, TrackName>>("nb_track_meta"),
  localState: () => invoke<Record<string, LocalState>>("nb_local_state"),
  queueList: () => invoke<unknown>("nb_queue_list"),
  queueAdd: (items: StagedFile[]) => invoke<unknown>("nb_queue_add", { items }),
  queueRemove: (id: string) => invoke<unknown>("nb_queue_remove", { id }),
  setTrackMeta: (jobId: string, artist: string, title: string) =>
    invoke<{ name?: string | null }>("nb_set_track_meta", { jobId, artist, title }),
  reviewGet: (jobId: string) => invoke<Review>("nb_review_get", { jobId }),
  reviewRender: (jobId: string, artist: string, title: string, words: ReviewWord[] | null) =>
    invoke("nb_review_render", words ? { jobId, artist, title, words } : { jobId, artist, title }),
  cancel: (jobId: string) => invoke("nb_cloud_cancel", { jobId }),
  download: (jobId: string, dest: LocalState) => invoke<string>("nb_cloud_download", { jobId, dest }),
  addHeldToLibrary: (jobId: string) => invoke<string>("nb_pending_add_to_library", { jobId }),
  discardHeld: (jobId: string) => invoke("nb_pending_discard", { jobId }),
  heldPath: (jobId: string) => invoke<string>("nb_pending_path", { jobId }),
  previewMain: (jobId: string) => invoke("nb_preview_main", { jobId }),
  previewStart: (filePath: string) => core.previewStart(filePath, 0),
  previewStatus: core.previewStatus,
  previewShowWindow: core.previewShowWindow,
  previewStop: core.previewStop,
  audioInfo: core.audioGetInfo,
  audioStop: core.audioStop,
};

export type StemsCore = typeof stemsCore;
