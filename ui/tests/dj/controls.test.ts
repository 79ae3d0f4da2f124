// The decks' and the mixer's controls: the 100 ms send and 600 ms hold-off against arriving
// snapshots, the EQ knob and meter mappings, the pitch rail's ranges and sync, and the texts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { createDebouncer } from "../../src/dj/debounce";
import { createDeck } from "../../src/dj/deck";
import * as m from "../../src/dj/maths";
import { createMixer, crossfadeSecs, crossfaderAfterKey } from "../../src/dj/mixer";
import { resetDjStores } from "../../src/dj/stores";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { playing, snapshot, track } from "./fixtures";

let fake: FakeBridge;
let storage: ReturnType<typeof memoryStorage>;
let errors: unknown[][];

beforeEach(() => {
  vi.useFakeTimers();
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...a: unknown[]) => void errors.push(a));
  fake = installFakeBridge();
  for (const cmd of [
    "dj_set_fader",
    "dj_set_eq",
    "dj_set_eq_kill",
    "dj_set_crossfader",
    "dj_set_rate",
    "dj_set_master_gain",
    "dj_set_cue_blend",
    "dj_set_crossfader_curve",
    "dj_autofade",
    "dj_get_cues",
    "dj_get_waveform",
  ])
    fake.on(cmd, null);
  fake.on("dj_get_cues", []).on("dj_get_waveform", { pending: true, peaks: [], rms: [] });
  storage = memoryStorage();
  setPreferenceStore(storage);
  resetDjStores();
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("debounced controls", () => {
  it("does not jump back while dragged, sends once, and follows the snapshot 600 ms after the send", async () => {
    const mixer = createMixer(createDebouncer());
    for (let t = 0; t < 1000; t += 40) {
      mixer.setFader(0, 0.2 + t / 10_000);
      mixer.applySnapshot(snapshot({ fader: 1 }));
      expect(mixer.controls.value.faders[0]).toBeCloseTo(0.2 + t / 10_000);
      await vi.advanceTimersByTimeAsync(40);
    }
    mixer.setFader(0, 0.3);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf("dj_set_fader")).toEqual([{ deck: 0, gain: 0.3 }]);
    await vi.advanceTimersByTimeAsync(599);
    mixer.applySnapshot(snapshot({ fader: 1 }, { fader: 0.4 }));
    expect(mixer.controls.value.faders).toEqual([0.3, 0.4]);
    await vi.advanceTimersByTimeAsync(1);
    mixer.applySnapshot(snapshot({ fader: 1 }));
    expect(mixer.controls.value.faders[0]).toBe(1);
  });

  it("holds instant controls without a timer and shows a failed send in the mixer's status", async () => {
    const mixer = createMixer(createDebouncer());
    mixer.toggleKill(1, "low");
    expect(fake.argsOf("dj_set_eq_kill")).toEqual([{ deck: 1, band: "low", on: true }]);
    mixer.applySnapshot(snapshot());
    expect(mixer.controls.value.kills[1].low).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    mixer.applySnapshot(snapshot());
    expect(mixer.controls.value.kills[1].low).toBe(false);
    fake.fail("dj_set_crossfader", "DJ engine is not running");
    mixer.setCrossfader(0.8);
    await vi.advanceTimersByTimeAsync(100);
    expect(errors).toContainEqual(["Mixer: couldn't move the crossfader:", "DJ engine is not running"]);
    expect(mixer.status.text.value).toBe("Couldn't move the crossfader: DJ engine is not running");
  });

  it("puts a refused pre-listen back and shows why", async () => {
    const mixer = createMixer(createDebouncer());
    fake.fail("dj_set_cue_enabled", "No cue device configured");
    await mixer.togglePfl(0);
    expect(mixer.controls.value.pfl[0]).toBe(false);
    expect(mixer.status.text.value).toBe("No cue device configured");
    await vi.advanceTimersByTimeAsync(5000);
    expect(mixer.status.text.value).toBe("");
  });

  it("sends EQ clamped and rounded, and autofades over the stored crossfade time", async () => {
    const mixer = createMixer(createDebouncer());
    mixer.setEq(0, "high", 9.87);
    mixer.setEq(1, "mid", -3.04);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf("dj_set_eq")).toEqual([
      { deck: 0, band: "high", gainDb: 6 },
      { deck: 1, band: "mid", gainDb: -3 },
    ]);
    storage.data.set("setting_crossfade_secs", "7.5");
    mixer.autofade();
    storage.data.set("setting_crossfade_secs", "slow");
    mixer.autofade();
    expect(fake.argsOf("dj_autofade")).toEqual([{ fadeSecs: 7.5 }, { fadeSecs: 3 }]);
    storage.data.delete("setting_crossfade_secs");
    expect(crossfadeSecs()).toBe(3);
  });
});

