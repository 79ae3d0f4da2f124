// The DJ page in Debian's chromium against the real headless program on the null audio device,
// with generated click tracks in a break-music folder: loading from the library dock, playing
// deck A and watching it move, the crossfader reaching the engine, a tone from the page's own
// audio graph reaching the engine's master meter, and screenshots.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, launchBrowser, skipOnboarding, startCore } from "./harness";

let core: Core;
let browser: Browser;
let page: Page;
let breaks: string;
const pageErrors: string[] = [];
const consoleErrors: string[] = [];

interface Snap {
  decks: { state: string; position_secs: number; track: { title: string } | null }[];
  crossfader: number;
  master_vu: { peak_l: number; peak_r: number };
}
const snapshot = async () => (await core.invoke("dj_get_snapshot")).ok as Snap | null;

// A click on every beat at `bpm` for `secs` seconds.
function clickTrack(path: string, bpm: number, secs: number): void {
  const beat = 60 / bpm;
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", `aevalsrc=0.7*sin(2*PI*1200*t)*lt(mod(t\\,${beat})\\,0.015)|0.7*sin(2*PI*1200*t)*lt(mod(t\\,${beat})\\,0.015):s=44100:d=${secs}`, "-y", path]);
}

beforeAll(async () => {
  core = await startCore();
  breaks = join(core.dataDir, "breaks");
  mkdirSync(breaks, { recursive: true });
  clickTrack(join(breaks, "Metro Gnome - Click One Twenty.wav"), 120, 40);
  clickTrack(join(breaks, "Tick Tock Crew - Steady Hundred Twenty Six.wav"), 126, 40);
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await skipOnboarding(context);
  await context.addInitScript((folder: string) => {
    if (localStorage.getItem("setting_break_track_library_path") === null) localStorage.setItem("setting_break_track_library_path", folder);
  }, breaks);
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.on("console", (m) => void (m.type() === "error" && consoleErrors.push(m.text())));
  await page.goto(core.url);
  await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
  await page.getByRole("tab", { name: "Lullmix" }).click();
  await page.getByTestId("dj-page").waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

const dock = () => page.getByRole("region", { name: "Break-music library" });
const deck = (letter: string) => page.getByRole("region", { name: `Deck ${letter}` });

describe("the DJ page in a browser", () => {
  it("lists the break folder in the dock and loads a track on each deck from it", async () => {
    await expect.poll(() => dock().locator(".dj-dock-tools").textContent(), { timeout: 30_000 }).toContain("2 tracks");
    const rows = dock().locator(".dj-track-row");
    await expect.poll(() => rows.nth(0).textContent()).toContain("Click One Twenty");
    await rows.nth(0).getByRole("button", { name: "→A" }).click();
    await rows.nth(1).getByRole("button", { name: "→B" }).click();
    await expect.poll(() => deck("A").locator(".dj-title").textContent(), { timeout: 30_000 }).toBe("Click One Twenty");
    await expect.poll(() => deck("B").locator(".dj-title").textContent(), { timeout: 30_000 }).toBe("Steady Hundred Twenty Six");
    await expect.poll(() => deck("A").locator(".dj-artist").textContent()).toBe("Metro Gnome");
    await expect.poll(() => page.getByTestId("state-A").textContent()).not.toBe("empty");
    const snap = await snapshot();
    expect(snap?.decks.map((d) => d.track?.title)).toEqual(["Click One Twenty", "Steady Hundred Twenty Six"]);
    // The engine's own time for the file, as the deck's remaining time shows it.
    await expect.poll(() => deck("A").locator(".dj-remaining").textContent()).toBe("-0:40");
  });

  it("queues both tracks in the Lullmix playlist from the dock and reorders them", async () => {
    const rows = dock().locator(".dj-track-row");
    await rows.nth(0).getByRole("button", { name: "+ End" }).click();
    await expect.poll(() => dock().getByRole("status").textContent()).toBe('Added "Click One Twenty" to the end of the Lullmix playlist.');
    await rows.nth(1).getByRole("button", { name: "⤒ Next" }).click();
    const playlist = page.getByRole("list", { name: "Lullmix playlist" });
    const titles = () => playlist.locator(".dj-row-title").allTextContents();
    await expect.poll(titles, { timeout: 10_000 }).toEqual(["Steady Hundred Twenty Six", "Click One Twenty"]);
    await playlist.locator(".dj-row").nth(1).getByTitle("Move up").click();
    await expect.poll(titles, { timeout: 10_000 }).toEqual(["Click One Twenty", "Steady Hundred Twenty Six"]);
    expect(await page.locator(".dj-pl-title").textContent()).toBe("LULLMIX PLAYLIST (2)");
  });

  it("browses the folder in the explorer pane and searches in the search pane", async () => {
    mkdirSync(join(breaks, "Funk"), { recursive: true });
    await page.getByRole("tab", { name: "Explorer" }).click();
    await expect.poll(() => dock().locator(".dj-dock-tools span").first().textContent(), { timeout: 10_000 }).toBe("1 folders · 2 tracks");
    await dock().getByText("📁 Funk").click();
    await expect.poll(() => dock().locator(".dj-crumbs").textContent(), { timeout: 10_000 }).toContain("Library / Funk");
    await expect.poll(() => dock().locator(".dj-empty").textContent()).toBe("This folder is empty.");
    await dock().getByRole("button", { name: "↑ Up" }).click();
    await expect.poll(() => dock().locator(".dj-track-row").count(), { timeout: 10_000 }).toBe(2);
    await page.getByRole("tab", { name: "Search" }).click();
    await dock().getByRole("searchbox", { name: "Search break music" }).fill("steady");
    await expect.poll(() => dock().locator(".dj-track-row .dj-row-title").allTextContents(), { timeout: 10_000 }).toEqual(["Steady Hundred Twenty Six"]);
    await dock().getByRole("searchbox", { name: "Search break music" }).fill("");
    await expect.poll(() => dock().locator(".dj-track-row").count(), { timeout: 10_000 }).toBe(2);
  });

  it("plays deck A and follows its position from the engine's snapshots", async () => {
    await page.getByRole("button", { name: "Play deck A" }).click();
    await expect.poll(() => page.getByTestId("state-A").textContent(), { timeout: 10_000 }).toBe("playing");
    await expect.poll(() => page.getByTestId("elapsed-A").textContent(), { timeout: 15_000 }).not.toBe("0:00");
    const seen = await page.getByTestId("elapsed-A").textContent();
    await expect.poll(() => page.getByTestId("elapsed-A").textContent(), { timeout: 15_000 }).not.toBe(seen);
    await expect.poll(() => deck("A").locator(".dj-badge").getAttribute("class")).toContain("lit");
    await expect.poll(async () => (await snapshot())?.decks[0].position_secs ?? 0, { timeout: 10_000 }).toBeGreaterThan(1);
    expect(await page.getByRole("button", { name: "Pause deck A" }).count()).toBe(1);
    expect(await page.getByTestId("state-B").textContent()).not.toBe("playing");
  });

  it("sends a crossfader move to the engine and keeps the slider where the host left it", async () => {
    const fader = page.getByRole("slider", { name: "Crossfader" });
    await fader.evaluate((el: HTMLInputElement) => {
      el.value = "0.8";
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await expect.poll(async () => (await snapshot())?.crossfader ?? 0, { timeout: 10_000 }).toBeCloseTo(0.8, 3);
    // Well past the hold-off, snapshots keep arriving and the slider stays with the engine's value.
    const before = await page.evaluate(() => performance.now());
    await page.waitForFunction((t0) => performance.now() - t0 > 1200, before);
    expect(Number(await fader.inputValue())).toBeCloseTo(0.8, 3);
    await fader.dblclick();
    await expect.poll(async () => (await snapshot())?.crossfader ?? 0, { timeout: 10_000 }).toBeCloseTo(0.5, 3);
  });

  it("looks right: screenshots with both decks loaded", async () => {
    const dir = ensureScreenshotDir();
    await page.screenshot({ path: join(dir, "dj-page-1280x800.png") });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.waitForFunction(() => document.querySelector('[data-testid="dj-page"]')!.clientWidth > 1800);
    await page.screenshot({ path: join(dir, "dj-page-1920x1080.png") });
    // Nothing of the decks or the mixer is cut off sideways.
    const overflow = await page.evaluate(() =>
      Array.from(document.querySelectorAll(".dj-deck, .dj-mixer")).map((el) => el.scrollWidth - el.clientWidth),
    );
    expect(overflow.every((x) => x <= 1)).toBe(true);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("streams a test tone from the page's audio bridge into the engine's master", async () => {
    if ((await page.getByTestId("state-A").textContent()) === "playing") {
      await page.getByRole("button", { name: "Pause deck A" }).click();
      await expect.poll(() => page.getByTestId("state-A").textContent(), { timeout: 10_000 }).toBe("paused");
    }
    // With both decks quiet, the master meter settles before the tone starts.
    await expect.poll(async () => (await snapshot())?.master_vu.peak_l ?? 1, { timeout: 15_000 }).toBeLessThan(0.01);
    // The page's bridge streams 1024-frame chunks of a 440 Hz tone at the audio context's rate,
    // as its worklet hands them over. (This headless chromium never finishes loading an audio
    // worklet module, so the chunks are made here; the worklet itself is unit-tested.)
    const streaming = page.evaluate(async () => {
      const bridge = (window as unknown as { orvellaAudioBridge: () => { getContext(): AudioContext; pusher: { chunk(r: string, b: ArrayBuffer, p: number): boolean; probe(): Promise<void>; accepted(): boolean } } }).orvellaAudioBridge();
      const rate = bridge.getContext().sampleRate;
      await bridge.pusher.probe();
      let sent = 0;
      let phase = 0;
      const started = performance.now();
      for (let n = 0; performance.now() - started < 6000; n++) {
        const buf = new Float32Array(2048);
        for (let i = 0; i < 1024; i++, phase++) buf[2 * i] = buf[2 * i + 1] = 0.5 * Math.sin((2 * Math.PI * 440 * phase) / rate);
        if (bridge.pusher.chunk("main", buf.buffer, 0.5)) sent++;
        const due = started + ((n + 1) * 1024 * 1000) / rate;
        await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now())));
      }
      return { sent, accepted: bridge.pusher.accepted() };
    });
    // The engine's master meter moves while the tone streams.
    await expect.poll(async () => (await snapshot())?.master_vu.peak_l ?? 0, { timeout: 20_000, interval: 100 }).toBeGreaterThan(0.05);
    const sent = await streaming;
    expect(sent.accepted).toBe(true);
    expect(sent.sent).toBeGreaterThan(20);
    expect(pageErrors).toEqual([]);
  });
});
