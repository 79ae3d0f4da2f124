// The sound deck: effect ids and aliases, built-in samples fetched once, the host's own files read
// through the core, the stored volume and samples, and the pads' keys and lamps on screen.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { PAD_LIT_MS, SoundDeckView } from "../../src/dj/SoundDeck";
import {
  FX_TRIGGERED_EVENT,
  SAMPLES_KEY,
  VOLUME_KEY,
  createSoundDeck,
  normaliseEffectId,
  readAudioFile,
  readSamples,
  readVolume,
} from "../../src/dj/sfx";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type FakeAudioContext, bytesOf, fakeAudioContext } from "./fakeAudio";
import { mountRoot } from "../support/mountRoot";

let fake: FakeBridge;
let store: ReturnType<typeof memoryStorage>;
let ctx: FakeAudioContext;
let fetched: string[];
let fired: string[];
let missing: Set<string>;

function deck() {
  return createSoundDeck({
    context: () => ctx as unknown as BaseAudioContext,
    output: () => ({ kind: "soundboard" }) as unknown as AudioNode,
    fetchSample: async (url) => {
      fetched.push(url);
      if (missing.has(url)) throw new Error("HTTP 404");
      return bytesOf(url);
    },
    readFile: readAudioFile,
    dispatch: (id) => void fired.push(id),
  });
}

// The names of the buffers that voices started with, in order.
const played = () =>
  ctx.nodes.filter((n) => n.kind === "source" && n.started.length).map((n) => (n.buffer as { name: string }).name);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge();
  store = memoryStorage();
  setPreferenceStore(store);
  ctx = fakeAudioContext();
  fetched = [];
  fired = [];
  missing = new Set();
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});

describe("triggerEffect", () => {
  it.each([
    ["SFX_CHEERS", "applause"],
    ["sfx_Bassdrop", "subdrop"],
    ["Record_Brake", "recordbrake"],
    ["gong", "bell"],
    ["dj_drop", "airhorn"],
    ["laughter", "laugh"],
    ["RISER", "riser"],
  ])("plays %s as the %s sample and announces it", async (id, sample) => {
    expect(normaliseEffectId(id)).toBe(sample);
    await expect(deck().triggerEffect(id)).resolves.toBe(true);
    expect(played()).toEqual([`/sfx/${sample}.wav`]);
    expect(fired).toEqual([sample]);
  });

  it("answers false for an id that is neither an effect nor an alias, fetching nothing", async () => {
    await expect(deck().triggerEffect("sfx_kazoo")).resolves.toBe(false);
    expect([fetched, fired]).toEqual([[], []]);
  });

  it("fetches a built-in sample once and lets voices overlap through one deck gain", async () => {
    const d = deck();
    await d.triggerEffect("airhorn");
    await d.triggerEffect("horn");
    expect(fetched).toEqual(["/sfx/airhorn.wav"]);
    const voices = ctx.nodes.filter((n) => n.kind === "source");
    expect(voices.map((v) => v.started.length)).toEqual([1, 1]);
    const gains = ctx.nodes.filter((n) => n.kind === "gain");
    expect(gains).toHaveLength(1);
    expect(voices.every((v) => v.outputs[0] === gains[0])).toBe(true);
    expect((gains[0].gain as { value: number }).value).toBe(0.8);
    expect(gains[0].outputs[0].kind).toBe("soundboard");
  });

  it("fails with the reinstall text when the built-in sample is missing, and asks again next time", async () => {
    missing.add("/sfx/siren.wav");
    const d = deck();
    await expect(d.triggerEffect("siren")).rejects.toThrow(
      "Sound sample for siren is unavailable. Reinstall Orvella or assign an audio file to this pad.",
    );
    missing.clear();
    await expect(d.triggerEffect("siren")).resolves.toBe(true);
    expect(fetched).toEqual(["/sfx/siren.wav", "/sfx/siren.wav"]);
  });

  it("plays the host's own file read through the core, and fails with the reassign text once it is gone", async () => {
    store.setItem(SAMPLES_KEY, JSON.stringify({ cash: { path: "/home/kj/ka-ching.mp3", name: "ka-ching.mp3" } }));
    fake.on("dj_read_audio_file", (args: Record<string, unknown>) =>
      Array.from(new Uint8Array(bytesOf(`file:${String(args.path)}`))),
    );
    await expect(deck().triggerEffect("cash")).resolves.toBe(true);
    expect(played()).toEqual(["file:/home/kj/ka-ching.mp3"]);
    expect(fake.argsOf("dj_read_audio_file")).toEqual([{ path: "/home/kj/ka-ching.mp3" }]);

    fake.fail("dj_read_audio_file", "cannot read /home/kj/ka-ching.mp3: No such file or directory");
    await expect(deck().triggerEffect("cash")).rejects.toThrow(
      "Could not load your sample for cash. Reassign the file or reset the pad. cannot read /home/kj/ka-ching.mp3: No such file or directory",
    );
    expect(fetched).toEqual([]);
  });
});

