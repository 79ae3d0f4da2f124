// The first run and the keyboard in Debian's chromium against the real headless program: the
// setup wizard on a fresh data folder up to a scanned library that the song search shows at once
// and a lyrics screen the header shows as live, then every default shortcut, also after the
// host touched a check box or a slider.
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, launchBrowser, startCore } from "./harness";
import { videoSong } from "./media";

let core: Core;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let libraryDir: string;
const pageErrors: string[] = [];

const selectedTab = () => page.locator('[role="tab"][aria-selected="true"]').first().textContent();
const status = () => page.getByTestId("status-line").textContent();

beforeAll(async () => {
  core = await startCore();
  libraryDir = join(core.dataDir, "songs");
  mkdirSync(libraryDir, { recursive: true });
  const source = join(core.dataDir, "song.mp4");
  videoSong(source, 2);
  ["Queen - Bohemian Rhapsody", "ABBA - Dancing Queen", "Toto - Africa"].forEach((name, i) =>
    copyFileSync(source, join(libraryDir, `KV100${i}-01 - ${name}.mp4`)),
  );
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(core.url);
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("the first run", () => {
  it("walks the setup wizard on a fresh data folder up to a scanned library", async () => {
    const wizard = page.getByRole("dialog", { name: "Orvella setup" });
    await wizard.getByText("🎤 Welcome to Orvella").waitFor({ timeout: 30_000 });
    await wizard.getByRole("button", { name: "Set up my show" }).click();
    await wizard.getByText("Step 1 — Your songs").waitFor();
    // The browser console has no native folder picker: the folder's path is typed.
    page.once("dialog", (d) => void d.accept(libraryDir));
    await wizard.getByRole("button", { name: "Choose Library Folder" }).click();
    await expect.poll(() => wizard.getByRole("status").textContent(), { timeout: 60_000 }).toBe("Imported 3 songs");
    expect((await core.invoke("get_song_count_cmd")).ok).toBe(3);
    await expect
      .poll(async () => ((await core.invoke("get_library_watcher_status")).ok as { running: boolean }).running)
      .toBe(true);
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByText("Pick your karaoke output").waitFor();
    await expect
      .poll(() => wizard.getByRole("combobox", { name: "Karaoke output" }).locator("option").first().textContent())
      .toMatch(/^System Default/);
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByText("Put lyrics on the TV").waitFor();
    const popup = context.waitForEvent("page", { timeout: 20_000 });
    await wizard.getByRole("button", { name: "Launch Lyrics Screen" }).click();
    const lyrics = await popup;
    await wizard.getByRole("button", { name: "✓ Lyrics screen is up" }).waitFor({ timeout: 20_000 });
    // The header's screen button shows the screen as live.
    const screenButton = page.getByRole("button", { name: "Hide the singer screen" });
    await screenButton.waitFor({ timeout: 10_000 });
    expect(await screenButton.getAttribute("class")).toContain("live");
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByText("🎉 You're show-ready").waitFor();
    await wizard.getByRole("button", { name: "Start the show" }).click();
    expect(await page.evaluate(() => localStorage.getItem("orvella-setup-wizard-done"))).toBe("1");
    // The Rotation tab's tour follows; Escape skips it for good.
    const tour = page.getByRole("dialog", { name: "The Rotation tab" });
    await tour.getByText("This is the show floor").waitFor();
    await tour.getByRole("button", { name: "Next" }).click();
    await tour.getByText("Add a singer").waitFor();
    await page.keyboard.press("Escape");
    await tour.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("orvella-tour-seen-rotation"))).toBe("1");
    // The wizard's scan reached the song search without a reload.
    const search = page.locator(".pane-search");
    await expect
      .poll(() => search.locator(".search-counts").textContent(), { timeout: 10_000 })
      .toBe("3 songs3 matches");
    expect(await search.getByText("No songs in your library yet").count()).toBe(0);
    expect(await search.locator(".result-row").count()).toBe(3);
    await page.screenshot({ path: join(ensureScreenshotDir(), "after-setup-wizard.png") });
    await page.reload();
    await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
    expect(await page.getByRole("dialog").count()).toBe(0);
    await lyrics.close();
    expect(pageErrors).toEqual([]);
  });
});

