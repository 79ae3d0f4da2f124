// MIDI control: parsing, the presets, the operator's overrides and learn mode, the actions'
// commands, the EQ curve and the 30 ms throttle, and the access to the inputs.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { djSnapshot, resetDjStores } from "../../src/dj/stores";
import {
  createThrottle,
  eqGainDb,
  pointMidiTarget,
  registerKaraokeTransport,
  targetIsSet,
} from "../../src/midi/actions";
import { coreMidiAccess } from "../../src/midi/access";
import { MIDI_ON_KEY, startMidi, turnOnMidi } from "../../src/midi/start";
import * as c from "../../src/midi/controller";
import type { MidiInputLike } from "../../src/midi/controller";
import { bindingText, parseMidi } from "../../src/midi/messages";
import { MAPPINGS_KEY, parseOverrides } from "../../src/midi/mappings";
import { MIDI_PRESETS, presetFor } from "../../src/midi/presets";
import { type FakeBridge, installFakeBridge, memoryStorage } from "../support/fakeBridge";
import { playing, snapshot } from "../dj/fixtures";

let fake: FakeBridge;
let storage: ReturnType<typeof memoryStorage>;
let errors: unknown[][];
let win: EventTarget;

const DJ_COMMANDS = [
  "dj_play",
  "dj_pause",
  "dj_seek",
  "dj_sync",
  "dj_nudge",
  "dj_set_rate",
  "dj_set_keylock",
  "dj_set_eq",
  "dj_set_eq_kill",
  "dj_set_fader",
  "dj_set_crossfader",
  "dj_set_master_gain",
  "dj_autofade",
  "automix_start",
  "automix_skip_next",
  "automix_stop",
  "dj_set_cue",
  "dj_jump_cue",
];

beforeEach(() => {
  vi.useFakeTimers();
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...a: unknown[]) => void errors.push(a));
  fake = installFakeBridge();
  for (const cmd of DJ_COMMANDS) fake.on(cmd, null);
  storage = memoryStorage();
  setPreferenceStore(storage);
  resetDjStores();
  win = new EventTarget();
  c.resetMidi(win);
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
  registerKaraokeTransport(null);
  pointMidiTarget("soundEffect", null);
  pointMidiTarget("failed", null);
});

// A fake Web MIDI access with named inputs; `send` delivers bytes from one of them.
function fakeAccess(names: string[]) {
  const inputs = new Map<string, MidiInputLike>(
    names.map((name, i) => [`in${i}`, { id: `in${i}`, name, onmidimessage: null }]),
  );
  const access = { inputs, onstatechange: null as null | ((e: unknown) => void) };
  return {
    access,
    request: vi.fn(async () => access),
    send: (name: string, ...bytes: number[]) => {
      for (const i of inputs.values()) if (i.name === name) i.onmidimessage?.({ data: Uint8Array.from(bytes) });
    },
  };
}

async function connect(...names: string[]) {
  const f = fakeAccess(names);
  await c.initMidi(f.request);
  return f;
}

describe("parsing", () => {
  it.each([
    [[0x92, 60, 100], { kind: "noteon", type: "note", channel: 2, number: 60, value: 100 }],
    [[0x92, 60, 0], { kind: "noteoff", type: "note", channel: 2, number: 60, value: 0 }],
    [[0x85, 0xbc, 0xff], { kind: "noteoff", type: "note", channel: 5, number: 60, value: 0 }],
    [[0xbf, 7, 0xc0], { kind: "cc", type: "cc", channel: 15, number: 7, value: 64 }],
  ])("%j parses", (bytes, want) => {
    expect(parseMidi(bytes, "Ctl")).toEqual({ ...want, device: "Ctl" });
  });
  it.each([[[0xf0, 1, 2]], [[0xf8, 0, 0]], [[0xe0, 0, 64]], [[0xc0, 5, 0]], [[0x90, 60]]])("%j is ignored", (bytes) => {
    expect(parseMidi(bytes, "Ctl")).toBeNull();
  });
  it("names a nameless input and writes binding texts", () => {
    expect(parseMidi([0xb0, 1, 1], "")?.device).toBe("MIDI Device");
    expect(bindingText({ device: "", type: "cc", channel: -1, number: 48 })).toBe("CC 48 · any ch");
    expect(bindingText({ device: "x", type: "note", channel: 9, number: 3 })).toBe("Note 3 · ch 10");
  });
});

