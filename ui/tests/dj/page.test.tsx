// The DJ page as a whole: what opening and closing ask of the core, the engine banner, and the
// mixer's headphone controls that exist only with a cue output.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { DjPageView } from "../../src/dj/DjPage";
import { createDjPage } from "../../src/dj/page";
import { automixState, djError, resetDjStores } from "../../src/dj/stores";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { fakeAudioContext } from "./fakeAudio";
import { automix, playing, snapshot, track } from "./fixtures";
import { mountRoot } from "../support/mountRoot";

let fake: FakeBridge;
let root: HTMLElement;

function quietCore(f: FakeBridge): FakeBridge {
  for (const cmd of [
    "dj_start",
    "dj_release_if_idle",
    "dj_load_track",
    "dj_seek",
    "dj_set_rate",
    "dj_set_keylock",
    "set_app_setting",
  ])
    f.on(cmd, null);
  return f
    .on("dj_get_snapshot", null)
    .on("dj_get_restored_deck_paths", [null, null])
    .on("automix_can_undo", false)
    .on("dj_get_deck_playlist", [])
    .on("dj_get_waveform", { filepath: "", pending: true, peaks: [], rms: [], duration_secs: 0 })
    .on("dj_get_cues", []);
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = quietCore(installFakeBridge());
  setPreferenceStore(memoryStorage());
  resetDjStores();
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});
mountRoot((el) => (root = el));

async function mount() {
  await act(() => render(<DjPageView />, root));
  await act(() => settle(50));
}

