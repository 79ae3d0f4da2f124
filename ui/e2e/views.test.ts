// Views that follow the program in Debian's chromium against the real headless program: a CD+G
// song that ends by itself leaves the player showing the stopped player and a blank lyrics
// monitor under "Up next"; the break-music library drops an old search failure once a folder
// that works is chosen; the crossfader's arrow keys move it in visible steps; a turn started,
// skipped and ended by another command client shows in the header as the core has it.
// Screenshots of each view.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type ConsoleWindow, type Core, ensureScreenshotDir, openConsole, startCore } from "./harness";
import { cdgStream, mp3Song } from "./media";

let core: Core;
let main: ConsoleWindow;
let page: Page;
let library = "";
let breaks = "";

// A short tone as an MP3 with its CD+G graphics beside it.
function cdgSong(stem: string, secs: number): void {
  const mp3 = join(core.dataDir, `${stem}.mp3`);
  mp3Song(mp3, `sine=f=330:d=${secs}`, 48);
  copyFileSync(mp3, join(library, `${stem}.mp3`));
  writeFileSync(join(library, `${stem}.cdg`), cdgStream(secs));
}

async function findSong(title: string): Promise<string> {
  const found = (await core.invoke("search_songs_cmd", { query: title, page: 1, pageSize: 5 })).ok as {
    songs: { filepath: string }[];
  };
  return found.songs[0].filepath;
}

const playerState = async () => ((await core.invoke("audio_get_info")).ok as { state: string } | null)?.state;

beforeAll(async () => {
  core = await startCore();
  library = join(core.dataDir, "library");
  breaks = join(core.dataDir, "breaks");
  mkdirSync(library, { recursive: true });
  mkdirSync(breaks, { recursive: true });
  cdgSong("KV3001-01 - Queen - Bohemian Rhapsody", 6);
  cdgSong("KV3001-02 - Toto - Africa", 30);
  cdgSong("KV3001-03 - Europe - The Final Countdown", 30);
  cdgSong("KV3001-04 - Survivor - Eye of the Tiger", 30);
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    "sine=f=500:d=20",
    "-y",
    join(breaks, "Band - Interlude.wav"),
  ]);
  expect((await core.invoke("scan_library_cmd", { libraryPath: library })).error).toBeUndefined();
  main = await openConsole(core);
  page = main.page;
});

afterAll(async () => {
  await main?.browser.close();
  await core?.stop();
});