describe("presets", () => {
  it.each([
    ["DDJ-FLX4 MIDI 1", "Pioneer DDJ-FLX4"],
    ["Pioneer DDJ-400", "Pioneer DDJ-400"],
    ["LPX MIDI", "Novation Launchpad X"],
    ["LPMiniMK3 MIDI", "Novation Launchpad Mini MK3"],
    ["Numark Mixtrack Pro FX", "Numark Mixtrack Pro 3 / Pro FX"],
    ["Mixtrack Platinum FX", "Numark Mixtrack Platinum (FX)"],
    ["APC MINI", "Akai APC mini"],
    ["Akai APC40 mkII", "Akai APC40"],
    ["MPD218 Port A", "Akai MPD218"],
    ["Some Keyboard", null],
  ])("%s → %s", (name, preset) => {
    expect(presetFor(name)?.name ?? null).toBe(preset);
  });

  it("every preset binding names a known action", () => {
    expect(MIDI_PRESETS).toHaveLength(9);
    for (const p of MIDI_PRESETS)
      for (const b of p.bindings)
        expect(
          c.actionGroups().some((g) => g.actions.some((a) => a.id === b.action)),
          `${p.id} ${b.action}`,
        ).toBe(true);
  });

  it("the Pioneer layout plays, fades and cues the right decks", async () => {
    djSnapshot.value = snapshot(playing("/a.mp3"), playing("/b.mp3", { state: "paused" }));
    fake.on("dj_get_cues", []).on("dj_set_cue", { slot: 2, position_secs: 4, filepath: "/b.mp3" });
    const f = await connect("DDJ-FLX4");
    f.send("DDJ-FLX4", 0x90, 11, 127); // play, deck A (playing) pauses
    f.send("DDJ-FLX4", 0x91, 11, 127); // play, deck B (paused) plays
    f.send("DDJ-FLX4", 0xb6, 31, 127); // crossfader, channel 7
    f.send("DDJ-FLX4", 0x99, 2, 127); // hot cue 3 of deck B, channel 10
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.argsOf("dj_pause")).toEqual([{ deck: 0 }]);
    expect(fake.argsOf("dj_play")).toEqual([{ deck: 1 }]);
    expect(fake.argsOf("dj_set_crossfader")).toEqual([{ value: 1 }]);
    expect(fake.argsOf("dj_set_cue")).toEqual([{ deck: 1, slot: 2 }]);
  });

  it("tells the host which control's command did not go through", async () => {
    djSnapshot.value = snapshot(playing("/a.mp3"), playing("/b.mp3", { state: "paused" }));
    const said: string[] = [];
    pointMidiTarget("failed", (text) => void said.push(text));
    fake
      .fail("dj_pause", "engine stopped")
      .fail("dj_set_crossfader", "engine stopped")
      .on("dj_get_cues", [])
      .fail("dj_set_cue", "busy");
    const f = await connect("DDJ-FLX4");
    f.send("DDJ-FLX4", 0x90, 11, 127); // play, deck A (playing) pauses
    f.send("DDJ-FLX4", 0xb6, 31, 127); // crossfader
    f.send("DDJ-FLX4", 0x99, 2, 127); // hot cue 3 of deck B
    await vi.advanceTimersByTimeAsync(0);
    expect(said.sort()).toEqual([
      "The controller's crossfader did not go through: engine stopped",
      "The controller's hot cue did not go through: busy",
      "The controller's play did not go through: engine stopped",
    ]);
  });

  it("APC40 pads tell columns apart by channel", async () => {
    const fired: string[] = [];
    pointMidiTarget("soundEffect", (id) => void fired.push(id));
    const drums: unknown[] = [];
    win.addEventListener("orvella-drum", (e) => drums.push((e as CustomEvent).detail));
    const f = await connect("APC40");
    f.send("APC40", 0x91, 57, 127); // sound pad 2
    f.send("APC40", 0x96, 56, 127); // drum pad 7
    expect(fired).toEqual(["applause"]);
    expect(drums).toEqual([{ cmd: "pad", index: 7 }]);
  });
});