describe("the crossfader's keys", () => {
  it("moves a twentieth per arrow press, ten presses from the centre to one side, and sends the last", async () => {
    const mixer = createMixer(createDebouncer());
    for (let i = 0; i < 10; i++) expect(mixer.crossfaderKey("ArrowRight")).toBe(true);
    expect(mixer.controls.value.crossfader).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf("dj_set_crossfader")).toEqual([{ value: 1 }]);
    // At the end a further press is taken but sends nothing.
    expect(mixer.crossfaderKey("ArrowUp")).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf("dj_set_crossfader")).toHaveLength(1);
    for (let i = 0; i < 3; i++) mixer.crossfaderKey("ArrowLeft");
    mixer.crossfaderKey("ArrowDown");
    expect(mixer.controls.value.crossfader).toBe(0.8);
    // Other keys stay with the slider.
    expect(["PageUp", "Home", "End", "a"].map((k) => mixer.crossfaderKey(k))).toEqual([false, false, false, false]);
  });

  it.each([
    [0.5, "ArrowLeft", 0.45],
    [0.02, "ArrowLeft", 0],
    [0.985, "ArrowRight", 1],
    [0.333, "ArrowRight", 0.385],
    [0.5, "Tab", null],
  ])("from %s, %s gives %s", (from, key, to) => expect(crossfaderAfterKey(from, key)).toBe(to));
});

describe("EQ and meter mappings", () => {
  it.each([
    ["ArrowUp", 0, 1],
    ["ArrowRight", 5.5, 6],
    ["ArrowDown", -25.5, -26],
    ["PageUp", 1, 4],
    ["PageDown", -2, -5],
    ["Home", -12, 0],
    ["End", 3, -26],
    ["a", 3, null],
  ])("%s from %f gives %s", (key, from, to) => expect(m.eqFromKey(from, key)).toBe(to));

  it("drags 160 px for 32 dB from the gain at the press, clamped and rounded", () => {
    expect(m.eqFromDrag(0, 200, 180)).toBe(4);
    expect(m.eqFromDrag(0, 200, 100)).toBe(6);
    expect(m.eqFromDrag(-2, 100, 133)).toBe(-8.6);
    expect(m.eqFromDrag(0, 0, 1000)).toBe(-26);
  });

  it("turns the dial 135° each way over +6 and -26 dB", () => {
    expect([
      m.eqDialDegrees(6),
      m.eqDialDegrees(3),
      m.eqDialDegrees(0),
      m.eqDialDegrees(-13),
      m.eqDialDegrees(-26),
    ]).toEqual([135, 67.5, 0, -67.5, -135]);
    expect([m.signedDb(2.5), m.signedDb(0), m.signedDb(-4)]).toEqual(["+2.5", "0.0", "-4.0"]);
  });

  it.each([
    [0, 0],
    [0.001, 0],
    [0.0011, 1.38],
    [0.01, 33.33],
    [0.1, 66.67],
    [1, 100],
    [2, 100],
  ])("meter level of %f is %f %%", (x, pct) => expect(m.meterLevel(x)).toBeCloseTo(pct, 1));
});

