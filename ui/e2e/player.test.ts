// The karaoke player's windows in Debian's chromium against the real headless program: a video
// karaoke song started as a turn plays in the lyrics window (the video has a size and its time
// runs), and a preview started from the search panel opens the preview window as a browser
// window and closes it at the stop. Screenshots of both.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type ConsoleWindow, type Core, ensureScreenshotDir, launchBrowser, openConsole, startCore } from "./harness";
import { cdgStream, mp3Song } from "./media";

let core: Core;
let browser: Browser;
let library = "";

async function findSong(title: string): Promise<string> {
  const found = (await core.invoke("search_songs_cmd", { query: title, page: 1, pageSize: 5 })).ok as {
    songs: { filepath: string }[];
  };
  return found.songs[0].filepath;
}

beforeAll(async () => {
  core = await startCore();
  library = join(core.dataDir, "library");
  mkdirSync(library, { recursive: true });
  // A video karaoke song: a moving test picture with a tone, as a host's MP4 tracks come.
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    "testsrc=s=640x360:r=25:d=60",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:duration=60",
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    "-movflags",
    "+faststart",
    "-y",
    join(library, "KV2000-01 - Toto - Africa.mp4"),
  ]);
  const mp3 = join(core.dataDir, "tone.mp3");
  mp3Song(mp3, "sine=f=330:d=30", 48);
  copyFileSync(mp3, join(library, "KV2001-01 - Queen - Bohemian Rhapsody.mp3"));
  writeFileSync(join(library, "KV2001-01 - Queen - Bohemian Rhapsody.cdg"), cdgStream(30));
  expect((await core.invoke("scan_library_cmd", { libraryPath: library })).error).toBeUndefined();
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("the karaoke player in the browser console", () => {
  it("plays a video karaoke song in the lyrics window", async () => {
    const dir = ensureScreenshotDir();
    expect((await core.invoke("add_singer", { name: "Ann" })).error).toBeUndefined();
    const queued = await core.invoke("add_song_request", {
      singerName: "Ann",
      songFilepath: await findSong("Africa"),
      songTitle: "Africa",
      songArtist: "Toto",
    });
    expect(queued.error).toBeUndefined();

    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const lyrics: Page = await context.newPage();
    const errors: string[] = [];
    lyrics.on("pageerror", (e) => errors.push(String(e)));
    await lyrics.goto(`${core.url}&window=lyrics`);
    await lyrics.locator('main[data-view="lyrics"]').waitFor({ timeout: 30_000 });

    expect((await core.invoke("start_playing")).error).toBeUndefined();
    const video = lyrics.locator("video.ly-video");
    await video.waitFor({ timeout: 30_000 });
    // The page loads it from the console, with the key and the generation.
    const src = new URL((await video.getAttribute("src"))!);
    expect(src.origin).toBe(new URL(core.url).origin);
    expect(src.pathname).toBe("/kjvideo/current");
    expect(src.searchParams.get("gen")).toBe("1");
    expect(src.searchParams.get("key")).toBe(core.key);

    // Decoded: it has a picture of its own size, is laid out on the screen, and its time runs.
    await expect
      .poll(() => video.evaluate((v: HTMLVideoElement) => v.videoWidth * v.videoHeight), { timeout: 30_000 })
      .toBe(640 * 360);
    const box = await video.boundingBox();
    expect(box!.width).toBeGreaterThan(300);
    expect(box!.height).toBeGreaterThan(150);
    const first = await video.evaluate((v: HTMLVideoElement) => v.currentTime);
    await expect
      .poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 20_000 })
      .toBeGreaterThan(first + 1);
    await lyrics.screenshot({ path: join(dir, "lyrics-video-1280.png") });

    expect((await core.invoke("audio_stop")).error).toBeUndefined();
    expect((await core.invoke("complete_current")).error).toBeUndefined();
    await lyrics.locator('main[data-screen="lounge"]').waitFor({ timeout: 20_000 });
    expect(errors).toEqual([]);
    await context.close();
  });

  it("opens the preview window from the search panel and closes it at the stop", async () => {
    const dir = ensureScreenshotDir();
    const main: ConsoleWindow = await openConsole(core);
    const { page, context } = main;
    try {
      await page.getByRole("searchbox", { name: "Search songs" }).fill("bohemian");
      const row = page.locator(".results li", { hasText: "Bohemian Rhapsody" }).first();
      await row.waitFor({ timeout: 20_000 });
      const opened = context.waitForEvent("page", { timeout: 20_000 });
      await row.click({ button: "right" });
      await page.getByText("🎧 Preview karaoke song").click();
      const preview = await opened;
      await preview.locator('main[data-view="preview"]').waitFor({ timeout: 20_000 });
      expect(new URL(preview.url()).searchParams.get("window")).toBe("preview");
      // The previewed song's graphics reach the window.
      await preview.locator("img.pv-frame").waitFor({ timeout: 20_000 });
      await preview.screenshot({ path: join(dir, "preview-window.png") });
      await expect.poll(() => page.locator("body").textContent(), { timeout: 5_000 }).not.toContain("could not open");
      await page.screenshot({ path: join(dir, "preview-console.png") });

      const closed = preview.waitForEvent("close", { timeout: 20_000 });
      expect((await core.invoke("preview_stop")).error).toBeUndefined();
      await closed;
      expect(main.pageErrors).toEqual([]);
    } finally {
      await main.browser.close();
    }
  });
});