describe("stored choices", () => {
  it.each([
    [null, 0.8],
    ["", 0.8],
    ["abc", 0.8],
    ["1.7", 1],
    ["-2", 0],
    ["0.35", 0.35],
  ])("reads a stored volume of %s as %s", (raw, volume) => {
    if (raw !== null) store.setItem(VOLUME_KEY, raw);
    expect(readVolume()).toBe(volume);
  });

  it("reads unreadable sample JSON as no assignments", () => {
    store.setItem(SAMPLES_KEY, "{not json");
    expect(readSamples()).toEqual({});
  });

  it("stores a picked file only after it decoded, and a reset goes back to the built-in sound", async () => {
    const d = deck();
    fake.on("dj_read_audio_file", [0xff, 0x00]);
    await expect(d.assignSample("laser", "/m/broken.wav")).rejects.toBeTruthy();
    expect(store.getItem(SAMPLES_KEY)).toBeNull();
    fake.on("dj_read_audio_file", Array.from(new Uint8Array(bytesOf("zap"))));
    await expect(d.assignSample("laser", "C:\\sounds\\zap.wav")).resolves.toBe("zap.wav");
    expect(JSON.parse(store.getItem(SAMPLES_KEY)!)).toEqual({
      laser: { path: "C:\\sounds\\zap.wav", name: "zap.wav" },
    });
    d.resetPad("laser");
    expect(JSON.parse(store.getItem(SAMPLES_KEY)!)).toEqual({});
    d.setVolume(1.4);
    expect(store.getItem(VOLUME_KEY)).toBe("1");
  });
});

describe("the sound deck on screen", () => {
  let root: HTMLElement;
  afterEach(() => {
    vi.useRealTimers();
  });
  mountRoot((el) => (root = el));

  const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) =>
    act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...init })));

  it("fires the pad of each key 1-0, - and =, and none while typing, with a modifier or on repeat", async () => {
    const d = deck();
    const spy = vi.spyOn(d, "triggerEffect");
    await act(() => render(<SoundDeckView deck={d} visible={true} />, root));
    for (const key of ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "="]) await press(key);
    expect(spy.mock.calls.map((c) => c[0])).toEqual([
      "airhorn",
      "applause",
      "scratch",
      "rimshot",
      "siren",
      "subdrop",
      "recordbrake",
      "crickets",
      "cash",
      "laser",
      "micdrop",
      "riser",
    ]);
    spy.mockClear();
    const search = document.createElement("input");
    search.type = "search";
    document.body.appendChild(search);
    search.focus();
    await press("=", {}, search);
    search.remove();
    await press("=", { ctrlKey: true });
    await press("1", { repeat: true });
    await press("q");
    expect(spy).not.toHaveBeenCalled();
  });

  it("takes no keys while another hub tab is showing", async () => {
    const d = deck();
    const spy = vi.spyOn(d, "triggerEffect");
    await act(() => render(<SoundDeckView deck={d} visible={false} />, root));
    await press("1");
    expect(spy).not.toHaveBeenCalled();
  });

  it("puts a picked file on a pad in edit mode, and ✕ takes it off again", async () => {
    const d = deck();
    const dialogs: unknown[] = [];
    fake.openDialog = (async (o: unknown) => (
      dialogs.push(o),
      "/home/kj/Big Horn.wav"
    )) as unknown as typeof fake.openDialog;
    fake.on("dj_read_audio_file", Array.from(new Uint8Array(bytesOf("horn"))));
    await act(() => render(<SoundDeckView deck={d} visible={true} />, root));
    const button = (text: string) => Array.from(root.querySelectorAll("button")).find((b) => b.textContent === text)!;
    await act(() => button("✎ EDIT PADS").click());
    await act(async () => {
      (root.querySelector('[data-pad="airhorn"]') as HTMLButtonElement).click();
      await settle();
    });
    expect(dialogs).toEqual([
      {
        title: "Pick a sound for this pad",
        multiple: false,
        filters: [{ name: "Audio", extensions: ["wav", "mp3", "ogg", "flac", "m4a", "aac"] }],
      },
    ]);
    expect(root.querySelector(".sfx-status")!.textContent).toBe("Pad sample set: Big Horn.wav");
    expect(root.querySelector('[data-pad="airhorn"] .sfx-sub')!.textContent).toBe("Big Horn.wav");
    expect(played()).toEqual([]);
    const clear = root.querySelector('[title="Remove custom sound"]') as HTMLElement;
    await act(() => void clear.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect([
      root.querySelector(".sfx-status")!.textContent,
      root.querySelector('[data-pad="airhorn"] .sfx-sub')!.textContent,
    ]).toEqual(["Pad reset to built-in sound.", "Reggae Blast"]);

    fake.openDialog = (async () => {
      throw "File dialogs are not available in the browser console";
    }) as unknown as typeof fake.openDialog;
    await act(async () => {
      (root.querySelector('[data-pad="laser"]') as HTMLButtonElement).click();
      await settle();
    });
    expect(root.querySelector(".sfx-status")!.textContent).toBe(
      "Could not load sample: File dialogs are not available in the browser console",
    );
  });

  it("lights a pad for 350 ms when anything fires its effect, and shows a failed playback", async () => {
    vi.useFakeTimers();
    missing.add("/sfx/airhorn.wav");
    const d = deck();
    await act(() => render(<SoundDeckView deck={d} visible={true} />, root));
    const pad = () => root.querySelector('[data-pad="crickets"]')!.parentElement!;
    await act(
      () => void globalThis.dispatchEvent(new CustomEvent(FX_TRIGGERED_EVENT, { detail: { padId: "crickets" } })),
    );
    expect(pad().classList.contains("hit")).toBe(true);
    await act(() => void vi.advanceTimersByTime(PAD_LIT_MS - 1));
    expect(pad().classList.contains("hit")).toBe(true);
    await act(() => void vi.advanceTimersByTime(1));
    expect(pad().classList.contains("hit")).toBe(false);

    await act(async () => {
      (root.querySelector('[data-pad="airhorn"]') as HTMLButtonElement).click();
      await settle();
    });
    expect(root.querySelector(".sfx-status")!.textContent).toBe(
      "Playback failed: Sound sample for airhorn is unavailable. Reinstall Orvella or assign an audio file to this pad.",
    );
  });
});
