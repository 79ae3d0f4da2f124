// The master hub in Debian's chromium, in a window on a virtual display, against the real
// headless program on the null audio device: a sound pad pressed with the mouse and one fired
// from the keyboard reach the engine's master meter through the page's own audio worklet, a drum
// pattern synced to a deck lights its steps on the audio clock, a bar of the microphone looped
// into the engine, a page whose worklet does not
// load says so in the hub, and screenshots of the sound deck, the drum sequencer, the master panel
// and the effects rack.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  type Core,
  type Display,
  ensureScreenshotDir,
  launchBrowser,
  releaseWorklets,
  skipOnboarding,
  startCore,
  startXvfb,
} from "./harness";
import { clickTrack } from "./media";

let core: Core;
let display: Display;
let browser: Browser;
let page: Page;
let clickFile: string;
const pageErrors: string[] = [];
// The page's pushes into the engine: route and body size of each.
const pushes: { route: string; bytes: number }[] = [];

interface Snap {
  decks: { state: string; rate: number; track: { bpm: number | null } | null }[];
  master_vu: { peak_l: number; peak_r: number };
}
const snapshot = async () => (await core.invoke("dj_get_snapshot")).ok as Snap | null;
const masterPeak = async () => (await snapshot())?.master_vu.peak_l ?? 0;

async function openDjPage(prepare: (p: Page) => Promise<void>): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  await skipOnboarding(context);
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await prepare(p);
  await p.goto(core.url);
  await p.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
  await p.getByRole("tab", { name: "Lullmix" }).click();
  await p.getByTestId("dj-page").waitFor({ timeout: 20_000 });
  return p;
}

beforeAll(async () => {
  core = await startCore();
  const music = join(core.dataDir, "music");
  mkdirSync(music, { recursive: true });
  clickFile = join(music, "Metro Gnome - Click One Twenty.wav");
  clickTrack(clickFile, 120, 40);
  display = await startXvfb();
  // The microphone is chromium's own test source (a beep every second), allowed without asking.
  browser = await launchBrowser(
    [
      "--autoplay-policy=no-user-gesture-required",
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
    ],
    display,
  );
  page = await openDjPage(async (p) => {
    await releaseWorklets(p);
    p.on("request", (r) => {
      if (r.url().includes("/invoke/dj_aux_push"))
        pushes.push({ route: r.headers()["x-aux-route"], bytes: r.postDataBuffer()?.length ?? 0 });
    });
  });
});

afterAll(async () => {
  await browser?.close();
  display?.stop();
  await core?.stop();
});

const hub = () => page.getByRole("region", { name: "Master hub" });
const pad = (id: string) => hub().locator(`[data-pad="${id}"]`);