describe("overrides", () => {
  it("loading keeps valid bindings and nulls, drops the rest, and survives bad text", () => {
    const raw = JSON.stringify({
      v: 1,
      overrides: {
        "mixer.crossfader": { device: "x", type: "cc", channel: -1, number: 1 },
        "deck_a.fader": null,
        "deck_b.fader": { device: "x", type: "pitch", channel: 0, number: 1 },
        "deck_a.pitch": { device: "x", type: "cc", channel: 16, number: 1 },
        "deck_b.pitch": { device: "x", type: "cc", channel: 0, number: 1.5 },
        "deck_a.sync": { type: "cc", channel: 0, number: 1 },
      },
    });
    expect(parseOverrides(raw)).toEqual({
      "mixer.crossfader": { device: "x", type: "cc", channel: -1, number: 1 },
      "deck_a.fader": null,
    });
    expect(parseOverrides("{not json")).toEqual({});
    expect(parseOverrides("[1]")).toEqual({});
  });

  it("learning takes the control from another action, saves, and a note-off does not end it", async () => {
    const f = await connect("APC MINI");
    c.startLearning("deck_a.fader");
    f.send("APC MINI", 0xb0, 49, 10);
    c.startLearning("mixer.crossfader");
    f.send("APC MINI", 0x80, 1, 0);
    expect(c.midiLearning.value).toBe("mixer.crossfader");
    f.send("APC MINI", 0xb0, 49, 20);
    expect(c.midiLearning.value).toBeNull();
    const b = { device: "APC MINI", type: "cc", channel: 0, number: 49 };
    expect(c.midiOverrides.value).toEqual({ "deck_a.fader": null, "mixer.crossfader": b });
    expect(JSON.parse(storage.data.get(MAPPINGS_KEY)!)).toEqual({
      v: 1,
      overrides: { "deck_a.fader": null, "mixer.crossfader": b },
    });
    // Deck A's fader shows unbound, its preset binding hidden; deck B's still comes from the preset.
    expect(c.shownBinding("deck_a.fader")).toBeNull();
    expect(c.shownBinding("deck_b.fader")).toEqual({
      binding: { device: "", type: "cc", channel: -1, number: 49 },
      source: "preset",
    });
    expect(fake.calls).toEqual([]);

    // Now the control moves the crossfader only: an own binding wins over the preset's.
    f.send("APC MINI", 0xb0, 49, 127);
    expect(fake.names()).toEqual(["dj_set_crossfader"]);
  });

  it("clearing a preset binding unbinds the action; reset brings the preset back", async () => {
    const f = await connect("APC MINI");
    c.clearBinding("mixer.crossfader");
    f.send("APC MINI", 0xb0, 50, 64);
    expect(fake.calls).toEqual([]);
    expect(c.shownBinding("mixer.crossfader")).toBeNull();
    c.startLearning("deck_a.sync");
    c.resetToPreset();
    expect(c.midiLearning.value).toBeNull();
    expect(storage.data.has(MAPPINGS_KEY)).toBe(false);
    f.send("APC MINI", 0xb0, 50, 127);
    expect(fake.argsOf("dj_set_crossfader")).toEqual([{ value: 1 }]);
  });

  it("an input without a preset works through learned bindings only, matched by name fragment", async () => {
    storage.data.set(
      MAPPINGS_KEY,
      JSON.stringify({
        v: 1,
        overrides: { "mixer.master_gain": { device: "keyboard", type: "cc", channel: -1, number: 74 } },
      }),
    );
    c.resetMidi(win);
    const f = await connect("Some Keyboard", "Other Box");
    f.send("Some Keyboard", 0xb3, 74, 127);
    f.send("Other Box", 0xb3, 74, 0);
    f.send("Other Box", 0xb0, 50, 127);
    expect(fake.argsOf("dj_set_master_gain")).toEqual([{ gain: 1.5 }]);
    expect(fake.calls).toHaveLength(1);
  });
});

