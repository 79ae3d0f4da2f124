// A long night's line for the layout tests: `count` singers (the first with long names), each
// with a song of four minutes of their own queued (a song is queued once a night), the songs
// being links to one generated file.
import { execFileSync } from "node:child_process";
import { linkSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { expect } from "vitest";
import type { Core } from "./harness";

export const LONG_NAMES = [
  "Bob Memphis-Delacroix",
  "Alexandria Konstantinopoulou",
  "Maria-Guadalupe Fernández",
  "Jean-Baptiste Rousseau-Villeneuve",
  "Siobhán Ní Mhaoldomhnaigh",
];
export const SHORT_NAMES = ["Alice", "Ben", "Cleo", "Dev", "Eve", "Finn"];

export interface Song {
  filepath: string;
  title: string;
  artist: string;
}

export async function ok(core: Core, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const r = await core.invoke(cmd, args);
  expect(r.error, `${cmd}: ${r.error}`).toBeUndefined();
  return r.ok;
}

// A tone of `secs` seconds (the line's waits come from song lengths).
export function tone(path: string, secs: number, args: string[] = []): void {
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", `sine=f=330:d=${secs}`, ...args, "-y", path]);
}

// Scans `count` songs into the catalog and returns them.
export async function seedSongs(core: Core, count: number): Promise<Song[]> {
  const library = join(core.dataDir, "library");
  mkdirSync(library, { recursive: true });
  const mp3 = join(core.dataDir, "song.mp3");
  tone(mp3, 240, ["-c:a", "libmp3lame", "-b:a", "32k"]);
  for (let i = 0; i < count; i++) linkSync(mp3, join(library, `KV${2000 + i}-01 - Artist ${i} - Song Number ${i}.mp3`));
  await ok(core, "scan_library_cmd", { libraryPath: library });
  const songs: Song[] = [];
  for (let page = 1; songs.length < count; page++) {
    const got = (await ok(core, "search_songs_cmd", { query: "Song Number", page, pageSize: 100 })) as {
      songs: Song[];
    };
    if (got.songs.length === 0) break;
    songs.push(...got.songs);
  }
  expect(songs.length).toBe(count);
  return songs;
}

// Puts `names` in the line, each with the next of `songs`.
export async function fillLine(core: Core, names: readonly string[], songs: readonly Song[]): Promise<void> {
  for (const [i, name] of names.entries()) {
    await ok(core, "add_singer", { name });
    const s = songs[i % songs.length];
    await ok(core, "add_song_request", {
      singerName: name,
      songFilepath: s.filepath,
      songTitle: s.title,
      songArtist: s.artist,
    });
  }
}

export const longLine = (count: number): string[] => [
  ...LONG_NAMES,
  ...Array.from({ length: count - LONG_NAMES.length }, (_, i) => `Singer ${String(i + 1).padStart(3, "0")}`),
];

// The DJ inbox's stored state with unread messages from Alice (2) and Ben (1) and a read one from Cleo.
export function inboxState(): string {
  const msg = (id: string, name: string, text: string, read: boolean) => ({
    message_id: id,
    sender_id: `phone-${name}`,
    scope_id: `phone-${name}`,
    singer_name: name,
    text,
    kind: "chat",
    artist: null,
    title: null,
    tip_amount: null,
    received_at: "2026-12-16T21:04:00Z",
    direction: "received",
    read,
  });
  return JSON.stringify({
    messages: [
      msg("1", "Alice", "Can I go after Ben?", false),
      msg("2", "Alice", "Thanks!", false),
      msg("3", "Ben", "Key down two please", false),
      msg("4", "Cleo", "Great set", true),
    ],
    selected: null,
    drafts: {},
    opened: [],
  });
}
export const INBOX_KEY = "orvella-dj-inbox:local::default";
