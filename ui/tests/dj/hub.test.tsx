// The master hub and the effects rack: what a deck reset sends and shows, the master tempo and
// pitch, routing choices that need a headphone output, the `dj_set_fx` mapping and its retry
// while the engine is down, and the rack's knobs.
import { signal } from "@preact/signals";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { FX_DEFAULTS, FX_RETRY_MS, createFxRack, filterText, fxArgs } from "../../src/dj/fx";
import { type HubAudio, type HubStatus, NOTICE_MS, createHub, setHubMidiStatus } from "../../src/dj/hub";
import { knobDegrees, knobFromDrag, knobFromKey } from "../../src/dj/knob";
import { MasterHubView } from "../../src/dj/MasterHub";
import { djSnapshot, resetDjStores } from "../../src/dj/stores";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { snapshot } from "./fixtures";
import { mountRoot } from "../support/mountRoot";

let fake: FakeBridge;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge();
  setPreferenceStore(memoryStorage());
  resetDjStores();
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
  vi.useRealTimers();
});

function fakeHubAudio(): HubAudio & { calls: unknown[][] } {
  const status: HubStatus = {
    routes: { soundboard: "main", drums: "main", looper: "main" },
    enabled: true,
    threshold: -6,
    reduction: 0,
  };
  const calls: unknown[][] = [];
  return {
    calls,
    hubStatus: () => ({ ...status, routes: { ...status.routes } }),
    setRoute: (s, r) => void (calls.push(["route", s, r]), (status.routes[s] = r)),
    setLimiter: (e, t) => void (calls.push(["limiter", e, t]), (status.enabled = e), (status.threshold = Number(t))),
  };
}

describe("sending a deck's effects", () => {
  it.each([
    [{ reverbIntensity: 100 }, { reverbSize: 0.97 }],
    [{ reverbIntensity: 0 }, { reverbSize: 0.5 }],
    [{ delayTime: "1/8" }, { delayBeats: 0.5 }],
    [{ delayTime: "3/4" }, { delayBeats: 3 }],
    [{ delayTime: "2/3" }, { delayBeats: 1 }],
    [
      { filter: -40, filterMix: 60, filterOn: true },
      { filter: -0.4, filterWet: 0.6, filterOn: true },
    ],
  ])("maps %j to %j", (patch, expected) => {
    expect(fxArgs(1, { ...FX_DEFAULTS, ...patch } as typeof FX_DEFAULTS)).toMatchObject({ deck: 1, ...expected });
  });

  it("sends the defaults whole", () => {
    expect(fxArgs(0, FX_DEFAULTS)).toEqual({
      deck: 0,
      filter: 0,
      filterOn: false,
      filterWet: 1,
      delayWet: 0.3,
      delayBeats: 1,
      delayFeedback: 0.45,
      delayOn: false,
      reverbWet: 0.25,
      reverbSize: 0.5 + 0.7 * 0.47,
      reverbOn: false,
      flangerWet: 0,
      flangerDepth: 0.65,
      flangerOn: false,
    });
    expect([filterText(35), filterText(-20), filterText(0)]).toEqual(["HPF +35", "LPF -20", "FLAT"]);
  });

  it("sends again every 1.5 s while the engine is not running, a newer retry replacing a pending one", async () => {
    vi.useFakeTimers();
    fake.fail("dj_set_fx", "DJ engine is not running");
    const rack = createFxRack();
    await rack.open();
    expect(fake.argsOf("dj_set_fx").map((a) => a.deck)).toEqual([0, 1]);
    await rack.change(0, { delayOn: true, delayWet: 61.6 });
    expect(fake.argsOf("dj_set_fx").at(-1)).toMatchObject({ deck: 0, delayOn: true, delayWet: 0.62 });
    await vi.advanceTimersByTimeAsync(FX_RETRY_MS - 1);
    expect(fake.argsOf("dj_set_fx")).toHaveLength(3);
    fake.on("dj_set_fx", null);
    await vi.advanceTimersByTimeAsync(1);
    // One retry per deck, deck A's with the latest settings.
    expect(fake.argsOf("dj_set_fx").slice(3)).toEqual([
      expect.objectContaining({ deck: 1 }),
      expect.objectContaining({ deck: 0, delayOn: true }),
    ]);
    await vi.advanceTimersByTimeAsync(FX_RETRY_MS * 3);
    expect(fake.argsOf("dj_set_fx")).toHaveLength(5);
  });

  it("logs other refusals without sending again", async () => {
    vi.useFakeTimers();
    fake.fail("dj_set_fx", "invalid deck index: 2 (must be 0 or 1)");
    const rack = createFxRack();
    await rack.change(1, { flangerOn: true });
    await vi.advanceTimersByTimeAsync(FX_RETRY_MS * 2);
    expect(fake.argsOf("dj_set_fx")).toHaveLength(1);
    expect(vi.mocked(console.error).mock.calls[0][0]).toBe("dj_set_fx failed:");
  });
});