describe("the page's lifecycle", () => {
  it("silences its own sounds on closing: the sequencer stops and every loop layer ends", async () => {
    const ctx = fakeAudioContext();
    vi.stubGlobal("AudioContext", function () {
      return ctx;
    });
    fake.on("dj_read_audio_file", [1, 2, 3]).on("dj_set_fx", null);
    fake.openDialog = (async () => "/loops/beat.wav") as unknown as typeof fake.openDialog;
    const page = createDjPage();
    await page.open();
    page.drums.start();
    await page.looper.loadFile();
    const loop = ctx.nodes.find((n) => n.kind === "source" && n.loop === true)!;
    expect([page.drums.running.value, loop.started.length, loop.stopped.length]).toEqual([true, 1, 0]);
    await page.close();
    expect([page.drums.running.value, loop.stopped.length, page.looper.layers.value[0].playing]).toEqual([
      false,
      1,
      false,
    ]);
    vi.unstubAllGlobals();
  });

  it("starts the engine, takes the first snapshot and puts the restored tracks back on their decks", async () => {
    fake.on("dj_get_restored_deck_paths", [null, "/m/b.mp3"]).on("dj_get_snapshot", snapshot({}, playing("/m/b.mp3")));
    const page = createDjPage();
    await page.open();
    expect(
      fake
        .names()
        .filter(
          (n) =>
            n.startsWith("dj_") && !["dj_get_deck_playlist", "dj_get_cues", "dj_get_waveform", "dj_set_fx"].includes(n),
        ),
    ).toEqual(["dj_start", "dj_get_snapshot", "dj_get_restored_deck_paths", "dj_load_track"]);
    expect(fake.argsOf("dj_load_track")).toEqual([{ deck: 1, filepath: "/m/b.mp3" }]);
    expect(fake.listenerCount("dj-state")).toBe(1);
    await page.close();
    expect(fake.names().at(-1)).toBe("dj_release_if_idle");
    expect(fake.listenerCount("dj-state")).toBe(0);
    expect(fake.listenerCount("deck-playlist-updated")).toBe(0);
  });

  describe("a glance away while the decks are cued", () => {
    const cued = () =>
      snapshot(
        { state: "stopped", track: track("/m/a.mp3"), position_secs: 42.5, rate: 1.04, keylock: true },
        { state: "paused", track: track("/m/b.mp3"), position_secs: 10 },
      );
    const deckCalls = () =>
      fake.calls
        .filter((c) => ["dj_load_track", "dj_seek", "dj_set_rate", "dj_set_keylock", "dj_play"].includes(c.cmd))
        .map((c) => [c.cmd, c.args]);

    async function leave(released: boolean, engine: ReturnType<typeof snapshot> | null = cued()) {
      const page = createDjPage();
      await page.open();
      fake.fire("dj-state", cued());
      fake.on("dj_get_snapshot", engine);
      fake.on("dj_release_if_idle", released);
      await page.close();
      fake.calls = [];
    }

    it("loads what the decks held again, where it stood and silent, after leaving let the engine go", async () => {
      await leave(true);
      // The engine the page starts again has empty decks.
      fake.on("dj_get_snapshot", snapshot());
      const back = createDjPage();
      await back.open();
      expect(deckCalls()).toEqual([
        ["dj_load_track", { deck: 0, filepath: "/m/a.mp3" }],
        ["dj_seek", { deck: 0, positionSecs: 42.5 }],
        ["dj_set_rate", { deck: 0, rate: 1.04 }],
        ["dj_set_keylock", { deck: 0, on: true }],
        ["dj_load_track", { deck: 1, filepath: "/m/b.mp3" }],
        ["dj_seek", { deck: 1, positionSecs: 10 }],
      ]);
      await back.close();
      // Handed over once: the next visit has nothing more to load.
      fake.calls = [];
      fake.on("dj_release_if_idle", false);
      const again = createDjPage();
      await again.open();
      expect(deckCalls()).toEqual([]);
      await again.close();
    });

    it("keeps where the engine says the decks stood when the page's last state is older", async () => {
      // The seek reached the engine, but no state event has shown it to the page yet.
      const sought = snapshot(
        { state: "stopped", track: track("/m/a.mp3"), position_secs: 12, rate: 1, keylock: false },
        { state: "empty" },
      );
      await leave(true, sought);
      fake.on("dj_get_snapshot", snapshot());
      const back = createDjPage();
      await back.open();
      expect(deckCalls()).toEqual([
        ["dj_load_track", { deck: 0, filepath: "/m/a.mp3" }],
        ["dj_seek", { deck: 0, positionSecs: 12 }],
      ]);
      await back.close();
      // Without an answer from the engine, the page's last state is what it has.
      await leave(true, null);
      fake.on("dj_get_snapshot", snapshot());
      const again = createDjPage();
      await again.open();
      expect(deckCalls().filter(([cmd]) => cmd === "dj_seek")).toEqual([
        ["dj_seek", { deck: 0, positionSecs: 42.5 }],
        ["dj_seek", { deck: 1, positionSecs: 10 }],
      ]);
      await again.close();
    });

    it("loads nothing when the engine kept its decks, and never over a deck loaded meanwhile", async () => {
      await leave(false);
      fake.on("dj_get_snapshot", cued());
      const kept = createDjPage();
      await kept.open();
      expect(deckCalls()).toEqual([]);
      await kept.close();

      await leave(true);
      fake.on("dj_get_snapshot", snapshot(playing("/m/automix.mp3")));
      const back = createDjPage();
      await back.open();
      expect(deckCalls()).toEqual([
        ["dj_load_track", { deck: 1, filepath: "/m/b.mp3" }],
        ["dj_seek", { deck: 1, positionSecs: 10 }],
      ]);
      await back.close();
    });

    it("keeps the decks for the next visit while the engine cannot start", async () => {
      await leave(true);
      fake.fail("dj_start", "device busy");
      const failed = createDjPage();
      await failed.open();
      expect(deckCalls()).toEqual([]);
      fake.on("dj_release_if_idle", true);
      await failed.close();
      fake.calls = [];
      fake.on("dj_start", null).on("dj_get_snapshot", snapshot());
      const back = createDjPage();
      await back.open();
      expect(deckCalls().map(([cmd]) => cmd)).toEqual([
        "dj_load_track",
        "dj_seek",
        "dj_set_rate",
        "dj_set_keylock",
        "dj_load_track",
        "dj_seek",
      ]);
      await back.close();
    });
  });

  it("names the device setting when the engine cannot start, and a failed load on the page status", async () => {
    fake
      .fail("dj_start", "no output device")
      .fail("dj_load_track", "decode failed")
      .on("dj_get_restored_deck_paths", ["/m/a.mp3", null]);
    const page = createDjPage();
    await page.open();
    expect(djError.value).toBe(
      "Could not start the audio engine: no output device. Check the Lullmix output device in Settings.",
    );
    expect(page.status.text.value).toBe("Failed to load track onto Deck A: decode failed");
    await page.loadTrack(1, "/m/x.mp3");
    expect(page.decks[1].status.text.value).toBe("Failed to load onto Deck B: decode failed");
    await page.close();
  });
});

