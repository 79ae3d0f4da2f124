// The lyrics window's model: its preferences, the rows of the lounge list, which screen shows,
// keeping a video in step with the audio, the zoom keys and the applause particles.
import type { LineView, LineViewSlot, PlaybackInfo, StartedTurnView } from "../services/core";
import { readPref } from "../services/prefs/storage";
import type { ZoomKey } from "./rotationDisplay";

export const LYRICS_KEYS = {
  scale: "orvella-lyrics-scale",
  showQueue: "orvella-lyrics-show-queue",
  showOnDeck: "orvella-lyrics-show-ondeck",
  stretch: "orvella-lyrics-stretch",
  upcoming: "orvella-lyrics-upcoming-count",
} as const;

export type UpcomingCount = number | "all";

export interface LyricsPrefs {
  scale: number;
  showQueue: boolean;
  showOnDeck: boolean;
  stretch: boolean;
  upcoming: UpcomingCount;
}

// "all", or a whole number from 1 to 20; anything else (or nothing) is 8.
export function readUpcomingCount(text: string | null): UpcomingCount {
  if (text === "all") return "all";
  if (text === null || !/^\d+$/.test(text.trim())) return 8;
  const n = Number(text);
  return n >= 1 && n <= 20 ? n : 8;
}

export function readLyricsScale(text: string | null): number {
  const n = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

export function readLyricsPrefs(): LyricsPrefs {
  return {
    scale: readLyricsScale(readPref(LYRICS_KEYS.scale)),
    showQueue: readPref(LYRICS_KEYS.showQueue) !== "false",
    showOnDeck: readPref(LYRICS_KEYS.showOnDeck) !== "false",
    stretch: readPref(LYRICS_KEYS.stretch) === "true",
    upcoming: readUpcomingCount(readPref(LYRICS_KEYS.upcoming)),
  };
}

// ---- rows ----

export interface LyricsRow {
  singer_names: string[];
  song_title: string;
  song_artist: string;
  paused: boolean;
  members: string[];
  account_ids: (string | null)[];
}

export function lyricsRow(s: LineViewSlot): LyricsRow {
  const title =
    s.song_title ||
    s.song_label ||
    (s.waiting_on.length > 0 ? `waiting on ${s.waiting_on.join(", ")}` : "picking a song…");
  return {
    singer_names: [s.band_name ?? s.names.join(" + ")],
    song_title: title,
    song_artist: s.song_artist ?? "",
    paused: s.paused,
    members: s.names,
    account_ids: s.account_ids ?? [],
  };
}

export function nowRow(turn: StartedTurnView, current: LineViewSlot | null): LyricsRow {
  return {
    singer_names: [turn.singer_names.join(" + ")],
    song_title: turn.song_title,
    song_artist: turn.song_artist,
    paused: false,
    members: current ? current.names : turn.singer_names,
    account_ids: current ? (current.account_ids ?? []) : [],
  };
}

export interface LoungeRows {
  now: LyricsRow | null;
  upcoming: LyricsRow[];
  // The upcoming rows the list shows.
  shown: LyricsRow[];
  onDeck: LyricsRow | null;
  paused: LyricsRow[];
}

export function loungeRows(view: LineView | null, count: UpcomingCount): LoungeRows {
  if (!view) return { now: null, upcoming: [], shown: [], onDeck: null, paused: [] };
  const first = view.slots[0];
  const current = first && first.is_current ? first : null;
  const upcoming = (current ? view.slots.slice(1) : view.slots).map(lyricsRow);
  return {
    now: view.in_progress ? nowRow(view.in_progress, current) : null,
    upcoming,
    shown: count === "all" ? upcoming : upcoming.slice(0, count),
    onDeck: upcoming[0] ?? null,
    paused: view.pause_queue.map(lyricsRow),
  };
}

// The badge of the i-th upcoming row (0 is next in line).
export function placeBadge(index: number): string {
  if (index === 0) return "NEXT";
  if (index === 1) return "3rd";
  return `${index + 2}th`;
}

export function songLine(row: LyricsRow): string {
  return row.song_artist ? `${row.song_title} — ${row.song_artist}` : row.song_title;
}

// ---- which screen ----

export type PlaybackView = Pick<PlaybackInfo, "state" | "position" | "tempo" | "has_cdg"> & {
  video_url?: string | null;
};

export function videoAddress(info: PlaybackView | null): string | null {
  if (!info || info.state === "stopped") return null;
  return info.video_url || null;
}

export function showsPlaying(info: PlaybackView | null, frame: string | null): boolean {
  return !!info && info.state === "playing" && (!!frame || !!videoAddress(info));
}

// ---- video in step with the audio ----

export interface VideoLike {
  playbackRate: number;
  currentTime: number;
  readonly paused: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

export const SEEK_TOLERANCE = 0.35;

// The speed the karaoke output plays a song at for a tempo: its key and tempo stage reads 128
// samples for every round(128 / tempo) it writes (the tempo limited to 0.5..2, as the stage takes
// it), so 1.1 plays at 128 / 116 = 1.1034. A video run at the tempo itself would drift from the
// sound by a third of a second every 100 s and jump back each time.
export function playedSpeed(tempo: number): number {
  if (!Number.isFinite(tempo) || tempo === 1) return 1;
  const limited = Math.fround(Math.min(2, Math.max(0.5, tempo)));
  const hop = Math.min(1000, Math.max(64, Math.round(Math.fround(128 / limited))));
  return 128 / hop;
}

// Matches the video's rate to the speed the sound plays at and, while playing, its time to the
// audio's when it drifted more than 0.35 s; otherwise holds it still. Small drifts are left alone
// so the picture never stutters on every update.
export function syncVideo(video: VideoLike, info: PlaybackView): void {
  const tempo = info.tempo ? info.tempo : 1;
  const rate = Math.min(4, Math.max(0.25, playedSpeed(tempo)));
  if (Math.abs(video.playbackRate - rate) > 0.001) video.playbackRate = rate;
  if (info.state === "playing") {
    if (Number.isFinite(info.position) && Math.abs(video.currentTime - info.position) > SEEK_TOLERANCE)
      video.currentTime = info.position;
    if (video.paused) {
      try {
        const started = video.play();
        if (started && typeof started.catch === "function") started.catch(() => undefined);
      } catch {
        // a refused start is left to the next update
      }
    }
  } else if (!video.paused) {
    video.pause();
  }
}

// ---- zoom ----

export function zoomLyrics(scale: number, key: ZoomKey): { scale: number; stored: string } {
  if (key === "reset") return { scale: 1, stored: "1.0" };
  const next = Math.min(3, Math.max(0.5, Math.round((scale + (key === "in" ? 0.1 : -0.1)) * 100) / 100));
  return { scale: next, stored: String(next) };
}

// ---- applause ----

export interface ApplauseParticle {
  id: number;
  left: number;
  drift: number;
  duration: number;
}

export const MAX_PARTICLES = 20;
export const PARTICLE_LIFE_MS = 2200;

export function newParticle(id: number, random: () => number = Math.random): ApplauseParticle {
  return { id, left: 8 + random() * 84, drift: random() * 60 - 30, duration: 1800 + random() * 800 };
}

// The list with one more particle; only the 19 newest earlier ones stay beside it.
export function addParticle(list: readonly ApplauseParticle[], p: ApplauseParticle): ApplauseParticle[] {
  return [...list.slice(-(MAX_PARTICLES - 1)), p];
}
