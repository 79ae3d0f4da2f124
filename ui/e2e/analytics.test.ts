// The analytics tab in Debian's chromium against the real headless program: after a few songs
// are sung, tonight's proof sheet shows them and Print Report opens the report page.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, startCore, openConsole } from "./harness";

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
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=64x48:r=5:d=60", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", "-y", source]);
  SUNG.forEach(([, artist, title], i) => copyFileSync(source, join(libraryDir, `KV${100 + i}-01 - ${artist} - ${title}.mp4`)));
  await ok("scan_library_cmd", { libraryPath: libraryDir });
  for (const [name, artist, title] of SUNG) {
    await ok("add_singer", { name });
    await ok("add_song_request", { singerName: name, songFilepath: join(libraryDir, `KV${100 + SUNG.findIndex((s) => s[0] === name)}-01 - ${artist} - ${title}.mp4`), songTitle: title, songArtist: artist });
  }
  for (let i = 0; i < SUNG.length; i++) {
    await ok("start_playing");
    await ok("complete_current");
  }
  ({ browser, context, page, pageErrors } = await openConsole(core, { context: { viewport: { width: 1280, height: 900 } } }));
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
    for (const [name, , title] of SUNG) expect(text).toContain(name), expect(text).toContain(title);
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
    expect(body).toMatch(/^Venue analytics report\nDate: \d{4}-\d{2}-\d{2}\nGig: No gig selected\n\nTotal singers: 3\nCompleted songs: 3\n/);
    expect(body).toContain("Staffing: Peak activity was 3 completed songs at ");
    expect(pageErrors).toEqual([]);
  });
});
