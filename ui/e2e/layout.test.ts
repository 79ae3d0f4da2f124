// The console read as a host reads it, in Debian's chromium against the real headless program:
// a line of 300 singers with long names at 1280 x 800 and 1920 x 1080 (whole names, waits in
// hours, a row menu at the bottom that opens upwards), the DJ page with its library dock in use
// (the decks and the mixer stay in view while the dock scrolls), the DJ inbox with unread
// conversations, and the display windows at their default 800 x 600. Screenshots of each land in
// e2e/screenshots.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, launchBrowser, skipOnboarding, startCore } from "./harness";
import {
  INBOX_KEY,
  LONG_NAMES,
  SHORT_NAMES,
  type Song,
  fillLine,
  inboxState,
  longLine,
  ok as okOn,
  seedSongs,
  tone,
} from "./lineFixture";

const LONG = LONG_NAMES;
const SHORT = SHORT_NAMES;
const SINGERS = 300;

let core: Core;
let browser: Browser;
let breaks: string;
let songs: Song[] = [];
const pageErrors: string[] = [];

const ok = (cmd: string, args: Record<string, unknown> = {}) => okOn(core, cmd, args);

// The console in a fresh context of `width` x `height`, with `session` put in its session storage.
async function consoleAt(width: number, height: number, session: Record<string, string> = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width, height } });
  await skipOnboarding(context);
  await context.addInitScript(
    ({ folder, session }) => {
      if (localStorage.getItem("setting_break_track_library_path") === null)
        localStorage.setItem("setting_break_track_library_path", folder);
      for (const [k, v] of Object.entries(session))
        if (sessionStorage.getItem(k) === null) sessionStorage.setItem(k, v);
    },
    { folder: breaks, session },
  );
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(core.url);
  await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
  return page;
}

// Whether an element's text is drawn whole: nothing clipped in either direction.
const drawnWhole = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((els) =>
    els.map((e) => ({
      text: e.textContent ?? "",
      whole: e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1,
    })),
  );

