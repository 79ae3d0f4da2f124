// The playback, fairness, device and identification cards: the cooldown rule, the guest rule's
// answer, device warnings, and the AcoustID key kept out of storage and logs.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { readPref, setPreferenceStore } from "../../src/services/prefs/storage";
import { cooldownMinutes, createPlaybackCards, cueChoices, deviceWarnings } from "../../src/settings/playback";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { pageAnswers } from "./rig";

let fake: FakeBridge;
let store: ReturnType<typeof memoryStorage>;
beforeEach(() => {
  vi.useFakeTimers();
  fake = pageAnswers(installFakeBridge());
  store = memoryStorage();
  setPreferenceStore(store);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
  vi.useRealTimers();
});

describe("fairness", () => {
  it.each([
    [0.5, 30],
    [2, 120],
    [0.001, 1],
    [0.0125, 1],
    [1.25, 75],
    [12, 720],
  ])("a cooldown of %s h is %s minutes", (hours, minutes) => {
    expect(cooldownMinutes(hours)).toBe(minutes);
  });

  it("sends the cooldown minutes with every rule, and a cooldown move only in cooldown mode", async () => {
    fake.on("set_duplicate_policy", null);
    const p = createPlaybackCards();
    await p.setCooldown(0.5);
    expect(fake.argsOf("set_duplicate_policy")).toEqual([]);
    await p.setRepeatRule("off");
    await p.setRepeatRule("cooldown");
    await p.setCooldown(3.5);
    expect(fake.argsOf("set_duplicate_policy")).toEqual([
      { mode: "off", minutes: 30 },
      { mode: "cooldown", minutes: 30 },
      { mode: "cooldown", minutes: 210 },
    ]);
    expect([readPref("setting_duplicate_mode"), readPref("setting_cooldown_hours")]).toEqual(["cooldown", "3.5"]);
  });

  it("shows the chosen guest rule at once, then the value the core answers", async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.on("set_guest_tax", () => new Promise((r) => (answer = r)));
    const p = createPlaybackCards();
    const moving = p.setGuestTax(0);
    expect(p.guestTax.value).toBe(0);
    await settle();
    answer(1);
    await moving;
    expect(p.guestTax.value).toBe(1);
  });

  it("loads the core's values and the stored ones", async () => {
    fake.on("get_completion_mode", "auto_crossfade_break").on("get_auto_advance_delay", 25).on("get_guest_tax", 60);
    store.setItem("setting_crossfade_secs", "4.5");
    store.setItem("setting_duplicate_mode", "cooldown");
    store.setItem("orvella-warn-interrupt", "false");
    const p = createPlaybackCards();
    await p.load();
    expect([
      p.completionMode.value,
      p.autoAdvance.value,
      p.guestTax.value,
      p.crossfade.value,
      p.repeatRule.value,
      p.warnInterrupt.value,
    ]).toEqual(["auto_crossfade_break", 25, 60, 4.5, "cooldown", false]);
  });
});

describe("audio devices", () => {
  const base = {
    karaoke: "",
    karaokeDevices: ["Speakers", "USB Mixer"],
    deck: "",
    cue: "",
    deckDevices: ["Speakers", "USB Mixer", "Headphones"],
  };

  it.each([
    ["nothing chosen", {}, { karaokeMissing: null, deckMissing: null, cueMissing: null, cueCollision: null }],
    ["a karaoke output unplugged", { karaoke: "Old Card" }, { karaokeMissing: "Old Card" }],
    ["an empty karaoke list", { karaoke: "Old Card", karaokeDevices: [] }, { karaokeMissing: null }],
    ["a deck output unplugged", { deck: "Gone" }, { deckMissing: "Gone" }],
    ["a cue unplugged", { cue: "Gone" }, { cueMissing: "Gone", cueCollision: null }],
    ["a cue on the karaoke output", { karaoke: "USB Mixer", cue: "USB Mixer" }, { cueCollision: "karaoke" }],
    [
      "a cue on the deck output",
      { deck: "Headphones", cue: "Headphones" },
      { cueCollision: "Lullmix", cueMissing: null },
    ],
  ])("%s", (_what, over, expected) => {
    expect(deviceWarnings({ ...base, ...over })).toMatchObject(expected);
  });

  it("offers as cue only the deck devices neither output uses", () => {
    expect(cueChoices(base.deckDevices, "USB Mixer", "Speakers")).toEqual(["Headphones"]);
  });

  it("stores the karaoke output and sends null for the system default", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.on("audio_set_output_device", null).fail("dj_set_cue_device", "device busy");
    const p = createPlaybackCards();
    await p.setKaraoke("USB Mixer");
    await p.setKaraoke("");
    expect(fake.argsOf("audio_set_output_device")).toEqual([{ device: "USB Mixer" }, { device: null }]);
    expect(readPref("orvella-audio-device")).toBe("");
    await p.setCue("Headphones");
    expect(p.cueError.value).toBe("device busy");
  });
});