describe("actions", () => {
  it.each([
    [64, 0],
    [0, -26],
    [127, 6],
    [32, -12.9],
    [96, 3.1],
  ])("EQ at CC %d gives %d dB", (value, db) => {
    expect(eqGainDb(value / 127)).toBe(db);
  });

  it("a CC of 0 moves an absolute control to 0 but does not press a button", async () => {
    storage.data.set(
      MAPPINGS_KEY,
      JSON.stringify({
        v: 1,
        overrides: {
          "deck_a.eq_low": { device: "", type: "cc", channel: 0, number: 1 },
          "deck_a.sync": { device: "", type: "cc", channel: 0, number: 2 },
        },
      }),
    );
    c.resetMidi(win);
    const f = await connect("Knobs");
    f.send("Knobs", 0xb0, 1, 0);
    f.send("Knobs", 0xb0, 2, 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls).toEqual([{ cmd: "dj_set_eq", args: { deck: 0, band: "low", gainDb: -26 } }]);
    f.send("Knobs", 0xb0, 2, 1);
    expect(fake.argsOf("dj_sync")).toEqual([{ deck: 0 }]);
  });

  it("nudges hold while pressed; toggles read the snapshot; empty decks ignore play", async () => {
    djSnapshot.value = snapshot(
      playing("/a.mp3", {
        keylock: true,
        eq: { low_db: 0, mid_db: 0, high_db: 0, kill_low: false, kill_mid: true, kill_high: false },
      }),
    );
    const o = (n: number) => ({ device: "", type: "note", channel: -1, number: n });
    storage.data.set(
      MAPPINGS_KEY,
      JSON.stringify({
        v: 1,
        overrides: {
          "deck_a.nudge_up": o(1),
          "deck_a.keylock": o(2),
          "deck_a.kill_mid": o(3),
          "deck_b.play": o(4),
          "deck_b.nudge_down": o(5),
        },
      }),
    );
    c.resetMidi(win);
    const f = await connect("Pads");
    f.send("Pads", 0x90, 1, 100);
    f.send("Pads", 0x80, 1, 0);
    f.send("Pads", 0x80, 1, 0); // a second release sends nothing
    f.send("Pads", 0x90, 2, 100);
    f.send("Pads", 0x90, 3, 100);
    f.send("Pads", 0x90, 4, 100); // deck B empty
    f.send("Pads", 0x90, 5, 100); // deck B empty: no nudge, and its release sends nothing
    f.send("Pads", 0x80, 5, 0);
    expect(fake.calls).toEqual([
      { cmd: "dj_nudge", args: { deck: 0, offset: 0.02, active: true } },
      { cmd: "dj_nudge", args: { deck: 0, offset: 0, active: false } },
      { cmd: "dj_set_keylock", args: { deck: 0, on: false } },
      { cmd: "dj_set_eq_kill", args: { deck: 0, band: "mid", on: false } },
    ]);
  });

  it("the karaoke transport does nothing until registered; a throwing action does not stop the others", async () => {
    const o = { device: "", type: "note", channel: -1, number: 9 };
    storage.data.set(
      MAPPINGS_KEY,
      JSON.stringify({ v: 1, overrides: { "karaoke.next_singer": o, "automix.stop": o } }),
    );
    c.resetMidi(win);
    const f = await connect("Pads");
    expect(targetIsSet("karaokeNextSinger")).toBe(false);
    f.send("Pads", 0x90, 9, 1);
    registerKaraokeTransport({
      playPause: () => undefined,
      stopComplete: () => undefined,
      nextSinger: () => {
        throw new Error("boom");
      },
    });
    f.send("Pads", 0x90, 9, 1);
    expect(errors.some((e) => e[0] === "MIDI action karaoke.next_singer threw:")).toBe(true);
    expect(fake.names()).toEqual(["automix_stop", "automix_stop"]);
  });

  it("the throttle sends the first move at once, at most one per 30 ms, and always the last", () => {
    const sent: number[] = [];
    const t = createThrottle();
    for (let i = 1; i <= 10; i++) {
      t.run("k", () => sent.push(i));
      vi.advanceTimersByTime(5);
    }
    expect(sent).toEqual([1, 6]);
    vi.advanceTimersByTime(30);
    expect(sent).toEqual([1, 6, 10]);
    vi.advanceTimersByTime(100);
    t.run("k", () => sent.push(11));
    t.run("other", () => sent.push(12));
    expect(sent).toEqual([1, 6, 10, 11, 12]);
  });

  it("a moving fader reaches the engine throttled, per deck", async () => {
    const f = await connect("APC MINI");
    for (let v = 0; v <= 120; v += 10) f.send("APC MINI", 0xb0, 48, v);
    f.send("APC MINI", 0xb0, 49, 127);
    await vi.advanceTimersByTimeAsync(30);
    expect(fake.argsOf("dj_set_fader")).toEqual([
      { deck: 0, gain: 0 },
      { deck: 1, gain: 1 },
      { deck: 0, gain: 120 / 127 },
    ]);
  });
});

