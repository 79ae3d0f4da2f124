// The commands of the vocal-stem service (Nimbral) that the stem tab and the studio call, with the
// arguments they send and the records they answer; the settings, preview and player commands the
// tab shares with the console are the console's own.
import { invoke } from "../../bridge";
import { core } from "./show";

export type TrackStatus =
  | "queued"
  | "separating"
  | "transcribing"
  | "rendering"
  | "awaiting_review"
  | "done"
  | "failed"
  | "purged"
  | "canceled";

export interface Track {
  id: string;
  status: TrackStatus | string;
  filename?: string | null;
  error?: string | null;
  history?: string | null;
  created_at?: string | number | null;
  updated_at?: string | number | null;
}

export interface TrackName {
  seq: number;
  artist: string;
  title: string;
}

export type LocalState = "pending" | "library";

export interface ReviewWord {
  word: string;
  start: number;
  end: number;
}

// The finished track's job record as the studio reads it from the stem service.
export interface TimedWord {
  text: string;
  start: number;
  end: number;
}

export interface StudioJob {
  id?: string;
  status?: string;
  error?: string | null;
  track_no?: number | string | null;
  artist?: string | null;
  title?: string | null;
  duration?: number | null;
  quality?: string | null;
  has_video?: boolean | null;
  duet_mode?: boolean | null;
  words?: unknown;
  look_settings?: unknown;
}

// A render of a reviewed track: the words as the review or the studio holds them, and the
// studio's look. Fields left out are not sent.
export interface ReviewRender {
  jobId: string;
  artist: string;
  title: string;
  words?: readonly (ReviewWord | TimedWord)[] | null;
  look?: unknown;
  renderVideo?: boolean;
  bgImageBase64?: string | null;
  logoImageBase64?: string | null;
}

export type StemDownload = "zip" | "video" | "music" | "vocals" | "harmony";

const renderReview = (r: ReviewRender) =>
  invoke("nb_review_render", {
    jobId: r.jobId,
    artist: r.artist,
    title: r.title,
    ...(r.words !== undefined ? { words: r.words } : {}),
    ...(r.look !== undefined ? { look: r.look } : {}),
    ...(r.renderVideo !== undefined ? { renderVideo: r.renderVideo } : {}),
    ...(r.bgImageBase64 !== undefined ? { bgImageBase64: r.bgImageBase64 } : {}),
    ...(r.logoImageBase64 !== undefined ? { logoImageBase64: r.logoImageBase64 } : {}),
  });

export const NIMBRAL_KEY_SETTING = "nimbral_api_key";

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
  getKey: () => core.getAppSetting(NIMBRAL_KEY_SETTING),
  setKey: (value: string) => core.setAppSetting(NIMBRAL_KEY_SETTING, value),
  login: (email: string, password: string, register: boolean) =>
    invoke<string>("nb_cloud_login", { email, password, register }),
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
    renderReview(words ? { jobId, artist, title, words } : { jobId, artist, title }),
  renderReview,
  job: (jobId: string) => invoke<StudioJob>("nb_cloud_job", { jobId }),
  stem: (jobId: string, which: string) => invoke<unknown>("nb_cloud_stem", { jobId, which }),
  save: (jobId: string, what: StemDownload, dest: string) => invoke("nb_cloud_save", { jobId, what, dest }),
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