describe("track identification key", () => {
  it("saves the trimmed key through the core, never in storage nor in a log", async () => {
    const logged: unknown[] = [];
    vi.spyOn(console, "error").mockImplementation((...a) => void logged.push(...a));
    vi.spyOn(console, "log").mockImplementation((...a) => void logged.push(...a));
    fake.on("set_app_setting", null);
    const p = createPlaybackCards();
    await p.saveAcoustid("  s3cr3t-key ");
    expect(fake.argsOf("set_app_setting")).toEqual([{ key: "acoustid_client_key", value: "s3cr3t-key" }]);
    expect(p.acoustidSaved.value).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect(p.acoustidSaved.value).toBe(false);
    fake.fail("set_app_setting", "database is locked");
    await p.saveAcoustid("s3cr3t-key");
    expect(p.acoustidError.value).toBe("database is locked");
    for (let i = 0; i < store.length; i++) expect(store.getItem(store.key(i)!)).not.toContain("s3cr3t");
    expect(JSON.stringify(logged)).not.toContain("s3cr3t");
  });
});

describe("a failed load or change says so on its card", () => {
  type Cards = ReturnType<typeof createPlaybackCards>;
  type Line = "automationError" | "fairnessError" | "karaokeError" | "deckError";
  it.each<[string, (p: Cards) => Promise<void>, Line, string]>([
    [
      "set_completion_mode",
      (p) => p.setCompletionMode("silence"),
      "automationError",
      "Couldn't change the end of song action",
    ],
    ["set_auto_advance_delay", (p) => p.setAutoAdvance(5), "automationError", "Couldn't change the auto-advance delay"],
    ["set_crossfade_secs", (p) => p.setCrossfade(2), "automationError", "Couldn't change the crossfade"],
    ["set_duplicate_policy", (p) => p.setRepeatRule("off"), "fairnessError", "Couldn't apply the repeat song rule"],
    ["set_guest_tax", (p) => p.setGuestTax(40), "fairnessError", "Couldn't change the group song guest rule"],
    ["audio_set_output_device", (p) => p.setKaraoke("USB Audio"), "karaokeError", "Couldn't switch the karaoke output"],
    ["get_guest_tax", (p) => p.load(), "fairnessError", "Couldn't read the group song guest rule"],
    ["get_completion_mode", (p) => p.load(), "automationError", "Couldn't read the end-of-song settings"],
    ["audio_list_output_devices", (p) => p.load(), "karaokeError", "Couldn't list the audio outputs"],
    ["dj_list_output_devices", (p) => p.load(), "deckError", "Couldn't list the Lullmix outputs"],
  ])("%s", async (cmd, act, line, words) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.fail(cmd, "the core is busy");
    const p = createPlaybackCards();
    await act(p);
    await settle();
    expect(p[line].value).toBe(`${words}: the core is busy`);
    p.dispose();
  });

  it("clears the card's line when its next change goes through", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.fail("set_crossfade_secs", "the core is busy");
    const p = createPlaybackCards();
    await p.setCrossfade(2);
    expect(p.automationError.value).not.toBe("");
    fake.on("set_crossfade_secs", null);
    await p.setCrossfade(3);
    expect(p.automationError.value).toBe("");
    p.dispose();
  });
});