describe("the default keyboard shortcuts", () => {
  it("switch tabs, each tab's tour showing once", async () => {
    const tabs: [string, string][] = [
      ["Alt+2", "Inbox"],
      ["Alt+3", "Lullmix"],
      ["Alt+4", "Library"],
      ["Alt+5", "Nimbral"],
      ["Alt+6", "Analytics"],
      ["Alt+7", "Settings"],
      ["Alt+1", "Rotation"],
    ];
    for (const [keys, tab] of tabs) {
      await page.locator(".status-line").click();
      await page.keyboard.press(keys);
      await expect.poll(selectedTab, { timeout: 10_000 }).toBe(tab);
      const tour = page.getByRole("dialog", { name: `The ${tab} tab` });
      if (tab !== "Rotation") {
        await tour.waitFor({ timeout: 10_000 });
        await tour.getByRole("button", { name: "Skip tour" }).click();
      }
      expect(await page.getByRole("dialog").count()).toBe(0);
    }
  });

  it("focus the song search", async () => {
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.locator(".status-line").click();
    await page.keyboard.press("Control+f");
    await expect.poll(selectedTab).toBe("Rotation");
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label")))
      .toBe("Search songs");
  });

  it("start, pause, resume and complete a turn, then start the next singer", async () => {
    for (const [name, title] of [
      ["Ann", "Africa"],
      ["Bob", "Dancing Queen"],
    ]) {
      const id = (await core.invoke("add_singer", { name })).ok as string;
      const found = (await core.invoke("search_songs_cmd", { query: title, page: 1, pageSize: 5 })).ok as {
        songs: { filepath: string; artist: string; title: string }[];
      };
      const song = found.songs[0];
      const added = await core.invoke("add_song_request", {
        singerName: name,
        songFilepath: song.filepath,
        songTitle: song.title,
        songArtist: song.artist,
      });
      expect(added.error, `${name}: ${JSON.stringify(found)}`).toBeUndefined();
      expect(id).toBeTruthy();
    }
    await page.reload();
    await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
    await expect
      .poll(() => page.locator(".line .line-name").allTextContents(), { timeout: 20_000 })
      .toEqual(["Ann", "Bob"]);
    const playback = async () => ((await core.invoke("audio_get_info")).ok as { state: string }).state;
    await page.locator(".status-line").click();
    await page.keyboard.press("Space");
    await expect.poll(status, { timeout: 20_000 }).toBe("Now playing: Africa");
    await expect.poll(playback, { timeout: 20_000 }).toBe("playing");
    await page.keyboard.press("Space");
    await expect.poll(playback, { timeout: 20_000 }).toBe("paused");
    await page.keyboard.press("Space");
    await expect.poll(playback, { timeout: 20_000 }).toBe("playing");
    await page.keyboard.press("Control+Shift+S");
    await expect
      .poll(async () => (await core.invoke("get_line_view")).ok as { in_progress: unknown }, { timeout: 20_000 })
      .toMatchObject({ in_progress: null });
    await page.keyboard.press("Control+Shift+N");
    await expect.poll(status, { timeout: 20_000 }).toBe("Now playing: Dancing Queen");
  });

  it("keep working after the host touches a check box or a slider", async () => {
    const playback = async () => ((await core.invoke("audio_get_info")).ok as { state: string }).state;
    await expect.poll(playback, { timeout: 20_000 }).toBe("playing");
    await page.keyboard.press("Alt+2");
    await expect.poll(selectedTab, { timeout: 10_000 }).toBe("Inbox");
    const accepting = page.getByRole("switch", { name: "Accept Requests Online" });
    const before = await accepting.isChecked();
    await accepting.click();
    await expect.poll(() => accepting.isChecked()).toBe(!before);
    await page.keyboard.press("Alt+3");
    await expect.poll(selectedTab, { timeout: 10_000 }).toBe("Lullmix");
    await page.keyboard.press("Alt+1");
    await expect.poll(selectedTab, { timeout: 10_000 }).toBe("Rotation");
    for (const slider of ["Vol", "Key change", "Tempo"]) {
      await page.getByRole("slider", { name: slider, exact: true }).focus();
      const before = await playback();
      await page.keyboard.press("Space");
      await expect.poll(playback, { timeout: 20_000 }).toBe(before === "playing" ? "paused" : "playing");
    }
  });

  it("toggle both display windows and full screen", async () => {
    await page.locator(".status-line").click();
    const lyricsOpens = context.waitForEvent("page", { timeout: 20_000 });
    await page.keyboard.press("Control+Shift+L");
    const lyrics = await lyricsOpens;
    await lyrics.locator('main[data-view="lyrics"]').waitFor({ timeout: 20_000 });
    await expect.poll(async () => (await core.invoke("get_lyrics_window_visible")).ok).toBe(true);
    const rotationOpens = context.waitForEvent("page", { timeout: 20_000 });
    await page.bringToFront();
    await page.locator(".status-line").click();
    await page.keyboard.press("Control+Shift+R");
    const rotation = await rotationOpens;
    await rotation.locator('main[data-view="rotation"]').waitFor({ timeout: 20_000 });
    await expect.poll(async () => (await core.invoke("get_rotation_window_visible")).ok).toBe(true);
    await page.bringToFront();
    await page.locator(".status-line").click();
    const closed = lyrics.waitForEvent("close", { timeout: 20_000 });
    await page.keyboard.press("Control+Shift+L");
    await closed;
    await expect.poll(async () => (await core.invoke("get_lyrics_window_visible")).ok).toBe(false);
    await page.keyboard.press("F11");
    await expect.poll(() => page.evaluate(() => document.fullscreenElement !== null), { timeout: 20_000 }).toBe(true);
    await page.keyboard.press("F11");
    await expect.poll(() => page.evaluate(() => document.fullscreenElement !== null), { timeout: 20_000 }).toBe(false);
    await rotation.close();
    expect(pageErrors).toEqual([]);
  });
});