describe("messages and access", () => {
  it("every message lights activity for 120 ms and is announced, even when unparsed", async () => {
    const seen: unknown[] = [];
    win.addEventListener("orvella-midi", (e) => seen.push((e as CustomEvent).detail));
    const f = await connect("APC MINI");
    f.send("APC MINI", 0xd0, 5);
    f.send("APC MINI", 0xfe);
    expect(seen).toEqual([{ status: 0xd0, byte1: 5, byte2: 0, device: "APC MINI" }]);
    expect(c.midiActivity.value).toBe(true);
    expect(c.midiDeviceActivity.value).toEqual({ "APC MINI": true });
    vi.advanceTimersByTime(100);
    f.send("APC MINI", 0xb0, 99, 1);
    vi.advanceTimersByTime(100);
    expect(c.midiActivity.value).toBe(true);
    vi.advanceTimersByTime(20);
    expect(c.midiActivity.value).toBe(false);
  });

  it("asks once without SysEx, shares the request, and rescans on state changes", async () => {
    const f = fakeAccess(["LPX MIDI"]);
    const [a, b] = await Promise.all([c.initMidi(f.request), c.initMidi(f.request)]);
    expect(a).toBe(b);
    expect(f.request).toHaveBeenCalledTimes(1);
    expect(f.request).toHaveBeenCalledWith({ sysex: false });
    expect(c.midiDeviceInfos.value).toEqual([{ id: "in0", name: "LPX MIDI", preset: "Novation Launchpad X" }]);
    expect(c.midiConnected.value).toBe(true);
    f.access.inputs.set("in1", { id: "in1", name: "", onmidimessage: null });
    f.access.onstatechange?.({});
    expect(c.midiDevices.value).toEqual(["LPX MIDI", "MIDI Device"]);
    expect(c.midiDeviceName.value).toBe("LPX MIDI");
    await c.initMidi(f.request);
    expect(f.request).toHaveBeenCalledTimes(1);
  });

  it("without Web MIDI MIDI is marked unsupported; a refused request is kept for the card, not logged", async () => {
    await c.initMidi(null);
    expect(c.midiSupported.value).toBe(false);
    expect(errors.map((e) => e[0])).toEqual(["Web MIDI API not supported in this environment"]);
    c.resetMidi(win);
    errors = [];
    await c.initMidi(() => Promise.reject(new DOMException("Permission denied.", "NotAllowedError")));
    expect([c.midiSupported.value, c.midiAccessState.value, c.midiRefusal.value]).toEqual([
      true,
      "refused",
      "NotAllowedError: Permission denied.",
    ]);
    expect(errors).toEqual([]);
    expect(c.refusalText(new DOMException("", "SecurityError"))).toBe("SecurityError");
  });

  it("the core's inputs give the same access: messages, port changes, no SysEx", async () => {
    fake.on("midi_list_inputs", [{ id: "20:0", name: "APC MINI" }]);
    await c.initMidi(coreMidiAccess);
    expect(c.midiDevices.value).toEqual(["APC MINI"]);
    fake.fire("midi-message", { id: "20:0", data: [0xb0, 50, 127] });
    fake.fire("midi-message", { id: "20:0", data: [0xf0, 0x7e, 0x7f, 0xf7] });
    expect(fake.argsOf("dj_set_crossfader")).toEqual([{ value: 1 }]);
    fake.fire("midi-inputs-changed", { inputs: [{ id: "24:0", name: "MPD218" }] });
    expect(c.midiDeviceInfos.value).toEqual([{ id: "24:0", name: "MPD218", preset: "Akai MPD218" }]);
    fake.fire("midi-message", { id: "20:0", data: [0xb0, 50, 0] });
    expect(fake.argsOf("dj_set_crossfader")).toHaveLength(1);
  });
});

