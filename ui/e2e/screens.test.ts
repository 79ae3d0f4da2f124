// The show's display windows in Debian's chromium against the real headless program: the lyrics
// and rotation windows opened at their labels on a 1920 x 1080 bar TV, each showing the line
// and a QR code that decodes back to the join address, the lyrics window switching to the
// graphics when a CD+G song plays, and the rotation display packing itself at three densities.
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import jsQR from "jsqr";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, launchBrowser, startCore } from "./harness";
import { cdgStream, mp3Song } from "./media";

const SONG_SECS = 300;
const SONGS: [string, string][] = [
  ["Toto", "Africa"],
  ["Queen", "Bohemian Rhapsody"],
  ["ABBA", "Dancing Queen"],
  ["Journey", "Don't Stop Believin'"],
  ["Adele", "Rolling in the Deep"],
  ["Lizzo", "Good as Hell"],
];
const FIRST = ["Ann", "Bea", "Cy", "Dot", "Eli"];

let core: Core;
let browser: Browser;
let joinAddress = "";
const pageErrors: string[] = [];

async function decodeQr(page: Page, selector: string): Promise<string | null> {
  const pixels = await page.locator(selector).evaluate(async (el) => {
    const img = el as HTMLImageElement;
    await img.decode();
    const box = img.getBoundingClientRect();
    const w = Math.round(box.width) + 40;
    const h = Math.round(box.height) + 40;
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext("2d")!;
    g.fillStyle = "#ffffff"; // a quiet zone around the code as it is drawn on screen
    g.fillRect(0, 0, w, h);
    g.drawImage(img, 20, 20, w - 40, h - 40);
    return { w, h, data: Array.from(g.getImageData(0, 0, w, h).data) };
  });
  return jsQR(Uint8ClampedArray.from(pixels.data), pixels.w, pixels.h)?.data ?? null;
}

async function openWindow(label: string, prefs: Record<string, string> = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  await context.addInitScript((p) => {
    for (const [k, v] of Object.entries(p)) localStorage.setItem(k, v);
  }, prefs);
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(`${label}: ${String(e)}`));
  await page.goto(`${core.url}&window=${label}`);
  await page.locator(`main[data-view="${label}"]`).waitFor({ timeout: 30_000 });
  return page;
}

async function addSingers(names: string[]) {
  for (const name of names) expect((await core.invoke("add_singer", { name })).error).toBeUndefined();
}

