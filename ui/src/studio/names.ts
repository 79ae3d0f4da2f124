// The downloads of a finished track and the file names the save dialog suggests for them.
import type { StemDownload } from "../services/core";
import { hasTrackNo, nbCode, type StudioJob } from "./job";

export type DownloadKind = StemDownload;

export interface Download {
  what: DownloadKind;
  button: string;
  filter: string;
  ext: string;
  suffix: string;
}

export const DOWNLOADS: readonly Download[] = [
  { what: "zip", button: "📦 Package (.zip)", filter: "Karaoke package (.zip)", ext: "zip", suffix: "" },
  { what: "video", button: "🎬 Video (.mp4)", filter: "Karaoke video (.mp4)", ext: "mp4", suffix: "" },
  { what: "music", button: "🎵 Instrumental", filter: "Instrumental stem", ext: "mp3", suffix: "" },
  { what: "vocals", button: "🎤 Vocals", filter: "Vocal guide stem", ext: "mp3", suffix: "(vocals)" },
  { what: "harmony", button: "👥 Harmony", filter: "Harmony stem", ext: "mp3", suffix: "(harmony)" },
];

// The video only exists when the job rendered one, the harmony stem only in duet mode.
export function offeredDownloads(job: StudioJob): Download[] {
  return DOWNLOADS.filter((d) =>
    d.what === "video" ? job.has_video === true : d.what === "harmony" ? job.duet_mode === true : true,
  );
}

// Characters that Windows refuses in a file name.
const UNSAFE = /[\\/:*?"<>|]/g;

export function suggestedName(job: StudioJob, download: Download): string {
  const prefix = hasTrackNo(job) ? `${nbCode(job.track_no!)} - ` : "";
  const name = `${prefix}${job.artist || "Artist"} - ${job.title || "Title"}${download.suffix}`;
  return `${name.replace(UNSAFE, "_")}.${download.ext}`;
}