describe("resetting a deck", () => {
  let root: HTMLElement;
  mountRoot((el) => (root = el));

  const answerAll = () => {
    for (const cmd of ["dj_set_rate", "dj_set_keylock", "dj_set_eq", "dj_set_eq_kill", "dj_set_fx"]) fake.on(cmd, null);
  };

  it("sends rate, keylock, each band's EQ and kill in turn, then the effects off, leaving the fader alone", async () => {
    vi.useFakeTimers();
    answerAll();
    const rack = createFxRack();
    await rack.change(0, { filterOn: true, reverbOn: true, delayOn: true, flangerOn: true, filter: 50 });
    fake.calls = [];
    const hub = createHub(rack, fakeHubAudio);
    await hub.resetDeck(0);
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["dj_set_rate", { deck: 0, rate: 1 }],
      ["dj_set_keylock", { deck: 0, on: false }],
      ["dj_set_eq", { deck: 0, band: "high", gainDb: 0 }],
      ["dj_set_eq_kill", { deck: 0, band: "high", on: false }],
      ["dj_set_eq", { deck: 0, band: "mid", gainDb: 0 }],
      ["dj_set_eq_kill", { deck: 0, band: "mid", on: false }],
      ["dj_set_eq", { deck: 0, band: "low", gainDb: 0 }],
      ["dj_set_eq_kill", { deck: 0, band: "low", on: false }],
      ["dj_set_fx", fxArgs(0, FX_DEFAULTS)],
    ]);
    expect(rack.decks[0].value).toEqual(FX_DEFAULTS);
    expect(hub.notice.value).toEqual({
      ok: true,
      text: "DECK A RESET: rate 1.00×, keylock off, EQ 0 dB, kills off, FX off (fader untouched)",
    });
    await vi.advanceTimersByTimeAsync(NOTICE_MS);
    expect(hub.notice.value).toBeNull();
  });

  it("stops at the first refusal and shows it without the check mark until the next reset", async () => {
    vi.useFakeTimers();
    answerAll();
    fake.fail("dj_set_keylock", "DJ engine is not running");
    const rack = createFxRack();
    const hub = createHub(rack, fakeHubAudio);
    await act(() => render(<MasterHubView hub={hub} fx={rack} />, root));
    await act(async () => {
      (
        Array.from(root.querySelectorAll("button")).find((b) =>
          b.textContent?.includes("RESET DECK B"),
        ) as HTMLButtonElement
      ).click();
      await settle(20);
    });
    expect(fake.names()).toEqual(["dj_set_rate", "dj_set_keylock"]);
    expect(root.querySelector(".hub-notice")!.textContent).toBe("Error resetting Deck B: DJ engine is not running");
    await act(async () => void (await vi.advanceTimersByTimeAsync(NOTICE_MS * 3)));
    expect(root.querySelector(".hub-notice")).not.toBeNull();
    // A connected controller's badge rides on the notice, lit while its messages arrive.
    await act(() => setHubMidiStatus(true, true));
    expect(root.querySelector(".hub-midi.lit")!.textContent).toBe("● MIDI LIVE");
    await act(() => setHubMidiStatus(false, false));
    expect(root.querySelector(".hub-midi")).toBeNull();
  });
});