beforeAll(async () => {
  core = await startCore();
  const library = join(core.dataDir, "library");
  mkdirSync(library, { recursive: true });
  const mp3 = join(core.dataDir, "song.mp3");
  mp3Song(mp3, `sine=f=440:d=${SONG_SECS}`, 48);
  const cdg = cdgStream(SONG_SECS, [6, 7, 10, 11]);
  for (const [i, [artist, title]] of SONGS.entries()) {
    const base = join(library, `KV${1000 + i}-01 - ${artist} - ${title}`);
    copyFileSync(mp3, `${base}.mp3`);
    writeFileSync(`${base}.cdg`, cdg);
  }
  expect((await core.invoke("scan_library_cmd", { libraryPath: library })).error).toBeUndefined();
  const started = await core.invoke("start_local_server", { port: 0 });
  expect(started.error).toBeUndefined();
  const info = (await core.invoke("get_server_info")).ok as { qr_data: string };
  expect(info.qr_data).toMatch(/^ws:\/\/.+\/singer$/);
  joinAddress = info.qr_data.replace(/^ws:\/\//, "http://").replace(/\/singer$/, "/");

  await addSingers(FIRST);
  for (const [i, name] of FIRST.entries()) {
    const [artist, title] = SONGS[i];
    const found = (await core.invoke("search_songs_cmd", { query: title, page: 1, pageSize: 5 })).ok as {
      songs: { filepath: string }[];
    };
    const queued = await core.invoke("add_song_request", {
      singerName: name,
      songFilepath: found.songs[0].filepath,
      songTitle: title,
      songArtist: artist,
    });
    expect(queued.error).toBeUndefined();
  }
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("the display windows", () => {
  it("shows the lyrics lounge with a join QR code that reads back, then the graphics while a song plays", async () => {
    const dir = ensureScreenshotDir();
    const page = await openWindow("lyrics");
    await page.locator("img.ly-qr").waitFor({ timeout: 20_000 });
    expect(await decodeQr(page, "img.ly-qr")).toBe(joinAddress);
    expect(await page.locator(".ly-url").textContent()).toBe(joinAddress);
    await page.locator(".ly-row", { hasText: "Ann" }).waitFor({ timeout: 20_000 });
    expect(await page.locator(".ly-queue .ly-badge").allTextContents()).toEqual(["NEXT", "3rd", "4th", "5th", "6th"]);
    expect(await page.locator(".ly-row-next .ly-row-song").textContent()).toBe("Africa — Toto");
    await page.screenshot({ path: join(dir, "lyrics-lounge-1920.png") });

    expect((await core.invoke("start_playing")).error).toBeUndefined();
    await page.locator('main[data-screen="playing"] img.ly-cdg').waitFor({ timeout: 30_000 });
    await expect
      .poll(() => page.locator(".ly-bar").textContent(), { timeout: 20_000 })
      .toContain("NOW SINGINGAnnAfrica");
    expect(await page.locator(".ly-bar").textContent()).toContain("ON DECKBeaBohemian Rhapsody");
    await page.screenshot({ path: join(dir, "lyrics-playing-1920.png") });
    // Paused, the lounge comes back; resumed, the graphics.
    expect((await core.invoke("audio_pause")).error).toBeUndefined();
    await page.locator('main[data-screen="lounge"]').waitFor({ timeout: 20_000 });
    expect(await page.locator(".ly-queue .ly-badge").first().textContent()).toBe("NOW");
    expect((await core.invoke("audio_resume")).error).toBeUndefined();
    await page.locator('main[data-screen="playing"]').waitFor({ timeout: 20_000 });
    expect(pageErrors).toEqual([]);
  });

  it("shows the rotation with the marquee QR code that reads back, at three densities", async () => {
    const dir = ensureScreenshotDir();
    const page = await openWindow("rotation", {
      "orvella-rotation-ticker-messages": "2-for-1 margaritas until 10 pm!\nHappy birthday, Dot! 🎂",
      "orvella-rotation-ticker-secs": "120",
    });
    await page.locator("img.rd-qr").waitFor({ timeout: 20_000 });
    expect(await decodeQr(page, "img.rd-qr")).toBe(joinAddress);
    await expect
      .poll(() => page.locator(".rd-featured .rd-tag").textContent(), { timeout: 20_000 })
      .toBe("NOW SINGING");
    expect(await page.locator(".rd-featured .rd-text").textContent()).toBe("AnnAfrica — Toto");
    expect(await page.locator(".rd-ondeck .rd-name").textContent()).toBe("Bea");
    expect(await page.locator(".rd-number").allTextContents()).toEqual(["#3", "#4", "#5"]);
    expect(await page.locator(".rd-stage").getAttribute("data-density")).toBe("roomy");
    expect(await page.locator(".rd-ticker").textContent()).toBe("2-for-1 margaritas until 10 pm!");
    await page.screenshot({ path: join(dir, "rotation-roomy-1920.png") });

    await addSingers(["Fay", "Gus", "Hal", "Ida", "Jo", "Kim", "Lou", "Max", "Ned"]);
    await expect.poll(() => page.locator(".rd-stage").getAttribute("data-density"), { timeout: 20_000 }).toBe("medium");
    await expect.poll(() => page.locator(".rd-count").textContent(), { timeout: 20_000 }).toBe("Current singers: 14");
    await page.screenshot({ path: join(dir, "rotation-medium-1920.png") });

    const more = Array.from({ length: 26 }, (_, i) => `Singer ${String.fromCharCode(65 + i)}`);
    await addSingers(more);
    await expect
      .poll(() => page.locator(".rd-stage").getAttribute("data-density"), { timeout: 20_000 })
      .toBe("compact");
    await expect.poll(() => page.locator(".rd-count").textContent(), { timeout: 20_000 }).toBe("Current singers: 40");
    // The queue grid keeps to its area: every shown card lies inside the window.
    const cards = await page
      .locator(".rd-queue-card")
      .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().bottom));
    expect(cards.length).toBeGreaterThan(0);
    expect(cards.length).toBeLessThan(38);
    expect(Math.max(...cards)).toBeLessThanOrEqual(1080);
    await page.screenshot({ path: join(dir, "rotation-compact-1920.png") });
    expect(pageErrors).toEqual([]);
  });
});
