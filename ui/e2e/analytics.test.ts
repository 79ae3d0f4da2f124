// The analytics tab in Debian's chromium against the real headless program: after a few songs
// are sung, tonight's proof sheet shows them and Print Report opens the report page; the history
// section shows them beside two imported nights, and the venue report export writes its CSV file.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { type Core, ensureScreenshotDir, startCore, openConsole } from "./harness";
import { videoSong } from "./media";

const SUNG: [string, string, string][] = [
  ["Ann", "Toto", "Africa"],
  ["Bob", "ABBA", "Dancing Queen"],
  ["Cy", "Queen", "Bohemian Rhapsody"],
];

let core: Core;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let pageErrors: string[] = [];
const prompts: string[] = [];

// Another host's history: Ann sang Africa on two earlier nights, Dee sang once.
const IMPORTED =
  "Singer,Artist,Song,Date\nAnn,Toto,Africa,2026-11-20 21:00:00\nann,TOTO,Africa,2026-11-27 21:30:00\nDee,ABBA,Waterloo,2026-11-27 22:00:00\n";

async function ok(cmd: string, args: Record<string, unknown> = {}) {
  const r = await core.invoke(cmd, args);
  expect(r.error, `${cmd}: ${r.error}`).toBeUndefined();
  return r.ok;
}

