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

// An MP3 at `kbps` of an ffmpeg lavfi audio source (a tone, a sweep).
export function mp3Song(path: string, source: string, kbps: number): void {
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    source,
    "-c:a",
    "libmp3lame",
    "-b:a",
    `${kbps}k`,
    "-y",
    path,
  ]);
}

// A stereo click on every beat at `bpm` for `secs` seconds, in the format the path's extension names.
export function clickTrack(path: string, bpm: number, secs: number): void {
  const beat = 60 / bpm;
  const click = `0.7*sin(2*PI*1200*t)*lt(mod(t\\,${beat})\\,0.015)`;
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=${click}|${click}:s=44100:d=${secs}`,
    "-y",
    path,
  ]);
}

// A CD+G stream that paints a colour table, a blue background and yellow tiles on the tile rows
// `rows`, then stays still for the rest of `secs`.
export function cdgStream(secs: number, rows: number[] = [7, 8]): Buffer {
  const packet = (instruction: number, data: number[]) => {
    const p = Buffer.alloc(24);
    p[0] = 0x09;
    p[1] = instruction;
    data.forEach((b, i) => (p[4 + i] = b & 0x3f));
    return p;
  };
  const rgb = (r: number, g: number, b: number) => [(r << 2) | (g >> 2), ((g & 3) << 4) | b];
  const packets = [
    packet(30, [...rgb(0, 0, 0), ...rgb(1, 2, 9), ...rgb(15, 13, 2), ...rgb(15, 15, 15), ...Array(8).fill(0)]),
    packet(1, [1, 0]),
    packet(2, [1]),
  ];
  for (const row of rows)
    for (let col = 3; col < 47; col++)
      packets.push(packet(6, [1, 2, row, col, ...Array(12).fill(col % 2 ? 0x3f : 0x1e)]));
  const total = Buffer.alloc(24 * 300 * secs);
  Buffer.concat(packets).copy(total);
  return total;
}
