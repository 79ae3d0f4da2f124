// Small media the browser tests scan and play, made with Debian's ffmpeg.
import { execFileSync } from "node:child_process";

// A black 64 x 48 video karaoke song of `secs` seconds whose sound is `audio` (an ffmpeg lavfi
// source; a 440 Hz sine by default).
export function videoSong(path: string, secs: number, audio = `sine=f=440:d=${secs}`): void {
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    `color=c=black:s=64x48:r=5:d=${secs}`,
    "-f",
    "lavfi",
    "-i",
    audio,
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-c:a",
    "aac",
    "-shortest",
    "-y",
    path,
  ]);
}