describe("the deck", () => {
  it("widens the pitch range to hold a synced rate", async () => {
    const deck = createDeck(0, createDebouncer());
    for (const [rate, range] of [
      [1.05, 0.08],
      [1.12, 0.16],
      [1.6, 0.5],
      [0.85, 0.16],
    ] as const) {
      deck.range.value = 0.08;
      fake.on("dj_sync", { new_rate: rate, shift_secs: 0.0126 });
      await deck.sync();
      expect(deck.range.value).toBe(range);
    }
    expect(deck.status.text.value).toBe("Synced — 0.850×, shifted 13 ms");
    fake.fail("dj_sync", "Load both decks to sync");
    await deck.sync();
    expect(deck.status.text.value).toBe("Load both decks to sync");
  });

  it("keeps the rate when the range changes, sending the clamped rate when it no longer fits", async () => {
    const deck = createDeck(1, createDebouncer());
    deck.applySnapshot(snapshot({}, playing("/b", { rate: 1.12 })));
    deck.range.value = 0.16;
    deck.applySnapshot(snapshot({}, playing("/b", { rate: 1.12 })));
    expect(deck.position.value).toBeCloseTo(0.75);
    deck.setRange(0.5);
    expect(deck.position.value).toBeCloseTo(0.24);
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.argsOf("dj_set_rate")).toEqual([]);
    deck.setRange(0.08);
    expect(deck.position.value).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf("dj_set_rate")).toEqual([{ deck: 1, rate: 1.08 }]);
    expect(m.pitchReadout(deck.position.value, deck.range.value)).toBe("+8.0%");
    expect(m.pitchReadout(-0.25, 0.16)).toBe("-4.0%");
    expect(m.pitchReadout(0, 0.08)).toBe("+0.0%");
  });

  it("resets the tap count and fetches cues and waveform when the file changes", async () => {
    fake.on("dj_tap_beatgrid", { taps: 3, grid: null });
    const deck = createDeck(0, createDebouncer());
    deck.applySnapshot(snapshot(playing("/a")));
    await deck.tap();
    expect(deck.taps.value).toBe(3);
    fake.on("dj_tap_beatgrid", { taps: 4, grid: { anchor_secs: 0.2, interval_secs: 0.5, bpm: 120.04, manual: true } });
    await deck.tap();
    expect(deck.status.text.value).toBe("Beatgrid set from taps — 120.0 BPM");
    deck.applySnapshot(snapshot(playing("/a")));
    expect(deck.taps.value).toBe(4);
    deck.applySnapshot(snapshot(playing("/c")));
    expect(deck.taps.value).toBe(0);
    await settle();
    expect(fake.argsOf("dj_get_cues")).toEqual([{ filepath: "/a" }, { filepath: "/c" }]);
    expect(fake.argsOf("dj_get_waveform")).toEqual([{ filepath: "/a" }, { filepath: "/c" }]);
  });

  it("cues back to the start and releases a held nudge once", async () => {
    fake.on("dj_pause", null).on("dj_seek", null).on("dj_nudge", null).on("dj_play", null);
    const deck = createDeck(0, createDebouncer());
    await deck.cue();
    deck.nudgeStart(-1);
    deck.nudgeEnd();
    deck.nudgeEnd();
    deck.applySnapshot(snapshot(playing("/a")));
    await deck.playPause();
    deck.applySnapshot(snapshot({ state: "paused", track: track("/a") }));
    await deck.playPause();
    expect(fake.calls.filter((c) => c.cmd !== "dj_get_cues" && c.cmd !== "dj_get_waveform")).toEqual([
      { cmd: "dj_pause", args: { deck: 0 } },
      { cmd: "dj_seek", args: { deck: 0, positionSecs: 0 } },
      { cmd: "dj_nudge", args: { deck: 0, offset: -0.02, active: true } },
      { cmd: "dj_nudge", args: { deck: 0, offset: 0, active: false } },
      { cmd: "dj_pause", args: { deck: 0 } },
      { cmd: "dj_play", args: { deck: 0 } },
    ]);
  });
});

describe("a refused deck or mixer control says so in its status line", () => {
  type Deck = ReturnType<typeof createDeck>;
  type Mixer = ReturnType<typeof createMixer>;
  it.each<[string, (d: Deck, mx: Mixer) => unknown, "deck" | "mixer", string]>([
    ["dj_unload", (d) => d.eject(), "deck", "Couldn't eject the track"],
    ["dj_play", (d) => d.playPause(), "deck", "Couldn't play"],
    ["dj_seek", (d) => d.seek(12), "deck", "Couldn't move to that point of the track"],
    ["dj_set_keylock", (d) => d.toggleKeylock(), "deck", "Couldn't turn key lock on"],
    ["dj_set_rate", (d) => d.setPitch(0.5), "deck", "Couldn't change the pitch"],
    ["dj_set_eq_kill", (_d, mx) => mx.toggleKill(0, "low"), "mixer", "Couldn't kill the low band"],
    ["dj_set_fader", (_d, mx) => mx.setFader(1, 0.2), "mixer", "Couldn't move the channel fader"],
    ["dj_autofade", (_d, mx) => mx.autofade(), "mixer", "Couldn't start the autofade"],
  ])("%s", async (cmd, act, where, words) => {
    const debouncer = createDebouncer();
    const deck = createDeck(0, debouncer);
    const mixer = createMixer(debouncer);
    fake.fail(cmd, "DJ engine is not running");
    await act(deck, mixer);
    await vi.advanceTimersByTimeAsync(200);
    const line = where === "deck" ? deck.status : mixer.status;
    expect(line.text.value).toBe(`${words}: DJ engine is not running`);
    deck.dispose();
    mixer.dispose();
  });
});

describe("texts", () => {
  it.each([
    [track("/a", { bpm: 128 }), 1, "128.0", null],
    [track("/a", { bpm: 128 }), 1.05, "134.4", "128.0 @ 1.00×"],
    [track("/a", { bpm: 90, bpm_confidence: 0.1 }), 1, "90.0?", null],
    [track("/a", { bpm: null }), 1, "—", null],
    [null, 1, "—", null],
  ])("the BPM block of %j at rate %f", (t, rate, main, base) => {
    expect(m.bpmTexts(t, rate)).toEqual({ main, base });
  });

  it("formats clock and cue times", () => {
    expect([m.clockText(0), m.clockText(65.9), m.clockText(-3), m.clockText(3600)]).toEqual([
      "0:00",
      "1:05",
      "0:00",
      "60:00",
    ]);
    expect([m.cueTimeText(65.99), m.cueTimeText(0.05), m.cueTimeText(12.3)]).toEqual(["1:05.9", "0:00.0", "0:12.3"]);
    expect(m.rangeLabel(0.16)).toBe("±16");
  });
});
