// The DJ page in Debian's chromium against the real headless program on the null audio device,
// with generated click tracks in a break-music folder: loading from the library dock, the decks'
// waveforms and tempo once analysed, BPM and key reaching the playlist rows, both cued decks
// kept through a glance at another tab, playing deck A and watching it move, the crossfader
// reaching the engine, a channel fader moved by a finger, a tone from the page's own audio graph reaching the engine's master meter
// through its worklet, an automix set planned, started, skipped and stopped from the automix
// panel, Start's advice on an empty playlist, break music started after a karaoke turn paused
// both decks, and screenshots with the set running.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, openConsole, startCore } from "./harness";
import { clickTrack, videoSong } from "./media";

let core: Core;
let browser: Browser;
let page: Page;
let breaks: string;
let pageErrors: string[] = [];

interface Snap {
  decks: {
    state: string;
    position_secs: number;
    fader: number;
    track: { title: string; source_key: string } | null;
  }[];
  crossfader: number;
  master_vu: { peak_l: number; peak_r: number };
}
const snapshot = async () => (await core.invoke("dj_get_snapshot")).ok as Snap | null;

beforeAll(async () => {
  core = await startCore();
  breaks = join(core.dataDir, "breaks");
  mkdirSync(breaks, { recursive: true });
  clickTrack(join(breaks, "Metro Gnome - Click One Twenty.wav"), 120, 40);
  clickTrack(join(breaks, "Tick Tock Crew - Steady Hundred Twenty Six.wav"), 126, 40);
  ({ browser, page, pageErrors } = await openConsole(core, {
    browserArgs: ["--autoplay-policy=no-user-gesture-required"],
    prepare: (context) =>
      context.addInitScript((folder: string) => {
        if (localStorage.getItem("setting_break_track_library_path") === null)
          localStorage.setItem("setting_break_track_library_path", folder);
      }, breaks),
  }));
  await page.getByRole("tab", { name: "Lullmix" }).click();
  await page.getByTestId("dj-page").waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

const dock = () => page.getByRole("region", { name: "Break-music library" });
const deck = (letter: string) => page.getByRole("region", { name: `Deck ${letter}` });
const automix = () => page.getByRole("group", { name: "Automix" });
const playlist = () => page.getByRole("list", { name: "Lullmix playlist" });
const playlistTitles = () => playlist().locator(".dj-row-title").allTextContents();

// How many pixels of a deck's waveform canvas hold paint (the canvas is hidden until there is
// data to draw).
const paintedPixels = (letter: string, mode: "full" | "zoom") =>
  deck(letter)
    .locator(`.dj-wave-${mode} canvas`)
    .evaluate((c: HTMLCanvasElement) => {
      if (c.hidden || c.width < 2) return 0;
      const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
      return n;
    });

// Both decks show a drawn overview and zoomed waveform, not the "analyzing…" placeholder.
async function expectWaveformsDrawn(): Promise<void> {
  for (const L of ["A", "B"]) {
    await expect.poll(() => deck(L).locator(".dj-wave-empty").count(), { timeout: 60_000 }).toBe(0);
    await expect.poll(() => paintedPixels(L, "full"), { timeout: 10_000 }).toBeGreaterThan(100);
    await expect.poll(() => paintedPixels(L, "zoom"), { timeout: 10_000 }).toBeGreaterThan(100);
  }
}

describe("the DJ page in a browser", () => {
  it("lists the break folder in the dock and loads a track on each deck from it", async () => {
    await expect.poll(() => dock().locator(".dj-dock-tools").textContent(), { timeout: 30_000 }).toContain("2 tracks");
    const rows = dock().locator(".dj-track-row");
    await expect.poll(() => rows.nth(0).textContent()).toContain("Click One Twenty");
    await rows.nth(0).getByRole("button", { name: "→A" }).click();
    await rows.nth(1).getByRole("button", { name: "→B" }).click();
    await expect.poll(() => deck("A").locator(".dj-title").textContent(), { timeout: 30_000 }).toBe("Click One Twenty");
    await expect
      .poll(() => deck("B").locator(".dj-title").textContent(), { timeout: 30_000 })
      .toBe("Steady Hundred Twenty Six");
    await expect.poll(() => deck("A").locator(".dj-artist").textContent()).toBe("Metro Gnome");
    await expect.poll(() => page.getByTestId("state-A").textContent()).not.toBe("empty");
    const snap = await snapshot();
    expect(snap?.decks.map((d) => d.track?.title)).toEqual(["Click One Twenty", "Steady Hundred Twenty Six"]);
    // The engine's own time for the file, as the deck's remaining time shows it.
    await expect.poll(() => deck("A").locator(".dj-remaining").textContent()).toBe("-0:40");
  });

  it("says what to do when Start finds the Lullmix playlist empty", async () => {
    await automix().getByRole("button", { name: "▶ Start", exact: true }).click();
    await expect
      .poll(() => automix().getByRole("status").textContent(), { timeout: 10_000 })
      .toBe("No playable tracks in the playlist — add tracks from the library below (⤒ Next or + End).");
    await page.screenshot({ path: join(ensureScreenshotDir(), "dj-start-empty-playlist.png") });
  });

  it("draws each loaded deck's waveform and shows its tempo once the analysis is ready", async () => {
    await expectWaveformsDrawn();
    // The strip drawn is the core's own for the file.
    const path = (await snapshot())!.decks[0].track!.source_key;
    const view = (await core.invoke("dj_get_waveform", { filepath: path })).ok as {
      pending: boolean;
      peaks: number[];
      duration_secs: number;
    };
    expect(view.pending).toBe(false);
    expect(view.peaks.length).toBeGreaterThan(100);
    expect(view.duration_secs).toBeCloseTo(40, 0);
    // Generated clicks analyse to their tempo.
    const bpm = (L: string) =>
      page
        .getByTestId(`bpm-${L}`)
        .textContent()
        .then((t) => parseFloat(t ?? ""));
    await expect.poll(() => bpm("A"), { timeout: 30_000 }).toBeCloseTo(120, 0);
    await expect.poll(() => bpm("B"), { timeout: 30_000 }).toBeCloseTo(126, 0);
  });

  it("queues both tracks in the Lullmix playlist from the dock and reorders them", async () => {
    const rows = dock().locator(".dj-track-row");
    await rows.nth(0).getByRole("button", { name: "+ End" }).click();
    await expect
      .poll(() => dock().getByRole("status").textContent())
      .toBe('Added "Click One Twenty" to the end of the Lullmix playlist.');
    await rows.nth(1).getByRole("button", { name: "⤒ Next" }).click();
    await expect.poll(playlistTitles, { timeout: 10_000 }).toEqual(["Steady Hundred Twenty Six", "Click One Twenty"]);
    await playlist().locator(".dj-row").nth(1).getByTitle("Move up").click();
    await expect.poll(playlistTitles, { timeout: 10_000 }).toEqual(["Click One Twenty", "Steady Hundred Twenty Six"]);
    expect(await page.locator(".dj-pl-title").textContent()).toBe("LULLMIX PLAYLIST (2)");
    // The advice of the refused start goes once the playlist has tracks.
    expect(await automix().getByRole("status").count()).toBe(0);
  });

  it("browses the folder in the explorer pane and searches in the search pane", async () => {
    mkdirSync(join(breaks, "Funk"), { recursive: true });
    await page.getByRole("tab", { name: "Explorer" }).click();
    await expect
      .poll(() => dock().locator(".dj-dock-tools span").first().textContent(), { timeout: 10_000 })
      .toBe("1 folders · 2 tracks");
    await dock().getByText("📁 Funk").click();
    await expect
      .poll(() => dock().locator(".dj-crumbs").textContent(), { timeout: 10_000 })
      .toContain("Library / Funk");
    await expect.poll(() => dock().locator(".dj-empty").textContent()).toBe("This folder is empty.");
    await dock().getByRole("button", { name: "↑ Up" }).click();
    await expect.poll(() => dock().locator(".dj-track-row").count(), { timeout: 10_000 }).toBe(2);
    await page.getByRole("tab", { name: "Search" }).click();
    await dock().getByRole("searchbox", { name: "Search break music" }).fill("steady");
    await expect
      .poll(() => dock().locator(".dj-track-row .dj-row-title").allTextContents(), { timeout: 10_000 })
      .toEqual(["Steady Hundred Twenty Six"]);
    await dock().getByRole("searchbox", { name: "Search break music" }).fill("");
    await expect.poll(() => dock().locator(".dj-track-row").count(), { timeout: 10_000 }).toBe(2);
  });

  it("fills BPM and key into a new playlist row when its background analysis is ready", async () => {
    const file = join(breaks, "Funk", "Slow Poke - Hundred Even.wav");
    clickTrack(file, 100, 40);
    await page.getByRole("tab", { name: "Explorer" }).click();
    await dock().getByText("📁 Funk").click();
    await expect
      .poll(() => dock().locator(".dj-track-row .dj-row-title").allTextContents(), { timeout: 10_000 })
      .toEqual(["Hundred Even"]);
    await dock().locator(".dj-track-row").getByRole("button", { name: "+ End" }).click();
    await expect
      .poll(playlistTitles, { timeout: 10_000 })
      .toEqual(["Click One Twenty", "Steady Hundred Twenty Six", "Hundred Even"]);
    const row = playlist().locator(".dj-row").nth(2);
    // The row waits for the analysis the playlist queued, then shows what the core found.
    await expect.poll(() => row.locator(".dj-row-meta").textContent(), { timeout: 60_000 }).not.toContain("⏳");
    const found = (await core.invoke("dj_analyze_file", { filepath: file })).ok as {
      bpm: number;
      key_camelot: string | null;
    };
    expect(found.bpm).toBeCloseTo(100, 0);
    const meta = await row.locator(".dj-row-meta span").allTextContents();
    expect(meta).toContain(String(Math.round(found.bpm)));
    if (found.key_camelot) expect(meta).toContain(found.key_camelot);
    await dock().getByRole("button", { name: "↑ Up" }).click();
    await page.getByRole("tab", { name: "Search" }).click();
  });

  it("keeps both cued decks through a glance at another tab that lets the engine go", async () => {
    // Deck B cued 12 s in, with hot cue 1 there; both decks stopped.
    expect((await core.invoke("dj_seek", { deck: 1, positionSecs: 12 })).error).toBeUndefined();
    await expect
      .poll(async () => (await snapshot())?.decks[1].position_secs ?? 0, { timeout: 10_000 })
      .toBeCloseTo(12, 1);
    await deck("B").getByRole("button", { name: "Set cue 1" }).click();
    await deck("B").getByRole("button", { name: "Jump to cue 1 at 0:12.0" }).waitFor({ timeout: 10_000 });
    await page.getByRole("tab", { name: "Settings" }).click();
    // With both decks stopped the engine lets its device go, and its decks with it.
    await expect.poll(snapshot, { timeout: 10_000 }).toBeNull();
    await page.getByRole("tab", { name: "Lullmix" }).click();
    await page.getByTestId("dj-page").waitFor({ timeout: 20_000 });
    await expect.poll(() => deck("A").locator(".dj-title").textContent(), { timeout: 30_000 }).toBe("Click One Twenty");
    await expect
      .poll(() => deck("B").locator(".dj-title").textContent(), { timeout: 30_000 })
      .toBe("Steady Hundred Twenty Six");
    await expect
      .poll(async () => (await snapshot())?.decks[1].position_secs ?? 0, { timeout: 10_000 })
      .toBeCloseTo(12, 1);
    await deck("B").getByRole("button", { name: "Jump to cue 1 at 0:12.0" }).waitFor({ timeout: 10_000 });
    // Loaded again, not played: no deck sounds until Play.
    const snap = (await snapshot())!;
    expect(snap.decks.map((d) => [d.track?.title, d.state])).toEqual([
      ["Click One Twenty", "stopped"],
      ["Steady Hundred Twenty Six", "stopped"],
    ]);
    expect(snap.decks[0].position_secs).toBe(0);
    await expect.poll(() => page.getByTestId("elapsed-B").textContent()).toBe("0:12");
    await page.screenshot({ path: join(ensureScreenshotDir(), "dj-decks-back-from-settings.png") });
  });

  it("plays deck A and follows its position from the engine's snapshots", async () => {
    await page.getByRole("button", { name: "Play deck A" }).click();
    await expect.poll(() => page.getByTestId("state-A").textContent(), { timeout: 10_000 }).toBe("playing");
    await expect.poll(() => page.getByTestId("elapsed-A").textContent(), { timeout: 15_000 }).not.toBe("0:00");
    const seen = await page.getByTestId("elapsed-A").textContent();
    await expect.poll(() => page.getByTestId("elapsed-A").textContent(), { timeout: 15_000 }).not.toBe(seen);
    await expect.poll(() => deck("A").locator(".dj-badge").getAttribute("class")).toContain("lit");
    await expect
      .poll(async () => (await snapshot())?.decks[0].position_secs ?? 0, { timeout: 10_000 })
      .toBeGreaterThan(1);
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

  it("shows each EQ knob's gain in dB beside it and sends it to the engine", async () => {
    const eqOfA = async () => (await core.invoke("dj_get_snapshot")).ok as { decks: { eq: { high_db: number } }[] };
    const reset = page.getByRole("button", { name: /^Reset HI EQ on deck A to 0\.0 dB/ });
    expect(await reset.textContent()).toBe("0.0");
    const knob = page.getByRole("slider", { name: "HI EQ deck A" });
    await knob.focus();
    for (let i = 0; i < 3; i++) await knob.press("ArrowUp");
    await expect.poll(() => reset.textContent()).toBe("+3.0");
    expect(await knob.getAttribute("aria-valuetext")).toBe("+3.0 dB");
    await expect.poll(async () => (await eqOfA()).decks[0].eq.high_db, { timeout: 10_000 }).toBeCloseTo(3, 3);
    await knob.press("PageDown");
    await knob.press("PageDown");
    await expect.poll(() => reset.textContent()).toBe("-3.0");
    await reset.click();
    await expect.poll(() => reset.textContent()).toBe("0.0");
    await expect.poll(async () => (await eqOfA()).decks[0].eq.high_db, { timeout: 10_000 }).toBeCloseTo(0, 3);
  });

  it("moves a vertical fader under a finger, the page scrolling not", async () => {
    const fader = page.getByRole("slider", { name: "Channel fader deck B" });
    await fader.scrollIntoViewIfNeeded();
    const box = (await fader.boundingBox())!;
    const thumb = (await fader.locator(".dj-fader-thumb").boundingBox())!;
    const x = box.x + box.width / 2;
    const touch = await page.context().newCDPSession(page);
    const scrolled = () => page.evaluate(() => document.scrollingElement!.scrollTop);
    const scrollBefore = await scrolled();
    const finger = async (type: "touchStart" | "touchMove" | "touchEnd", y?: number) =>
      touch.send("Input.dispatchTouchEvent", { type, touchPoints: y === undefined ? [] : [{ x, y }] });
    await finger("touchStart", thumb.y + thumb.height / 2);
    for (const y of [box.y + box.height / 2, box.y + box.height - 4, box.y + box.height + 40])
      await finger("touchMove", y);
    await finger("touchEnd");
    await expect.poll(async () => (await snapshot())?.decks[1].fader, { timeout: 10_000 }).toBe(0);
    expect(await fader.getAttribute("aria-valuenow")).toBe("0");
    expect(await scrolled()).toBe(scrollBefore);
    // Back to the top for the tests that follow.
    await fader.focus();
    await page.keyboard.press("End");
    await expect.poll(async () => (await snapshot())?.decks[1].fader, { timeout: 10_000 }).toBe(1);
  });

  it("streams a test tone from the page's audio bridge into the engine's master", async () => {
    if ((await page.getByTestId("state-A").textContent()) === "playing") {
      await page.getByRole("button", { name: "Pause deck A" }).click();
      await expect.poll(() => page.getByTestId("state-A").textContent(), { timeout: 10_000 }).toBe("paused");
    }
    // With both decks quiet, the master meter settles before the tone starts.
    await expect.poll(async () => (await snapshot())?.master_vu.peak_l ?? 1, { timeout: 15_000 }).toBeLessThan(0.01);
    // A 440 Hz tone on the page's main bus, for 6 s, goes through the bridge's worklet.
    const streaming = page.evaluate(async () => {
      const bridge = (
        window as unknown as {
          orvellaAudioBridge: () => {
            getContext(): AudioContext;
            mainBus(): GainNode;
            pusher: { accepted(): boolean };
          };
        }
      ).orvellaAudioBridge();
      const ctx = bridge.getContext();
      const tone = ctx.createOscillator();
      const level = ctx.createGain();
      level.gain.value = 0.5;
      tone.frequency.value = 440;
      tone.connect(level).connect(bridge.mainBus());
      tone.start();
      await new Promise((r) => setTimeout(r, 6000));
      tone.stop();
      return { accepted: bridge.pusher.accepted() };
    });
    // The engine's master meter moves while the tone streams.
    await expect
      .poll(async () => (await snapshot())?.master_vu.peak_l ?? 0, { timeout: 20_000, interval: 100 })
      .toBeGreaterThan(0.05);
    const sent = await streaming;
    expect(sent.accepted).toBe(true);
    expect(pageErrors).toEqual([]);
  });
  it("plans the playlist into a set from the automix panel, starts it and skips to the next track", async () => {
    await automix().getByRole("button", { name: "AUTOMIX", exact: true }).click();
    await expect
      .poll(() => automix().locator(".dj-am-summary").textContent(), { timeout: 30_000 })
      .toContain("3 tracks ordered in the Lullmix playlist");
    // The plan reorders the core's playlist, and the page's rows follow with the planned hops.
    const stored = async () =>
      (((await core.invoke("dj_get_deck_playlist", { deck: 0 })).ok ?? []) as { title: string }[]).map((r) => r.title);
    const order = await stored();
    expect([...order].sort()).toEqual(["Click One Twenty", "Hundred Even", "Steady Hundred Twenty Six"]);
    await expect.poll(playlistTitles, { timeout: 10_000 }).toEqual(order);
    const glyphs = await playlist().locator(".dj-row-meta").allTextContents();
    expect(glyphs.map((t) => /[⚡∿]/.test(t))).toEqual([true, true, false]);

    await automix().getByRole("button", { name: "▶ Start", exact: true }).click();
    const now = () => automix().getByTestId("automix-now").textContent();
    const next = () => automix().getByTestId("automix-next").textContent();
    await expect.poll(now, { timeout: 30_000 }).toContain(order[0]);
    await expect.poll(next, { timeout: 30_000 }).toContain(order[1]);
    // The countdown to the next transition runs down with the playing deck.
    const countdown = () => automix().getByTestId("automix-countdown").textContent();
    const ticking = new RegExp(`^Next: .*${order[1]} in \\d+:\\d{2}$`);
    await expect.poll(countdown, { timeout: 30_000 }).toMatch(ticking);
    const first = await countdown();
    await expect.poll(countdown, { timeout: 10_000 }).not.toBe(first);
    expect(await countdown()).toMatch(ticking);
    await expect
      .poll(() => playlist().locator(".dj-row.now .dj-row-title").textContent(), { timeout: 10_000 })
      .toBe(order[0]);

    await automix().getByRole("button", { name: "SKIP", exact: true }).click();
    await expect.poll(now, { timeout: 60_000 }).toContain(order[1]);
    await expect.poll(next, { timeout: 30_000 }).toContain(order[2]);
    await expect
      .poll(() => playlist().locator(".dj-row.now .dj-row-title").textContent(), { timeout: 10_000 })
      .toBe(order[1]);
    await expect.poll(countdown, { timeout: 30_000 }).toMatch(new RegExp(`^Next: .*${order[2]} in \\d+:\\d{2}$`));
    // At 1280 x 800 the set's controls take one line, so NOW sits in view without scrolling the
    // mixer's lower part; both rows read whole (a long title wraps instead of ending in "…"),
    // and NEXT is in view too or, below long titles, one scroll of that part away while the
    // mixer's controls stay put.
    const rows = await automix().evaluate((panel) => {
      const box = panel.closest(".dj-mixer-more")!;
      const inView = (el: Element) => {
        const r = el.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        return r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
      };
      const title = panel.querySelector(".dj-am-name")!.getBoundingClientRect();
      const skip = [...panel.querySelectorAll("button")].find((b) => b.textContent === "SKIP")!.getBoundingClientRect();
      const [now, next] = [...panel.querySelectorAll(".dj-am-row")];
      const whole = [now, next].every((row) => {
        const text = row.querySelector(".dj-am-text")!;
        return text.scrollWidth <= text.clientWidth + 1 && getComputedStyle(text).textOverflow !== "ellipsis";
      });
      const controls = document.querySelector(".dj-channels")!.getBoundingClientRect().top;
      const nowInView = box.scrollTop === 0 && inView(now);
      next.scrollIntoView({ block: "nearest" });
      const seen = {
        nextInView: inView(next),
        controlsStill: document.querySelector(".dj-channels")!.getBoundingClientRect().top === controls,
      };
      box.scrollTop = 0;
      return { oneLine: skip.top < title.bottom && skip.bottom > title.top, whole, nowInView, ...seen };
    });
    expect(rows).toEqual({ oneLine: true, whole: true, nowInView: true, nextInView: true, controlsStill: true });
  });

  it("looks right: screenshots with both decks loaded, waveforms drawn and the set running", async () => {
    await expectWaveformsDrawn();
    await expect.poll(() => automix().getByTestId("automix-now").count()).toBe(1);
    const dir = ensureScreenshotDir();
    await page.screenshot({ path: join(dir, "dj-page-1280x800.png") });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.waitForFunction(() => document.querySelector('[data-testid="dj-page"]')!.clientWidth > 1800);
    // A resized canvas is blank until its next frame repaints it.
    await expectWaveformsDrawn();
    await page.screenshot({ path: join(dir, "dj-page-1920x1080.png") });
    // Nothing of the decks or the mixer is cut off sideways.
    const overflow = await page.evaluate(() =>
      Array.from(document.querySelectorAll(".dj-deck, .dj-mixer")).map((el) => el.scrollWidth - el.clientWidth),
    );
    expect(overflow.every((x) => x <= 1)).toBe(true);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("stops the set from the automix panel and leaves the music playing", async () => {
    await automix().getByRole("button", { name: "STOP", exact: true }).click();
    await expect
      .poll(() => automix().getByRole("button", { name: "AUTOMIX", exact: true }).count(), { timeout: 10_000 })
      .toBe(1);
    expect(await automix().getByTestId("automix-now").count()).toBe(0);
    expect(await playlist().locator(".dj-row.now").count()).toBe(0);
    const snap = await snapshot();
    expect(snap?.decks.some((d) => d.state === "playing")).toBe(true);
    expect(pageErrors).toEqual([]);
  });

  it("plays break music from the track on deck A after a karaoke turn paused both decks", async () => {
    // The playlist's first track on deck A, playing beside deck B.
    const first = (await playlistTitles())[0];
    await playlist().locator(".dj-row").nth(0).getByTitle("Load in Deck A").click();
    await expect.poll(() => deck("A").locator(".dj-title").textContent(), { timeout: 30_000 }).toBe(first);
    await page.getByRole("button", { name: "Play deck A" }).click();
    await expect.poll(() => page.getByTestId("state-A").textContent(), { timeout: 10_000 }).toBe("playing");

    // A singer's turn starts: the decks fade out and pause.
    const songs = join(core.dataDir, "karaoke");
    mkdirSync(songs, { recursive: true });
    videoSong(join(songs, "KV3000-01 - Band X - Song Y.mp4"), 20);
    expect((await core.invoke("scan_library_cmd", { libraryPath: songs })).error).toBeUndefined();
    expect((await core.invoke("set_crossfade_secs", { secs: 0.5 })).error).toBeUndefined();
    expect((await core.invoke("add_singer", { name: "Ann" })).error).toBeUndefined();
    const found = (await core.invoke("search_songs_cmd", { query: "Song Y", page: 1, pageSize: 5 })).ok as {
      songs: { filepath: string }[];
    };
    const request = { singerName: "Ann", songFilepath: found.songs[0].filepath, songTitle: "Song Y" };
    expect((await core.invoke("add_song_request", { ...request, songArtist: "Band X" })).error).toBeUndefined();
    expect((await core.invoke("start_playing")).error).toBeUndefined();
    await expect
      .poll(async () => (await snapshot())?.decks.map((d) => d.state), { timeout: 15_000 })
      .toEqual(["paused", "paused"]);
    // The page has seen it too, so the set starts at the playlist's first track, not the one last heard.
    for (const L of ["A", "B"])
      await expect.poll(() => page.getByTestId(`state-${L}`).textContent(), { timeout: 5_000 }).toBe("paused");

    // Start from the automix panel: deck A plays the track again within moments.
    await automix().getByRole("button", { name: "▶ Start", exact: true }).click();
    const deckA = async () => (await snapshot())!.decks[0];
    await expect.poll(async () => (await deckA()).state, { timeout: 3_000, interval: 100 }).toBe("playing");
    const at = (await deckA()).position_secs;
    await expect.poll(async () => (await deckA()).position_secs, { timeout: 3_000, interval: 100 }).toBeGreaterThan(at);
    expect((await deckA()).track?.title).toBe(first);
    await expect.poll(() => page.getByTestId("state-A").textContent(), { timeout: 5_000 }).toBe("playing");
    await expect.poll(() => automix().getByTestId("automix-now").textContent(), { timeout: 5_000 }).toContain(first);
    await expect.poll(async () => (await snapshot())?.master_vu.peak_l ?? 0, { timeout: 5_000 }).toBeGreaterThan(0.05);
    // The set goes on: the track paused on deck B is cued as the next one.
    await expect
      .poll(() => automix().getByTestId("automix-countdown").textContent(), { timeout: 10_000 })
      .toMatch(/^Next: .* in \d+:\d{2}$/);
    await page.screenshot({ path: join(ensureScreenshotDir(), "dj-break-after-turn.png") });
    expect(pageErrors).toEqual([]);
  });
});
