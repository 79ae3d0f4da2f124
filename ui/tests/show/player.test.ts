// The player panel: the controls' debounce and hold-off against the player's reports, the
// auto-advance switch, seeking, and the level meter's ballistics and colours.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlaybackInfo } from "../../src/services/core";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import {
  COLUMNS,
  RAMPS,
  cellColour,
  cellLit,
  columnValues,
  dbOf,
  litCells,
  rise,
  silentBallistics,
  step,
} from "../../src/show/player/meter";
import { createPlayer, keyText, tempoText } from "../../src/show/player/player";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, testEnv } from "../support/showEnv";

const info = (over: Partial<PlaybackInfo> = {}): PlaybackInfo => ({
  state: "playing",
  position: 12,
  volume: 0.5,
  vocals_volume: 0,
  vocals2_volume: 0,
  pitch: 0,
  tempo: 1,
  auto_advance: false,
  has_cdg: false,
  has_vocals: false,
  has_vocals2: false,
  cdg_duration: 200,
  last_error: null,
  ...over,
});

let fake: FakeBridge;
let env: TestEnv;
let storage: ReturnType<typeof memoryStorage>;
let player: ReturnType<typeof createPlayer>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge()
    .on("audio_set_volume", null)
    .on("audio_set_pitch", null)
    .on("audio_set_tempo", null)
    .on("save_song_pref", null);
  storage = memoryStorage();
  setPreferenceStore(storage);
  env = testEnv();
  env.now = () => Date.now();
  player = createPlayer(env);
});
afterEach(() => {
  player.dispose();
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("controls", () => {
  it("sends a two-second slider drag once, 100 ms after the last move, and ignores reports until 600 ms after", async () => {
    for (let t = 0; t < 2000; t += 50) {
      player.setVolume(0.2 + t / 10000);
      player.applyInfo(info({ volume: 0.9 }));
      await vi.advanceTimersByTimeAsync(50);
    }
    player.setVolume(0.4);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf("audio_set_volume")).toEqual([{ volume: 0.4 }]);
    await vi.advanceTimersByTimeAsync(500);
    player.applyInfo(info({ volume: 0.9 }));
    expect(player.controls.value.volume).toBe(0.4);
    await vi.advanceTimersByTimeAsync(150);
    player.applyInfo(info({ volume: 0.9 }));
    expect(player.controls.value.volume).toBe(0.9);
  });

  it("takes the other controls from a report while only the dragged one is held", async () => {
    player.setPitch(2);
    player.applyInfo(info({ pitch: 0, tempo: 1.25, volume: 0.3 }));
    expect([player.controls.value.pitch, player.controls.value.tempo, player.controls.value.volume]).toEqual([
      2, 1.25, 0.3,
    ]);
  });

  it("saves the lead singer's key and tempo 800 ms after the last change", async () => {
    env.store.startedTurn.value = {
      singer_names: ["Ann", "Bob"],
      song_title: "Africa",
      song_artist: "Toto",
      is_group: true,
      has_file: true,
    };
    player.setPitch(1);
    await vi.advanceTimersByTimeAsync(500);
    player.setTempo(1.1);
    await vi.advanceTimersByTimeAsync(799);
    expect(fake.argsOf("save_song_pref")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.argsOf("save_song_pref")).toEqual([
      { singerName: "Ann", singer_name: "Ann", artist: "Toto", title: "Africa", pitch: 1, tempo: 1.1 },
    ]);
  });

  it("turns a failed auto-advance switch back and restores the stored value", async () => {
    storage.data.set("orvella-auto-advance", "false");
    fake.fail("audio_set_auto_advance", "player gone");
    await player.setAutoAdvance(true);
    expect([player.controls.value.autoAdvance, storage.data.get("orvella-auto-advance")]).toEqual([false, "false"]);
    fake.on("audio_set_auto_advance", null);
    await player.setAutoAdvance(true);
    expect([player.controls.value.autoAdvance, storage.data.get("orvella-auto-advance")]).toEqual([true, "true"]);
  });

  it("seeks on release only when the duration is known, then reads the info again", async () => {
    fake.on("audio_seek", null).on("audio_get_info", info({ position: 80 }));
    player.applyInfo(info({ cdg_duration: 0 }));
    player.seekTo(30);
    await player.seekDone();
    expect(fake.argsOf("audio_seek")).toEqual([]);
    player.applyInfo(info());
    player.seekTo(75);
    player.applyInfo(info({ position: 10 }));
    expect(player.position.value).toBe(12);
    await player.seekDone();
    expect(fake.argsOf("audio_seek")).toEqual([{ position: 75 }]);
    expect([player.seeking.value, player.position.value]).toEqual([null, 80]);
  });

  it.each([
    ["the song has no CD+G", { has_cdg: false }],
    ["a CD+G song has ended and the player stopped", { has_cdg: true, state: "stopped" as const, position: 39.9 }],
  ])("drops the lyrics frame when %s", async (_, over) => {
    player.events["cdg-frame"]("AAAA");
    player.events["playback-info"](info({ has_cdg: true }));
    expect(player.frame.value).toBe("AAAA");
    player.events["playback-info"](info(over));
    expect(player.frame.value).toBeNull();
    await settle();
  });

  it("shows a song that ended as stopped at the start at once, not at the next report", async () => {
    player.applyInfo(info({ has_cdg: true, position: 39.9, cdg_duration: 40 }));
    player.events["cdg-frame"]("AAAA");
    // The player's first report after the end still carries the end's position.
    fake.on("audio_get_info", info({ state: "stopped", has_cdg: true, position: 40, cdg_duration: 40 }));
    await player.songEnded();
    expect([player.info.value?.state, player.position.value, player.frame.value]).toEqual(["stopped", 0, null]);
    player.applyInfo(info({ position: 3 }));
    expect(player.position.value).toBe(3);
  });

  it("keeps the lyrics frame while a CD+G song is paused", () => {
    player.events["cdg-frame"]("AAAA");
    player.events["playback-info"](info({ has_cdg: true, state: "paused" }));
    expect(player.frame.value).toBe("AAAA");
  });

  it.each([
    [0.5, "+0.5"],
    [-1.5, "-1.5"],
    [0, "0"],
  ])("writes a key of %s as %s", (n, text) => expect(keyText(n)).toBe(text));

  it("writes the tempo with two decimals", () => expect(tempoText(1.05)).toBe("1.05x"));
});

describe("the level meter", () => {
  it.each([
    [0.00005, 0],
    [0.0001, 0],
    [0.01, 0],
    [0.1, 8],
    [1.0, 15],
    [3.0, 15],
  ])("lights for a level of %s %s cells", (level, cells) => expect(litCells(dbOf(level))).toBe(cells));

  it("follows the bands lifted by 8 dB plus 1 dB per band, or the RMS level when fewer than 11 came", () => {
    const bands = Array.from({ length: COLUMNS }, () => 0.1);
    const values = columnValues({ rms: 0.5, peak: 0.5, bands });
    expect(values[0]).toBeCloseTo(-12);
    expect(values[10]).toBeCloseTo(-2);
    expect(new Set(columnValues({ rms: 0.5, peak: 0.5, bands: bands.slice(0, 10) }))).toEqual(new Set([dbOf(0.5)]));
  });

  it("rises at once, falls 48 dB/s with a peak hold falling 36 dB/s, and caps a step at 0.25 s", () => {
    let b = rise(silentBallistics(), Array(COLUMNS).fill(0));
    let s = step(b, 0.5);
    expect(s.frame.bars[0]).toBe(15);
    expect(s.frame.peaks[0]).toBeNull();
    b = s.next;
    // One capped step: bars at -12 dB, peaks at -9 dB.
    expect([b.bars[0], b.peaks[0]]).toEqual([-12, -9]);
    s = step(b, 0.1);
    expect([s.frame.bars[0], s.frame.peaks[0]]).toEqual([litCells(-12), litCells(-9)]);
    expect(cellLit(s.frame, 0, litCells(-9) - 1)).toBe(true);
    // Bars light rows 0..10, the peak hold row 11, nothing above.
    expect([cellLit(s.frame, 0, 10), cellLit(s.frame, 0, 11), cellLit(s.frame, 0, 12)]).toEqual([true, true, false]);
    for (let i = 0; i < 20; i++) b = step(b, 0.25).next;
    expect([b.bars[0], b.peaks[0]]).toEqual([-40, -40]);
  });

  it("colours a cell by the first ramp entry below its height", () => {
    expect(cellColour(RAMPS.studio, 14).colour).toBe("#e55b52");
    expect(cellColour(RAMPS.studio, 4).colour).toBe("#63c6c0");
    expect(cellColour(RAMPS.studio, 0).colour).toBe("#3b8f89");
    expect(cellColour(RAMPS.word95, 13)).toEqual({ threshold: 0.85, colour: "#cc0000", glow: undefined });
  });
});