describe("views that follow the program", () => {
  it("shows the stopped player and a blank lyrics monitor as soon as a CD+G song ends by itself", async () => {
    const dir = ensureScreenshotDir();
    for (const [name, title, artist] of [
      ["Ann", "Bohemian Rhapsody", "Queen"],
      ["Bob", "Africa", "Toto"],
    ]) {
      expect((await core.invoke("add_singer", { name })).error).toBeUndefined();
      const queued = await core.invoke("add_song_request", {
        singerName: name,
        songFilepath: await findSong(title),
        songTitle: title,
        songArtist: artist,
      });
      expect(queued.error).toBeUndefined();
    }
    const player = page.getByRole("region", { name: "Player" });
    const monitor = player.getByLabel("Small lyrics monitor");
    // The host starts the turn from the player's own button.
    await player.locator(".controls-row .transport.primary").click();
    await monitor.locator("img").waitFor({ timeout: 30_000 });
    await expect.poll(() => player.locator(".now-title").textContent(), { timeout: 10_000 }).toBe("Bohemian Rhapsody");
    await expect.poll(() => player.getByRole("button", { name: "Pause" }).count(), { timeout: 10_000 }).toBe(1);

    // Every change of the panel from here on: its header, transport button, time and monitor.
    await page.evaluate(() => {
      const panel = document.querySelector('[aria-label="Player"]')!;
      const seen: string[] = [];
      const look = () =>
        [
          panel.querySelector(".now-title")?.textContent,
          panel.querySelector(".controls-row .transport.primary")?.getAttribute("aria-label"),
          panel.querySelector(".now-row .time")?.textContent,
          panel.querySelector(".mini-display img") ? "picture" : "blank",
        ].join(" | ");
      new MutationObserver(() => {
        const now = look();
        if (seen[seen.length - 1] !== now) seen.push(now);
      }).observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
      (window as unknown as { panelSeen: string[] }).panelSeen = seen;
    });

    // The song ends by itself.
    await expect.poll(playerState, { timeout: 30_000, interval: 50 }).toBe("stopped");
    await expect.poll(() => player.locator(".now-title").textContent(), { timeout: 10_000 }).toBe("Up next: Bob");
    await expect.poll(() => player.getByRole("button", { name: "Play" }).count()).toBe(1);
    await expect.poll(() => monitor.locator("img").count()).toBe(0);
    await expect.poll(() => monitor.textContent()).toContain("Idle");
    expect(await player.locator(".now-row .time").textContent()).toBe("0:00 / 0:06");
    // Give the player's later reports time to come, then look at everything the panel showed:
    // once the song is over it is over everywhere at once, and the stopped player stands at 0.
    await page.waitForTimeout(1_500);
    const seen = await page.evaluate(() => (window as unknown as { panelSeen: string[] }).panelSeen);
    // From the first sign of the end (the header or the button), the panel shows the stopped
    // player: the play button, the time at 0 and a blank monitor.
    const end = seen.findIndex((v) => v.startsWith("Up next") || v.includes("| Play |"));
    expect(end).toBeGreaterThanOrEqual(0);
    for (const v of seen.slice(end))
      expect(v).toMatch(/^(Up next: Bob|Bohemian Rhapsody) \| Play \| 0:00 \/ 0:06 \| blank$/);
    expect(seen[seen.length - 1]).toBe("Up next: Bob | Play | 0:00 / 0:06 | blank");
    await player.screenshot({ path: join(dir, "views-player-after-song.png") });
    expect(main.pageErrors).toEqual([]);
  });

  it("follows a turn that another client starts, skips and ends", async () => {
    const dir = ensureScreenshotDir();
    for (const [name, title, artist] of [
      ["Cy", "The Final Countdown", "Europe"],
      ["Di", "Eye of the Tiger", "Survivor"],
    ]) {
      expect((await core.invoke("add_singer", { name })).error).toBeUndefined();
      const queued = await core.invoke("add_song_request", {
        singerName: name,
        songFilepath: await findSong(title),
        songTitle: title,
        songArtist: artist,
      });
      expect(queued.error).toBeUndefined();
    }
    const player = page.getByRole("region", { name: "Player" });
    const title = () => player.locator(".now-title").textContent();
    const live = () => page.locator(".badge.live").count();
    const stop = player.getByRole("button", { name: "Stop" });
    // What the console should say when no turn runs: whoever the core has next.
    const idleTitle = async () => {
      const next = (await core.invoke("get_next_up")).ok as { stage_names: string[] } | null;
      return next ? `Up next: ${next.stage_names.join(" + ")}` : "No song loaded";
    };
    await expect.poll(title, { timeout: 10_000 }).toBe(await idleTitle());

    // Another client starts the next turn.
    const started = await core.invoke("start_playing");
    expect(started.error).toBeUndefined();
    const turn = started.ok as { song_title: string; singer_names: string[] };
    expect(turn.song_title).not.toBe("");
    await expect.poll(title, { timeout: 10_000 }).toBe(turn.song_title);
    expect(await live()).toBe(1);
    expect(await stop.isEnabled()).toBe(true);
    await expect.poll(() => player.getByRole("button", { name: "Pause" }).count(), { timeout: 10_000 }).toBe(1);
    await page.screenshot({ path: join(dir, "views-turn-started-elsewhere.png") });

    // It skips to another singer's song waiting in the line.
    const view = (await core.invoke("get_line_view")).ok as {
      slots: { request_id: string | null; song_title: string | null; is_current: boolean }[];
    };
    const target = view.slots.find(
      (s) => !s.is_current && s.request_id && s.song_title && s.song_title !== turn.song_title,
    );
    expect(target).toBeDefined();
    expect((await core.invoke("play_request_now", { requestId: target!.request_id })).error).toBeUndefined();
    await expect.poll(title, { timeout: 10_000 }).toBe(target!.song_title);
    expect(await live()).toBe(1);

    // And ends it.
    expect((await core.invoke("audio_stop")).error).toBeUndefined();
    expect((await core.invoke("complete_current")).error).toBeUndefined();
    await expect.poll(title, { timeout: 10_000 }).toBe(await idleTitle());
    await expect.poll(live, { timeout: 10_000 }).toBe(0);
    expect(await stop.isEnabled()).toBe(false);
    await expect.poll(() => player.getByRole("button", { name: "Play" }).count(), { timeout: 10_000 }).toBe(1);
    await page.screenshot({ path: join(dir, "views-turn-ended-elsewhere.png") });
    expect(main.pageErrors).toEqual([]);
  });

  it("drops an old library search failure once a folder that works loads", async () => {
    const dir = ensureScreenshotDir();
    await page.getByRole("tab", { name: "Lullmix" }).click();
    await page.getByTestId("dj-page").waitFor({ timeout: 20_000 });
    const dockView = page.getByRole("region", { name: "Break-music library" });
    const folder = page.getByRole("textbox", { name: "Break-music folder" });
    await folder.fill(join(library, "breaks"));
    await folder.press("Enter");
    await expect
      .poll(() => dockView.getByRole("status").textContent(), { timeout: 20_000 })
      .toContain("overlaps your karaoke library");
    await folder.fill(breaks);
    await folder.press("Enter");
    await expect.poll(() => dockView.locator(".dj-track-row").count(), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => dockView.getByRole("status").count()).toBe(0);
    await dockView.screenshot({ path: join(dir, "views-dock-after-valid-folder.png") });
    expect(main.pageErrors).toEqual([]);
  });

  it("moves the crossfader a visible step on every arrow press", async () => {
    const dir = ensureScreenshotDir();
    const fader: Locator = page.getByRole("slider", { name: "Crossfader" });
    await expect.poll(() => fader.inputValue(), { timeout: 20_000 }).toBe("0.5");
    await fader.focus();
    await fader.press("ArrowRight");
    expect(Number(await fader.inputValue())).toBeCloseTo(0.55, 6);
    for (let i = 0; i < 9; i++) await fader.press("ArrowRight");
    expect(Number(await fader.inputValue())).toBe(1);
    const snapshotFader = async () =>
      ((await core.invoke("dj_get_snapshot")).ok as { crossfader: number } | null)?.crossfader ?? null;
    await expect.poll(snapshotFader, { timeout: 10_000 }).toBeCloseTo(1, 3);
    for (let i = 0; i < 4; i++) await fader.press("ArrowLeft");
    expect(Number(await fader.inputValue())).toBeCloseTo(0.8, 6);
    await expect.poll(snapshotFader, { timeout: 10_000 }).toBeCloseTo(0.8, 3);
    await page.locator(".dj-xfade").screenshot({ path: join(dir, "views-crossfader-after-keys.png") });
    expect(main.pageErrors).toEqual([]);
  });
});
