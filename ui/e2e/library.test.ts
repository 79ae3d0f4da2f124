// The library page in Debian's chromium against the real headless program with a generated
// library: the folder chosen and scanned with its progress on screen, an unparsed song fixed,
// a broken zip found by the audit and quarantined, the songbook exported, and screenshots.
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, startCore, openConsole } from "./harness";
import { videoSong } from "./media";

const ARTISTS = ["Queen", "ABBA", "Journey", "Toto", "Adele", "Lizzo", "Elton John", "Dolly Parton"];
const TITLES = [
  "Sunrise Boulevard",
  "Paper Moon Parade",
  "Electric Harbour",
  "Velvet Thunder",
  "Copper Skies",
  "Midnight Ferry",
  "Glass Orchard",
  "Northern Static",
];

let core: Core;
let browser: Browser;
let page: Page;
let libraryDir: string;
let songs = 0;
let pageErrors: string[] = [];

const scanStatus = () => page.getByTestId("scan-status").textContent();
const message = () => page.locator(".library-message").textContent();
const card = (name: string) => page.getByRole("region", { name });

beforeAll(async () => {
  core = await startCore();
  libraryDir = join(core.dataDir, "library");
  mkdirSync(join(libraryDir, "Pop"), { recursive: true });
  const source = join(core.dataDir, "song.mp4");
  videoSong(source, 2);
  // Enough files that the scan reports its progress while it walks them.
  ARTISTS.forEach((artist, a) => {
    for (let t = 1; t <= 8; t++) {
      copyFileSync(
        source,
        join(libraryDir, "Pop", `KV${1000 + a}-${String(t).padStart(2, "0")} - ${artist} - ${TITLES[(t + a) % 8]}.mp4`),
      );
      songs++;
    }
  });
  // A second brand's copy makes a duplicate group with two versions.
  copyFileSync(source, join(libraryDir, "SC8125-03 - Queen - Paper Moon Parade.mp4"));
  songs++;
  copyFileSync(source, join(libraryDir, "mysterytrack.mp4"));
  songs++;
  writeFileSync(join(libraryDir, "KV9999-01 - Broken - Zip Song.zip"), "this is not a zip archive at all");
  ({ browser, page, pageErrors } = await openConsole(core, { context: { viewport: { width: 1280, height: 900 } } }));
  await page.getByRole("tab", { name: "Library" }).click();
  await page
    .getByText("No library folder chosen yet — pick the folder that holds your karaoke files.")
    .waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("the library page in a browser", () => {
  it("chooses the folder and scans it with its progress on screen", async () => {
    // Every text the scan status shows, as the host would have read it.
    await page.evaluate(() => {
      const w = window as unknown as { scanTexts: string[] };
      w.scanTexts = [];
      new MutationObserver(() => {
        const t = document.querySelector('[data-testid="scan-status"]')?.textContent;
        if (t && w.scanTexts[w.scanTexts.length - 1] !== t) w.scanTexts.push(t);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    page.once("dialog", (d) => void d.accept(libraryDir));
    await page.getByRole("button", { name: "Choose Folder…" }).click();
    await expect.poll(scanStatus, { timeout: 60_000 }).toMatch(/^Imported \d+ songs$/);
    const texts = await page.evaluate(() => (window as unknown as { scanTexts: string[] }).scanTexts);
    expect(texts[0]).toBe("Scanning library…");
    expect(
      texts.some((t) =>
        /^(Scanning… \d+ \/ \d+ files|Walking library folder…|Importing… \d+ \/ \d+ changed songs|No changes to import — finishing up…)$/.test(
          t,
        ),
      ),
    ).toBe(true);
    await expect.poll(() => page.locator(".library-path").textContent()).toBe(libraryDir);
    await expect.poll(() => card("Library folder").textContent()).toContain("Watcher: Active");
    const count = (await core.invoke("get_song_count_cmd")).ok as number;
    expect(count).toBeGreaterThanOrEqual(songs);
    await expect.poll(() => card("Library folder").textContent()).toContain(`${count} songs`);
    // The scan's brands appear in the priority list and the duplicate group is listed.
    await expect
      .poll(() => page.locator(".brand-code").allTextContents())
      .toEqual(expect.arrayContaining(["KV", "SC"]));
    await card("Duplicate tracks").getByRole("button", { name: "Queen - Paper Moon Parade" }).click();
    const versions = card("Version options");
    await versions.getByText("Version Options: Queen - Paper Moon Parade").waitFor();
    await expect.poll(() => versions.locator("tbody tr").count()).toBe(2);
    await expect.poll(() => versions.getByText("DEFAULT", { exact: true }).count()).toBe(1);
  });

  it("fixes an unparsed song with the editor", async () => {
    const unparsed = card("Fix unparsed songs");
    const row = unparsed.locator(".unparsed-row", { hasText: "mysterytrack.mp4" });
    await row.waitFor({ timeout: 20_000 });
    await row.getByRole("button", { name: "Fix…" }).click();
    const editor = unparsed.getByRole("group", { name: "Song editor" });
    await editor.getByRole("textbox", { name: "Artist" }).fill("The Mystery Band");
    await editor.getByRole("textbox", { name: "Title" }).fill("Lost Song");
    await editor.getByRole("textbox", { name: "Artist" }).press("Enter");
    await expect.poll(message, { timeout: 20_000 }).toMatch(/^Song fixed and file renamed to ".*Lost Song.*"\.$/);
    await expect.poll(() => unparsed.locator(".unparsed-row", { hasText: "mysterytrack.mp4" }).count()).toBe(0);
    const found = (await core.invoke("search_songs_cmd", { query: "Mystery Band", page: 1, pageSize: 5 })).ok as {
      songs: { title: string; filename: string }[];
    };
    expect(found.songs.map((s) => s.title)).toEqual(["Lost Song"]);
    expect(readdirSync(libraryDir)).not.toContain("mysterytrack.mp4");
  });

  it("finds the broken zip with the audit and quarantines it", async () => {
    const audit = card("Corrupt file audit");
    await audit.getByRole("button", { name: "Run Audit" }).click();
    await audit.locator(".audit-line", { hasText: "Zip Song.zip" }).waitFor({ timeout: 30_000 });
    await audit.getByRole("button", { name: /^Quarantine All Flagged \(1\)$/ }).click();
    const dialog = page.getByRole("dialog", { name: "Move 1 file to Quarantine?" });
    await dialog
      .getByText(
        "Every flagged file moves to the library's Quarantine folder and leaves the catalog, then the library rescans. Nothing is deleted.",
      )
      .waitFor();
    await page.screenshot({ path: join(ensureScreenshotDir(), "library-quarantine-confirm.png") });
    await dialog.getByRole("button", { name: "Quarantine them" }).click();
    await expect
      .poll(message, { timeout: 60_000 })
      .toBe("Quarantine and rescan complete. Deleted nothing — review the Quarantine folder.");
    expect(existsSync(join(libraryDir, "KV9999-01 - Broken - Zip Song.zip"))).toBe(false);
    // The quarantine folder sits beside the library, one folder per reason.
    expect(readdirSync(join(`${libraryDir} - Quarantine`, "corrupt"))).toEqual(["KV9999-01 - Broken - Zip Song.zip"]);
    await expect.poll(() => audit.locator(".audit-line").count()).toBe(0);
  });

  it("exports the songbook to a typed path", async () => {
    const target = join(core.dataDir, "songbook.csv");
    page.once("dialog", (d) => void d.accept(target));
    await card("Library statistics").getByRole("button", { name: "Export Songbook CSV" }).click();
    await expect.poll(message, { timeout: 20_000 }).toMatch(/^Songbook exported: \d+ songs\.$/);
    const csv = readFileSync(target, "utf8");
    expect(csv).toContain("The Mystery Band,Lost Song");
    expect(csv).toContain("Queen,Paper Moon Parade");
  });

  it("looks right: screenshots of the page", async () => {
    const dir = ensureScreenshotDir();
    await page.locator(".library-page").evaluate((e) => e.scrollTo(0, 0));
    await page.screenshot({ path: join(dir, "library-page.png") });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.screenshot({ path: join(dir, "library-page-1080.png"), fullPage: true });
    expect(pageErrors).toEqual([]);
  });
});