describe("the master hub in a browser", () => {
  it("plays a pad pressed with the mouse and one fired from the keyboard into the engine's master", async () => {
    await expect
      .poll(() => hub().getByRole("tab", { name: "🎛️ SOUNDBOARD" }).getAttribute("aria-selected"), { timeout: 10_000 })
      .toBe("true");
    await expect.poll(masterPeak, { timeout: 20_000 }).toBeLessThan(0.01);
    await page.evaluate(() => {
      const fired: string[] = [];
      (window as unknown as { fired: string[] }).fired = fired;
      window.addEventListener("soundboard-fx-triggered", (e) =>
        fired.push((e as CustomEvent<{ padId: string }>).detail.padId),
      );
    });
    const fired = () => page.evaluate(() => (window as unknown as { fired: string[] }).fired);
    await pad("airhorn").click();
    await expect.poll(fired, { timeout: 20_000 }).toEqual(["airhorn"]);
    await expect.poll(masterPeak, { timeout: 20_000, interval: 100 }).toBeGreaterThan(0.05);
    expect(await hub().locator(".sfx-status").textContent()).toBe("");
    // The worklet's chunks carried it: 1024 stereo frames of 32-bit floats on the main route, and
    // the bridge is taken (the page's own output is muted).
    expect(pushes.filter((p) => p.route === "main" && p.bytes === 8192).length).toBeGreaterThan(0);
    expect(
      await page.evaluate(() =>
        (window as unknown as { orvellaAudioBridge: () => { bridgeLatency(): number } })
          .orvellaAudioBridge()
          .bridgeLatency(),
      ),
    ).toBeGreaterThan(0);
    expect(await hub().getByRole("alert").count()).toBe(0);

    // Once the horn has died away, the "5" key fires the siren.
    await expect.poll(masterPeak, { timeout: 30_000, interval: 200 }).toBeLessThan(0.01);
    await page.locator("body").focus();
    await page.keyboard.press("5");
    await expect.poll(fired, { timeout: 20_000 }).toEqual(["airhorn", "siren"]);
    await expect.poll(masterPeak, { timeout: 20_000, interval: 100 }).toBeGreaterThan(0.05);
    expect(await hub().locator(".sfx-status").textContent()).toBe("");
    expect(pageErrors).toEqual([]);
  });

  it("syncs the drum pattern to deck A's tempo and lights each step on the audio clock", async () => {
    expect((await core.invoke("dj_load_track", { deck: 0, filepath: clickFile })).error).toBeUndefined();
    await expect
      .poll(async () => (await snapshot())?.decks[0].track?.bpm ?? 0, { timeout: 60_000 })
      .toBeCloseTo(120, 0);
    await hub().getByRole("tab", { name: "🥁 DRUM SEQUENCER" }).click();
    const drums = page.getByRole("region", { name: "Drum sequencer" });
    // The page learns the deck's tempo from the engine's next snapshot: sync until it has.
    await expect
      .poll(
        async () => {
          await drums.getByRole("button", { name: "SYNC A" }).click();
          return drums.getByLabel("BPM").inputValue();
        },
        { timeout: 20_000, interval: 250 },
      )
      .toBe("120");

    // Each lamp change with the audio clock at that moment, until 25 have been seen.
    const watching = page.evaluate(async () => {
      const bridge = (
        window as unknown as { orvellaAudioBridge: () => { getContext(): AudioContext; bridgeLatency(): number } }
      ).orvellaAudioBridge();
      const ctx = bridge.getContext();
      const seen: [number, number][] = [];
      const observer = new MutationObserver(() => {
        const lit = document.querySelector(".drum-lamp.lit") as HTMLElement | null;
        if (lit && Number(lit.dataset.lamp) !== seen.at(-1)?.[0])
          seen.push([Number(lit.dataset.lamp), ctx.currentTime]);
      });
      observer.observe(document.querySelector(".drum-lamps")!, {
        subtree: true,
        attributes: true,
        attributeFilter: ["class"],
      });
      const deadline = performance.now() + 30_000;
      while (seen.length < 25 && performance.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      observer.disconnect();
      return { seen, latency: bridge.bridgeLatency() };
    });
    await drums.getByRole("button", { name: "▶ START" }).click();
    // The first lamp lights the moment the machine starts, before its step is heard; from the
    // second on each one is booked on the audio clock.
    const { seen: all, latency } = await watching;
    const seen = all.slice(1);
    await expect.poll(masterPeak, { timeout: 20_000, interval: 100 }).toBeGreaterThan(0.05);
    await drums.getByRole("button", { name: "⏹ STOP" }).click();

    expect(latency).toBeCloseTo(1024 / 44100 + 2048 / 44100, 3);
    expect(seen.length).toBeGreaterThanOrEqual(24);
    // The lamps move forward step by step, wrapping after 16 (a loaded machine may draw two
    // steps in one go, so a lamp can be skipped on screen); `ks` counts the steps from the first.
    const ks = [0];
    for (let i = 1; i < seen.length; i++) {
      const d = (seen[i][0] - seen[i - 1][0] + 16) % 16;
      expect(d).toBeGreaterThanOrEqual(1);
      expect(d).toBeLessThanOrEqual(3);
      ks.push(ks[i - 1] + d);
    }
    // A sixteenth at 120 BPM is 0.125 s, and every lamp is booked for its step's audio time plus
    // the bridge latency. Against the pattern's median phase, the lamps land within that latency;
    // on a loaded machine some come late when the page's timers run behind, so two in three
    // must (lamps paced by anything but the audio clock drift out of the window altogether).
    const step = 0.125;
    const phases = seen.map(([, t], i) => t - ks[i] * step);
    const median = [...phases].sort((a, b) => a - b)[Math.floor(phases.length / 2)];
    const onTime = phases.filter((p) => Math.abs(p - median) <= latency).length;
    expect(onTime / phases.length).toBeGreaterThanOrEqual(2 / 3);
    expect(pageErrors).toEqual([]);
  });

  it("loops a bar of the microphone into the engine's master", async () => {
    await hub().getByRole("tab", { name: "🥁 DRUM SEQUENCER" }).click();
    const looper = page.getByRole("region", { name: "Looper" });
    await expect.poll(masterPeak, { timeout: 30_000, interval: 200 }).toBeLessThan(0.01);
    await looper.getByRole("combobox", { name: "Recording length" }).selectOption("1");
    await looper.getByRole("button", { name: "● REC MIC" }).click();
    await expect.poll(() => looper.getByRole("status").textContent(), { timeout: 10_000 }).toBe("Recording 1 bar…");
    await expect.poll(() => looper.getByRole("status").textContent(), { timeout: 20_000 }).toBe("Loop captured.");
    await expect.poll(() => looper.locator(".drum-layer-name").allTextContents()).toEqual(["Mic 1 bar"]);
    await expect.poll(masterPeak, { timeout: 20_000, interval: 100 }).toBeGreaterThan(0.01);
    await looper.getByRole("button", { name: "✕" }).click();
    await expect.poll(masterPeak, { timeout: 30_000, interval: 200 }).toBeLessThan(0.01);
    expect(pageErrors).toEqual([]);
  });

  it("says in the hub that the page's audio stays on the default device when its worklet does not load", async () => {
    const own: string[] = [];
    // Left to itself, the test browser holds the page's worklets back for ever: the worklet the
    // bridge asks for never loads, as happens in a web view that does not run it.
    const other = await openDjPage(async (p) => {
      p.on("request", (r) => void (r.url().includes("/invoke/dj_aux_push") && own.push(r.url())));
    });
    const otherHub = other.getByRole("region", { name: "Master hub" });
    await otherHub.locator('[data-pad="rimshot"]').click();
    await expect
      .poll(() => otherHub.locator(".hub-bridge").textContent(), { timeout: 20_000 })
      .toBe(
        "Lullmix audio bridge unavailable; web audio stays on the default device: the audio worklet did not load within 5 s",
      );
    expect(await otherHub.locator(".hub-bridge").getAttribute("role")).toBe("alert");
    // The pad played on the page's own output: nothing was streamed, the master stayed quiet.
    expect(await otherHub.locator(".sfx-status").textContent()).toBe("");
    const peaks: number[] = [];
    for (let i = 0; i < 10; i++) {
      peaks.push(await masterPeak());
      await new Promise((r) => setTimeout(r, 200));
    }
    expect(Math.max(...peaks)).toBeLessThan(0.01);
    expect(own).toEqual([]);
    await otherHub.scrollIntoViewIfNeeded();
    await otherHub.screenshot({ path: join(ensureScreenshotDir(), "hub-bridge-unavailable.png") });
    await other.context().close();
  });

  it("looks right: the sound deck, the drum sequencer, the master panel and the effects rack", async () => {
    const dir = ensureScreenshotDir();
    const shot = async (tab: string, file: string) => {
      await hub().getByRole("tab", { name: tab }).click();
      await hub().scrollIntoViewIfNeeded();
      await hub().screenshot({ path: join(dir, file) });
    };
    await shot("🎛️ SOUNDBOARD", "hub-soundboard.png");
    await hub().getByRole("button", { name: "✎ EDIT PADS" }).click();
    await expect.poll(() => hub().locator(".sfx-hint").count()).toBe(1);
    await shot("🎛️ SOUNDBOARD", "hub-soundboard-edit.png");
    await hub().getByRole("button", { name: "✓ DONE" }).click();
    await hub().getByRole("tab", { name: "🥁 DRUM SEQUENCER" }).click();
    await hub().getByRole("combobox", { name: "Preset" }).selectOption("Trap Bounce");
    await shot("🥁 DRUM SEQUENCER", "hub-drums.png");
    await shot("MASTER & ROUTING", "hub-master.png");
    await shot("✨ PRO FX RACK", "hub-fx.png");
    await hub().getByRole("button", { name: "⚡ RESET DECK A RATE 1.0× · EQ 0 dB · FX OFF" }).click();
    await expect
      .poll(() => hub().locator(".hub-notice").textContent(), { timeout: 10_000 })
      .toBe("✓ DECK A RESET: rate 1.00×, keylock off, EQ 0 dB, kills off, FX off (fader untouched)");
    await page.screenshot({ path: join(dir, "dj-page-hub.png"), fullPage: true });
    // Nothing in the hub spills out of it sideways.
    const overflow = await hub().evaluate((el) => el.scrollWidth - el.clientWidth);
    expect(overflow).toBeLessThanOrEqual(1);
  });
});