describe("the master panel", () => {
  let root: HTMLElement;
  mountRoot((el) => (root = el));

  it("locks the fields while a tempo change is sent, keeps the sent values, and follows the engine when idle", async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.on("dj_set_master_transform", () => new Promise((r) => (answer = r)));
    const hub = createHub(
      createFxRack(async () => null),
      fakeHubAudio,
    );
    hub.tab.value = "master";
    await act(() => render(<MasterHubView hub={hub} fx={createFxRack(async () => null)} />, root));
    const tempo = root.querySelector('[aria-label="Master tempo"]') as HTMLInputElement;
    await act(() => {
      tempo.value = "1.25";
      tempo.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(fake.argsOf("dj_set_master_transform")).toEqual([{ rate: 1.25, pitch: 0 }]);
    expect([tempo.disabled, (root.querySelector('[aria-label="Master pitch"]') as HTMLInputElement).disabled]).toEqual([
      true,
      true,
    ]);
    hub.applySnapshot(snapshot({}, {}, { master_rate: 1, master_pitch: 0 }));
    expect(hub.rate.value).toBe(1.25);
    await act(async () => (answer(null), await settle()));
    expect(tempo.disabled).toBe(false);
    hub.applySnapshot(snapshot({}, {}, { master_rate: 0.9, master_pitch: -2 }));
    expect([hub.rate.value, hub.pitch.value]).toEqual([0.9, -2]);

    fake.fail("dj_set_master_transform", "Tempo and pitch must be finite");
    await act(async () => {
      await hub.resetMaster();
    });
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Tempo and pitch must be finite");
  });

  it("offers the headphone routes only while the cue output is active", async () => {
    const audio = fakeHubAudio();
    const hub = createHub(
      createFxRack(async () => null),
      () => audio,
    );
    hub.tab.value = "master";
    hub.open();
    await act(() => render(<MasterHubView hub={hub} fx={createFxRack(async () => null)} />, root));
    const options = () =>
      Array.from(root.querySelectorAll('[aria-label="drums output"] option')).map((o) => [
        (o as HTMLOptionElement).value,
        (o as HTMLOptionElement).disabled,
      ]);
    expect(options()).toEqual([
      ["main", false],
      ["cue", true],
      ["both", true],
      ["mute", false],
    ]);
    await act(
      () =>
        void (djSnapshot.value = snapshot(
          {},
          {},
          { cue: { configured: true, active: true, error: null, deck_enabled: [false, false], blend: 0 } },
        )),
    );
    expect(options().every(([, disabled]) => !disabled)).toBe(true);
    const select = root.querySelector('[aria-label="looper output"]') as HTMLSelectElement;
    await act(() => {
      select.value = "both";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(audio.calls).toEqual([["route", "looper", "both"]]);
    expect(select.value).toBe("both");
    hub.dispose();
  });

  it("tells the operator on every tab while the page's audio cannot reach the engine", async () => {
    const problem = signal<string | null>(null);
    const hub = createHub(
      createFxRack(async () => null),
      () => ({ ...fakeHubAudio(), problem }),
    );
    await act(() => render(<MasterHubView hub={hub} fx={createFxRack(async () => null)} />, root));
    expect(root.querySelector('[role="alert"]')).toBeNull();
    const text =
      "Lullmix audio bridge unavailable; web audio stays on the default device: the audio worklet did not load within 5 s";
    await act(() => void (problem.value = text));
    for (const tab of ["soundboard", "drums", "master"] as const) {
      await act(() => void (hub.tab.value = tab));
      expect(root.querySelector('[role="alert"]')!.textContent).toBe(text);
    }
    await act(() => void (problem.value = null));
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });
});

describe("the rack's knob", () => {
  it("turns its dial over 270°, drags 90 px over the range and steps by the range's width", () => {
    expect([knobDegrees(0, 0, 100), knobDegrees(50, 0, 100), knobDegrees(100, -100, 100)]).toEqual([-135, 0, 135]);
    expect([
      knobFromDrag(30, 100, 55, 0, 100),
      knobFromDrag(30, 100, 0, 0, 100),
      knobFromDrag(0, 100, 145, -100, 100),
    ]).toEqual([80, 100, -100]);
    expect([
      knobFromKey(30, "ArrowUp", 0, 100),
      knobFromKey(30, "ArrowLeft", 0, 30),
      knobFromKey(3, "ArrowRight", 0, 10),
      knobFromKey(3, "Home", -5, 5),
      knobFromKey(3, "End", 0, 10),
      knobFromKey(3, "x", 0, 10),
    ]).toEqual([35, 29, 3.5, -5, 10, null]);
  });
});