describe("asking for MIDI at start", () => {
  const transport = { playPause: () => undefined, stopComplete: () => undefined, nextSinger: () => undefined };
  // The browser's Web MIDI, answering every request with `answer`.
  function browserMidi(answer: () => Promise<unknown>) {
    const ask = vi.fn(answer);
    Object.defineProperty(navigator, "requestMIDIAccess", { configurable: true, value: ask });
    return ask;
  }
  const flush = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  afterEach(() => void delete (navigator as { requestMIDIAccess?: unknown }).requestMIDIAccess);

  it("a browser asks only once the host turned MIDI on, and a refusal turns it off again without an error", async () => {
    const ask = browserMidi(() => Promise.reject(new DOMException("Permission denied.", "NotAllowedError")));
    startMidi(transport, "browser");
    await flush();
    expect(ask).not.toHaveBeenCalled();
    expect(c.midiAccessState.value).toBe("off");

    await turnOnMidi();
    expect(ask).toHaveBeenCalledWith({ sysex: false });
    expect([c.midiAccessState.value, c.midiRefusal.value]).toEqual(["refused", "NotAllowedError: Permission denied."]);
    expect(storage.data.has(MIDI_ON_KEY)).toBe(false);
    // The next start does not ask (nor report) again.
    c.resetMidi(win);
    startMidi(transport, "browser");
    await flush();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(errors).toEqual([]);
  });

  it("a browser the host let use MIDI asks at every start; the desktop window always asks", async () => {
    const f = fakeAccess(["APC MINI"]);
    const ask = browserMidi(f.request);
    await turnOnMidi();
    expect(c.midiDevices.value).toEqual(["APC MINI"]);
    c.resetMidi(win);
    startMidi(transport, "browser");
    await flush();
    expect(ask).toHaveBeenCalledTimes(2);
    expect(c.midiAccessState.value).toBe("on");

    // The desktop window's web view has no Web MIDI: the core's inputs, without asking the host.
    delete (navigator as { requestMIDIAccess?: unknown }).requestMIDIAccess;
    storage.data.clear();
    c.resetMidi(win);
    fake.on("midi_list_inputs", [{ id: "20:0", name: "MPD218" }]);
    startMidi(transport, "desktop");
    await flush();
    expect(c.midiDevices.value).toEqual(["MPD218"]);
  });
});