beforeAll(async () => {
  core = await startCore();
  const libraryDir = join(core.dataDir, "library");
  mkdirSync(libraryDir, { recursive: true });
  const source = join(core.dataDir, "song.mp4");
  videoSong(source, 2);
  SUNG.forEach(([, artist, title], i) =>
    copyFileSync(source, join(libraryDir, `KV${100 + i}-01 - ${artist} - ${title}.mp4`)),
  );
  await ok("scan_library_cmd", { libraryPath: libraryDir });
  for (const [name, artist, title] of SUNG) {
    await ok("add_singer", { name });
    await ok("add_song_request", {
      singerName: name,
      songFilepath: join(libraryDir, `KV${100 + SUNG.findIndex((s) => s[0] === name)}-01 - ${artist} - ${title}.mp4`),
      songTitle: title,
      songArtist: artist,
    });
  }
  // Each short song plays to its end, which completes the turn and records it in the history.
  for (let i = 0; i < SUNG.length; i++) {
    await ok("start_playing");
    await vi.waitFor(
      async () => {
        if (((await ok("get_line_view")) as { in_progress: unknown }).in_progress !== null)
          throw new Error("the song is still playing");
      },
      { timeout: 20_000, interval: 100 },
    );
  }
  const imported = join(core.dataDir, "other-host.csv");
  writeFileSync(imported, IMPORTED);
  await ok("import_history_file", { filePath: imported });
  ({ browser, context, page, pageErrors } = await openConsole(core, {
    context: { viewport: { width: 1280, height: 900 } },
  }));
  // The browser console's save dialog asks for the path in a prompt.
  page.on("dialog", (d) => void (d.type() === "prompt" ? d.accept(prompts.shift() ?? "") : d.dismiss()));
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("the analytics tab in a browser", () => {
  it("shows tonight's sung songs", async () => {
    await page.getByRole("tab", { name: "Analytics" }).click();
    await page.getByText("Tonight's proof sheet").waitFor({ timeout: 20_000 });
    const log = page.getByRole("region", { name: "Performance log" });
    await expect.poll(() => log.locator("tbody tr").count(), { timeout: 20_000 }).toBe(3);
    const text = await log.textContent();
    for (const [name, , title] of SUNG) {
      expect(text).toContain(name);
      expect(text).toContain(title);
    }
    await expect.poll(() => page.locator(".metric-card strong").first().textContent()).toBe("3");
    expect(await page.getByRole("button", { name: "Copy CSV" }).isDisabled()).toBe(false);
    await page.screenshot({ path: join(ensureScreenshotDir(), "analytics-tab.png") });
  });

  it("opens the report page from Print Report", async () => {
    const popup = context.waitForEvent("page", { timeout: 20_000 });
    await page.getByRole("button", { name: "Print Report" }).click();
    const report = await popup;
    await expect.poll(() => report.title(), { timeout: 20_000 }).toBe("Venue analytics report");
    const body = await report.locator("pre").textContent();
    expect(body).toMatch(
      /^Venue analytics report\nDate: \d{4}-\d{2}-\d{2}\nGig: No gig selected\n\nTotal singers: 3\nCompleted songs: 3\n/,
    );
    expect(body).toContain("Staffing: Peak activity was 3 completed songs at ");
    // The report window's print request would hold up the console's page beside it.
    await report.close();
    expect(pageErrors).toEqual([]);
  });

  it("shows the sung songs in the history, night by night and most sung", async () => {
    const history = page.getByRole("region", { name: "History", exact: true });
    await history.waitFor({ timeout: 20_000 });
    await expect.poll(() => history.locator(".night-bar").count(), { timeout: 20_000 }).toBe(3);
    expect(await history.locator(":scope > p").first().textContent()).toBe(
      "6 performances · 4 singers · 4 distinct songs · 3 nights",
    );
    const latest = await page.getByRole("region", { name: "Latest performances" }).textContent();
    for (const [name, , title] of SUNG) {
      expect(latest).toContain(name);
      expect(latest).toContain(title);
    }
    await page
      .getByRole("region", { name: "Performance history" })
      .screenshot({ path: join(ensureScreenshotDir(), "analytics-history.png") });

    await history.locator(".night-bar").last().click();
    await expect
      .poll(() => page.getByRole("region", { name: "Set list" }).locator("tbody tr").count(), { timeout: 20_000 })
      .toBe(3);
    expect(await history.locator(":scope > p").first().textContent()).toBe(
      "3 performances · 3 singers · 3 distinct songs ",
    );

    await history.locator(".night-bar.active").click();
    await expect
      .poll(() => history.locator(":scope > p").first().textContent(), { timeout: 20_000 })
      .toContain("· 3 nights");

    await page.getByRole("button", { name: "🎤 Most sung" }).click();
    const rows = page.getByRole("region", { name: "Most sung" }).locator("tbody tr");
    await expect.poll(() => rows.count()).toBe(4);
    expect(await rows.first().locator("td").allTextContents()).toEqual(
      expect.arrayContaining(["Ann", "Africa Toto", "3×"]),
    );
    await page
      .getByRole("region", { name: "Most sung" })
      .screenshot({ path: join(ensureScreenshotDir(), "analytics-most-sung.png") });
  });

  it("exports the venue report of tonight as a CSV file", async () => {
    await page.getByRole("button", { name: "📋 History & Venue Reports" }).click();
    const report = page.getByRole("region", { name: "Venue report" });
    const tonight = await report.getByLabel("Report night").locator("option").nth(1).getAttribute("value");
    expect(tonight).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    await report.getByLabel("Report night").selectOption(tonight!);
    const dest = join(core.dataDir, `orvella-report-all-gigs-${tonight}.csv`);
    prompts.push(dest);
    await report.getByRole("button", { name: "Export CSV…" }).click();
    await expect
      .poll(() => report.locator(".export-status").textContent(), { timeout: 20_000 })
      .toBe(`Report saved to ${dest}`);
    const csv = readFileSync(dest, "utf8");
    expect(csv.split("\n").slice(0, 5)).toEqual([
      "metric,value",
      `scope_date,${tonight}`,
      "scope_gig,all",
      "completed_songs,3",
      "total_singers,3",
    ]);
    for (const [name, artist, title] of SUNG) expect(csv).toContain(`,${name},${artist},${title},`);
    expect(csv).not.toContain("Waterloo");
    await report.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(ensureScreenshotDir(), "analytics-venue-report.png") });
    expect(pageErrors).toEqual([]);
  });
});