beforeAll(async () => {
  core = await startCore();
  breaks = join(core.dataDir, "breaks");
  mkdirSync(breaks, { recursive: true });
  for (let i = 0; i < 30; i++)
    tone(join(breaks, `Break Artist ${i} - Break Track ${String(i).padStart(2, "0")}.wav`), 2);
  songs = await seedSongs(core, SINGERS);
  await fillLine(core, longLine(SINGERS), songs);
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("the line of 300 singers", () => {
  for (const [width, height] of [
    [1280, 800],
    [1920, 1080],
  ]) {
    it(`shows whole names, waits in hours and a bottom row's menu inside the window at ${width} x ${height}`, async () => {
      const dir = ensureScreenshotDir();
      const page = await consoleAt(width, height);
      const line = page.getByRole("list", { name: "Singer line" });
      await line.locator(".line-row .line-name", { hasText: LONG[0] }).waitFor({ timeout: 30_000 });
      await page.screenshot({ path: join(dir, `layout-line-${width}.png`) });
      expect((await drawnWhole(page, ".line-row .line-name")).slice(0, LONG.length).map((n) => n.text)).toEqual(LONG);
      // The line draws the rows in view: read through it a view at a time, every name whole.
      const seen = new Map<string, boolean>();
      for (let at = 0; seen.size < SINGERS && at < 4 * SINGERS; at++) {
        for (const n of await drawnWhole(page, ".line-row .line-name")) seen.set(n.text, n.whole);
        await line.evaluate(
          (e) =>
            new Promise<void>((done) => {
              e.scrollTop += e.clientHeight;
              requestAnimationFrame(() => requestAnimationFrame(() => done()));
            }),
        );
      }
      expect(seen.size).toBe(SINGERS);
      expect([...seen].filter(([, whole]) => !whole)).toEqual([]);
      // Each name carries its whole text as its tooltip too.
      await line.evaluate((e) => (e.scrollTop = 0));
      await line.locator(".line-row .line-name", { hasText: LONG[0] }).waitFor();
      expect(await line.locator(".line-name").first().getAttribute("title")).toBe(LONG[0]);

      // The last singer waits 299 songs of four minutes: about 20 hours.
      await line.evaluate((e) => (e.scrollTop = e.scrollHeight));
      const last = line.locator(".line-row", { hasText: longLine(SINGERS)[SINGERS - 1] });
      await last.waitFor();
      await last.scrollIntoViewIfNeeded();
      expect(await last.locator(".line-pos").textContent()).toBe(String(SINGERS));
      expect(await last.locator(".tag.wait").textContent()).toMatch(/^~\d+h( \d+m)?$/);
      const box = (await last.boundingBox())!;
      await page.mouse.click(box.x + 40, box.y + box.height - 4, { button: "right" });
      const menu = page.getByRole("menu");
      await menu.waitFor();
      await page.screenshot({ path: join(dir, `layout-line-menu-${width}.png`) });
      const remove = menu.getByRole("menuitem", { name: "🗑 Remove…" });
      await remove.scrollIntoViewIfNeeded();
      const r = (await remove.boundingBox())!;
      expect(r.y).toBeGreaterThanOrEqual(0);
      expect(r.y + r.height).toBeLessThanOrEqual(height);
      const m = (await menu.boundingBox())!;
      expect(m.y + m.height).toBeLessThanOrEqual(height);
      expect(await menu.evaluate((e) => e.classList.contains("up"))).toBe(true);
      await remove.click();
      await page.getByRole("dialog").waitFor();
      await page.keyboard.press("Escape");
      await page.context().close();
    });
  }
});

const SIZES = [
  [1280, 800],
  [1920, 1080],
] as const;

describe("the DJ page with the library dock in use", () => {
  for (const [width, height] of SIZES) {
    it(`keeps the decks and the mixer in view while the dock's list scrolls on its own at ${width} x ${height}`, async () => {
      const dir = ensureScreenshotDir();
      const page = await consoleAt(width, height);
      await page.getByRole("tab", { name: "Lullmix" }).click();
      const dock = page.getByRole("region", { name: "Break-music library" });
      await dock.locator(".dj-track-row").nth(24).waitFor({ timeout: 30_000 });
      await page.screenshot({ path: join(dir, `layout-dj-${width}.png`) });
      const inView = async () => {
        const out: Record<string, boolean> = {};
        for (const name of ["Deck A", "Deck B", "Mixer"]) {
          const b = (await page.getByRole("region", { name }).boundingBox())!;
          out[name] = b.y >= 0 && b.y + 40 <= height;
        }
        return out;
      };
      expect(await inView()).toEqual({ "Deck A": true, "Deck B": true, Mixer: true });
      const deckTop = (await page.getByRole("region", { name: "Deck A" }).boundingBox())!.y;
      // Scroll the dock's list to its end with the wheel and type a search: the decks stay put.
      const rows = dock.locator(".dj-dock-body");
      await rows.hover();
      for (let i = 0; i < 12; i++) await page.mouse.wheel(0, 400);
      await expect.poll(() => rows.evaluate((e) => e.scrollTop > 0)).toBe(true);
      await dock.locator(".dj-track-row").last().scrollIntoViewIfNeeded();
      expect((await page.getByRole("region", { name: "Deck A" }).boundingBox())!.y).toBe(deckTop);
      expect(await inView()).toEqual({ "Deck A": true, "Deck B": true, Mixer: true });
      // The dock itself lies inside the window.
      const d = (await dock.boundingBox())!;
      expect(d.y + d.height).toBeLessThanOrEqual(height + 1);
      expect(await page.getByTestId("dj-page").evaluate((e) => e.scrollHeight <= e.clientHeight + 1)).toBe(true);
      await page.screenshot({ path: join(dir, `layout-dj-dock-${width}.png`) });
      await page.context().close();
    });
  }
});

describe("the DJ inbox with unread conversations", () => {
  for (const [width, height] of SIZES) {
    it(`draws each unread count on its own conversation row at ${width} x ${height}`, async () => {
      const dir = ensureScreenshotDir();
      const page = await consoleAt(width, height, { [INBOX_KEY]: inboxState() });
      await page.getByRole("button", { name: "DJ Inbox (Messages, Buy Requests, Tips)" }).click();
      const rows = page.getByRole("region", { name: "Singer conversations" }).locator(".dj-conversation");
      await rows.first().waitFor();
      await page.screenshot({ path: join(dir, `layout-dj-inbox-${width}.png`) });
      const badges = await rows.evaluateAll((els) =>
        els.map((row) => {
          const badge = row.querySelector(".count-badge");
          const name = row.querySelector(".dj-conversation-name")?.firstChild?.textContent ?? "";
          if (!badge) return { name, count: null, inside: true };
          const a = row.getBoundingClientRect();
          const b = badge.getBoundingClientRect();
          return {
            name,
            count: badge.textContent,
            inside: b.left >= a.left && b.right <= a.right && b.top >= a.top && b.bottom <= a.bottom,
          };
        }),
      );
      expect(badges.sort((a, b) => a.name.localeCompare(b.name))).toEqual([
        { name: "Alice", count: "2", inside: true },
        { name: "Ben", count: "1", inside: true },
        { name: "Cleo", count: null, inside: true },
      ]);
      await page.context().close();
    });
  }
});

describe("the display windows at 800 x 600", () => {
  it("shows short names whole in the rotation display and the lyrics window's upcoming list", async () => {
    const dir = ensureScreenshotDir();
    // A fresh show of six short names for the screens.
    await ok("reset_session");
    expect(((await ok("get_line_view")) as { slots: unknown[] }).slots).toEqual([]);
    await fillLine(core, SHORT, songs);
    for (const [label, selector, main] of [
      ["rotation", ".rd-name", 'main[data-view="rotation"]'],
      ["lyrics", ".ly-row-name", 'main[data-view="lyrics"]'],
    ] as const) {
      const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
      const page = await context.newPage();
      page.on("pageerror", (e) => pageErrors.push(`${label}: ${String(e)}`));
      await page.goto(`${core.url}&window=${label}`);
      await page.locator(main).waitFor({ timeout: 30_000 });
      await expect.poll(() => page.locator(selector).count(), { timeout: 20_000 }).toBeGreaterThanOrEqual(4);
      await page.screenshot({ path: join(dir, `layout-${label}-800.png`) });
      const names = await drawnWhole(page, selector);
      expect(names.filter((n) => !n.whole)).toEqual([]);
      expect(names.map((n) => n.text.trim()).filter((t) => SHORT.includes(t)).length).toBeGreaterThanOrEqual(4);
      await context.close();
    }
    expect(pageErrors).toEqual([]);
  });
});
