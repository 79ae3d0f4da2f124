// The singers' phones of the browser tests: chromium pages at a phone's size on the local
// server's address, the singer's usual steps on them, and the host's approval in the console.
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { expect } from "vitest";
import { type Core, ensureScreenshotDir } from "./harness";
import { videoSong } from "./media";

// The songs the phones find: one ten-minute video song copied under each artist and title
// ("KV1-01 - Artist - Title.mp4") into a library folder in the data folder, scanned into the
// catalog.
export async function songLibrary(core: Core, songs: [string, string][]): Promise<void> {
  const library = join(core.dataDir, "library");
  mkdirSync(library, { recursive: true });
  const video = join(core.dataDir, "song.mp4");
  videoSong(video, 600);
  for (const [artist, title] of songs) copyFileSync(video, join(library, `KV1-01 - ${artist} - ${title}.mp4`));
  expect((await core.invoke("scan_library_cmd", { libraryPath: library })).error).toBeUndefined();
}

export interface PhoneLook {
  landscape?: boolean;
  dark?: boolean;
  bigText?: boolean;
}

// Phones in one browser, each in a context of its own (its own storage, as a phone has), and
// the uncaught errors of their pages.
export function phoneKit(browser: () => Browser) {
  const contexts: BrowserContext[] = [];
  const errors: string[] = [];
  return {
    contexts,
    errors,
    async open(port: number, options: PhoneLook = {}): Promise<Page> {
      const context = await browser().newContext({
        viewport: options.landscape ? { width: 640, height: 360 } : { width: 360, height: 640 },
        isMobile: true,
        hasTouch: true,
        deviceScaleFactor: 2,
        colorScheme: options.dark ? "dark" : "light",
      });
      contexts.push(context);
      const page = await context.newPage();
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(`http://127.0.0.1:${port}/`);
      // A phone set to twice the text size.
      if (options.bigText) await bigText(page);
      return page;
    },
  };
}

export const bigText = (page: Page) => page.addStyleTag({ content: "html { font-size: 200% !important; }" });

export async function joinAs(page: Page, name: string): Promise<void> {
  await page.getByRole("textbox", { name: "Stage name" }).fill(name);
  await page.getByRole("button", { name: "Join" }).tap();
  await expect.poll(() => page.getByRole("status").first().textContent()).toContain("Connected");
}

export const pill = (page: Page) => page.locator(".pill").textContent();
export const place = (page: Page) => page.locator(".place .place-big").first().textContent();
export const noticeTexts = (page: Page) => page.locator(".notice span").allTextContents();

export async function request(page: Page, query: string, title: string): Promise<void> {
  await page.getByRole("button", { name: "Songs" }).tap();
  await page.getByRole("searchbox").fill(query);
  const button = page.getByRole("button", { name: `Request ${title}`, exact: true });
  await button.waitFor({ timeout: 20_000 });
  await button.tap();
  const sheet = page.getByRole("dialog", { name: "Request a song" });
  await sheet.getByRole("button", { name: "Send request" }).tap();
  await sheet.waitFor({ state: "detached" });
}

export const statusLine = (console_: Page) => console_.getByTestId("status-line").textContent();

// The host approves the singer's request card in the console's inbox; `song` picks one of the
// singer's cards by its title.
export async function approve(console_: Page, name: string, song?: string): Promise<void> {
  let card = console_.getByRole("article", { name: `Request from ${name}` });
  if (song) card = card.filter({ hasText: song });
  await card.waitFor({ timeout: 30_000 });
  await card.getByRole("button", { name: "Approve" }).click();
  await expect.poll(() => statusLine(console_), { timeout: 20_000 }).toBe(`Approved request for ${name}`);
  await card.waitFor({ state: "detached" });
}

export async function lineNames(core: Core): Promise<string[]> {
  const view = (await core.invoke("get_line_view")).ok as { slots: { names: string[] }[] };
  return view.slots.map((s) => s.names.join("+"));
}

export const shot = (page: Page, name: string) =>
  page.screenshot({ path: join(ensureScreenshotDir(), `phone-${name}.png`) });