describe("the page's views", () => {
  it("shows the engine banner until it is dismissed", async () => {
    fake.fail("dj_start", "device busy");
    await mount();
    const banner = root.querySelector('[role="alert"]')!;
    expect(banner.textContent).toContain("⚠️ DJ engine: Could not start the audio engine: device busy.");
    await act(async () => (root.querySelector('[aria-label="Dismiss engine error"]') as HTMLButtonElement).click());
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it("offers pre-listen and the headphone blend only with a cue output", async () => {
    await mount();
    await act(async () => fake.fire("dj-state", snapshot(playing("/m/a.mp3"))));
    expect(root.textContent).not.toContain("🎧 CUE");
    expect(root.querySelector('[aria-label="Cue/master headphone blend"]')).toBeNull();
    await act(async () =>
      fake.fire(
        "dj-state",
        snapshot(
          playing("/m/a.mp3"),
          {},
          { cue: { configured: true, active: false, error: "unplugged", deck_enabled: [false, false], blend: 0.5 } },
        ),
      ),
    );
    const pfl = Array.from(root.querySelectorAll("button")).filter((b) => b.textContent === "🎧 CUE");
    expect(pfl.map((b) => b.title)).toEqual(["Cue device unavailable: unplugged", "Cue device unavailable: unplugged"]);
    expect(pfl[0].className).toContain("dim");
    expect(root.querySelector('[aria-label="Cue/master headphone blend"]')).not.toBeNull();
  });

  it("shows the engine's late blocks beside the limiter light once there are any", async () => {
    await mount();
    await act(async () => fake.fire("dj-state", snapshot(playing("/m/a.mp3"), {}, { overrun_blocks: 0 })));
    expect(root.querySelector(".dj-overruns")).toBeNull();
    await act(async () => fake.fire("dj-state", snapshot(playing("/m/a.mp3"), {}, { overrun_blocks: 3 })));
    expect(root.querySelector(".dj-overruns")!.textContent).toBe("3 late");
  });

  it("shows a loaded deck's tempo, time and an unsure BPM", async () => {
    await mount();
    await act(async () =>
      fake.fire(
        "dj-state",
        snapshot(
          playing("/m/a.mp3", {
            position_secs: 65.4,
            track: { ...playing("/m/a.mp3").track!, bpm: 100, bpm_confidence: 0.1, duration_secs: 200 },
          }),
        ),
      ),
    );
    expect(root.querySelector('[data-testid="bpm-A"]')!.textContent).toBe("100.0?");
    expect(root.querySelector('[data-testid="elapsed-A"]')!.textContent).toBe("1:05");
    expect(root.textContent).toContain("-2:14");
    expect(root.querySelector('[aria-label="Pause deck A"]')).not.toBeNull();
    expect(root.querySelector('[aria-label="Track overview — click to seek"]')!.textContent).toContain("analyzing…");
    expect(root.textContent).toContain("Send one from the browser: →B");
  });

  it("offers ▶ next only while automix runs and only on rows that are neither NOW nor NEXT", async () => {
    const rows = ["a", "b", "c"].map((n) => ({
      filepath: `/m/${n}.mp3`,
      artist: "Ay",
      title: `Song ${n}`,
      format: "MP3",
      bpm: 120,
      key_camelot: "8A",
    }));
    fake.on("dj_get_deck_playlist", rows);
    await mount();
    const nextButtons = () =>
      Array.from(root.querySelectorAll(".dj-row")).map(
        (r) => r.querySelector('[title="Play this track next"]') !== null,
      );
    expect(nextButtons()).toEqual([false, false, false]);
    await act(
      async () => void (automixState.value = automix({ current_filepath: "/m/a.mp3", next_filepath: "/m/b.mp3" })),
    );
    expect(nextButtons()).toEqual([false, false, true]);
    expect(Array.from(root.querySelectorAll(".dj-mark")).map((m) => m.textContent)).toEqual(["NOW", "NEXT"]);
    expect(root.querySelector(".dj-pl-title")!.textContent).toBe("LULLMIX PLAYLIST (3)");
  });
});
