// The operator interface in Debian's chromium against the real headless program: the main
// window from the console address, its tabs, a singer added through the interface, an event
// from the core, singers another console adds (a focused or dragged row far from the view drawn
// on its own), full screen on F11, the lyrics window opened at its label, and screenshots of
// the main window at 1280 x 800 and at UI scale 1.5.
import { join } from "node:path";
import type { Browser, BrowserContext, ElementHandle, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, startCore, openConsole } from "./harness";

type Row = ElementHandle<Element>;

let core: Core;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let pageErrors: string[] = [];
const consoleErrors: string[] = [];

beforeAll(async () => {
  core = await startCore();
  ({ browser, context, page, pageErrors } = await openConsole(core, {
    prepare: (ctx) => void ctx.on("console", (m) => void (m.type() === "error" && consoleErrors.push(m.text()))),
  }));
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

const lineNames = () => page.locator(".line-name").allTextContents();

describe("the operator console in a browser", () => {
  it("loads the main window from the console address with the default theme", async () => {
    expect(await page.title()).toBe("Orvella");
    await expect(page.getByRole("tab", { name: "Rotation" }).getAttribute("aria-selected")).resolves.toBe("true");
    expect(await page.locator("html").getAttribute("data-theme")).toBe("studio");
    const colours = await page.evaluate(() => {
      const active = document.querySelector(".tab.active")!;
      return {
        body: getComputedStyle(document.body).backgroundColor,
        tab: getComputedStyle(active).backgroundColor,
      };
    });
    expect(colours).toEqual({ body: "rgb(12, 15, 17)", tab: "rgb(212, 154, 66)" });
    // Playback commands are not in this core yet: start-up says so and goes on.
    await expect(page.getByRole("status").textContent()).resolves.toMatch(/not found|^$/);
    await page.screenshot({ path: join(ensureScreenshotDir(), "main-1280x800.png") });
    expect(pageErrors).toEqual([]);
    // The browser is not asked for MIDI before the host turns it on.
    expect(consoleErrors.filter((t) => t.includes("MIDI"))).toEqual([]);
  });

  it("switches tabs by click and by keyboard", async () => {
    await page.getByRole("tab", { name: "Library" }).click();
    expect(await page.getByRole("tab", { name: "Library" }).getAttribute("aria-selected")).toBe("true");
    expect(await page.locator("#panel-rotation").isHidden()).toBe(true);
    await page.keyboard.press("ArrowRight");
    expect(await page.getByRole("tab", { name: "Nimbral" }).getAttribute("aria-selected")).toBe("true");
    await page.getByRole("tab", { name: "Rotation" }).click();
    await page.getByRole("textbox", { name: "Add singer" }).waitFor();
  });

  it("shows a singer added through the interface after the refresh", async () => {
    await page.getByRole("textbox", { name: "Add singer" }).fill("Ann");
    await page.keyboard.press("Enter");
    await expect.poll(lineNames, { timeout: 20_000 }).toEqual(["Ann"]);
    expect(await page.getByRole("status").textContent()).toBe("Ann joined the back of the line");
    await page.getByRole("textbox", { name: "Add singer" }).fill("Bob");
    await page.getByRole("button", { name: "Add singer to the line" }).click();
    await expect.poll(lineNames, { timeout: 20_000 }).toEqual(["Ann", "Bob"]);
    await expect.poll(() => page.locator(".badge").allTextContents()).toContain("2 singers");
    // The core's own view agrees.
    const singers = (await core.invoke("get_singers")).ok as { name: string }[];
    expect(singers.map((s) => s.name)).toEqual(["Ann", "Bob"]);
  });

  it("follows an event from the core", async () => {
    // Another client resets the show; the core's "session-reset" reaches the page, which
    // refreshes the line.
    expect((await core.invoke("reset_session")).error).toBeUndefined();
    await expect.poll(lineNames, { timeout: 20_000 }).toEqual([]);
    await page.getByText("No singers yet").waitFor();
  });

  it("shows the singers another console adds, without a reload", async () => {
    // A second console (this script) adds 300 singers, one call after another.
    for (let i = 1; i <= 300; i++)
      expect((await core.invoke("add_singer", { name: `Guest ${i}` })).error).toBeUndefined();
    await expect.poll(() => page.locator(".badge").allTextContents(), { timeout: 20_000 }).toContain("300 singers");
    // The line draws the rows in view: scrolled to its end, it shows the last two at their places.
    const line = page.getByRole("list", { name: "Singer line" });
    const end = async () => {
      await line.evaluate((e) => (e.scrollTop = e.scrollHeight));
      return line
        .locator(".line-row")
        .evaluateAll((rows) =>
          rows
            .slice(-2)
            .map((r) => `${r.querySelector(".line-pos")?.textContent} ${r.querySelector(".line-name")?.textContent}`),
        );
    };
    await expect.poll(end, { timeout: 20_000 }).toEqual(["299 Guest 299", "300 Guest 300"]);
    // And one it takes out again.
    const guest = ((await core.invoke("get_singers")).ok as { id: string; name: string }[]).find(
      (s) => s.name === "Guest 1",
    )!;
    expect((await core.invoke("delete_singer", { singerId: guest.id })).error).toBeUndefined();
    await expect.poll(end, { timeout: 20_000 }).toEqual(["298 Guest 299", "299 Guest 300"]);
  });

  it("draws a focused or dragged row far above the view on its own, at its place", async () => {
    const line = page.getByRole("list", { name: "Singer line" });
    const lastPlace = () => line.locator(".line-row").last().locator(".line-pos").textContent();
    // The row's place in the list's scrolled content, and the content's height.
    const place = (row: Row) =>
      row.evaluate((r) => {
        const list = r.parentElement!;
        return [
          Math.round(r.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop),
          list.scrollHeight,
        ];
      });
    const holds: [string, (row: Row) => Promise<void>, (row: Row) => Promise<void>][] = [
      [
        "focused",
        (row) => row.evaluate((r) => (r as HTMLElement).focus()),
        (row) => row.evaluate((r) => (r as HTMLElement).blur()),
      ],
      ["dragged", (row) => row.dispatchEvent("dragstart"), (row) => row.dispatchEvent("dragend")],
    ];
    try {
      for (const [what, hold, release] of holds) {
        await line.evaluate((e) => (e.scrollTop = 0));
        await expect.poll(() => line.locator(".line-row").nth(5).locator(".line-pos").textContent()).toBe("6");
        const row = (await line.locator(".line-row").nth(5).elementHandle())!;
        const at = await place(row);
        await hold(row);
        await line.evaluate((e) => (e.scrollTop = e.scrollHeight));
        await expect.poll(lastPlace, { timeout: 20_000 }).toBe("299");
        // The view's rows and the held one, not every row between them; the held row where it
        // stood, in a list as tall as before.
        const drawn = await line.locator(".line-row").count();
        expect([what, drawn < 60, await row.evaluate((r) => r.isConnected), await place(row)]).toEqual([
          what,
          true,
          true,
          at,
        ]);
        if (what === "focused")
          await page.screenshot({ path: join(ensureScreenshotDir(), "line-end-focus-above-1280x800.png") });
        await release(row);
      }
    } finally {
      // The next tests start from an empty line.
      expect((await core.invoke("reset_session")).error).toBeUndefined();
    }
    await expect.poll(lineNames, { timeout: 20_000 }).toEqual([]);
  });

  it("says in the MIDI card, and only there, that the browser refused MIDI once the host turned it on", async () => {
    await page.getByRole("tab", { name: "Settings" }).click();
    const card = page.getByRole("region", { name: "MIDI Controllers & DJ Hardware" });
    const access = card.locator(".midi-access");
    await expect.poll(() => access.textContent(), { timeout: 10_000 }).toContain("MIDI is off in this window.");
    // This test browser refuses every page its MIDI.
    await access.getByRole("button", { name: "Turn on MIDI" }).click();
    await expect
      .poll(() => access.textContent(), { timeout: 10_000 })
      .toMatch(/^MIDI access was refused \(NotAllowedError[^)]*\)\. Allow MIDI for this page/);
    expect(consoleErrors.filter((t) => t.includes("MIDI"))).toEqual([]);
    // Refused, it is off again: the next start does not ask, and says nothing.
    expect(await page.evaluate(() => localStorage.getItem("orvella-midi-enabled"))).toBeNull();
    await page.reload();
    await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
    await page.getByRole("tab", { name: "Settings" }).click();
    await expect.poll(() => access.textContent(), { timeout: 10_000 }).toContain("MIDI is off in this window.");
    expect(consoleErrors.filter((t) => t.includes("MIDI"))).toEqual([]);
    await page.getByRole("tab", { name: "Rotation" }).click();
  });

  it("sends F11 to the core as full screen of the main window", async () => {
    await page.locator("body").click({ position: { x: 640, y: 400 } });
    await page.keyboard.press("F11");
    await expect.poll(() => page.evaluate(() => document.fullscreenElement !== null), { timeout: 20_000 }).toBe(true);
    await page.keyboard.press("F11");
    await expect.poll(() => page.evaluate(() => document.fullscreenElement !== null), { timeout: 20_000 }).toBe(false);
  });

  it("opens the lyrics window at its label and hides it again", async () => {
    const popup = context.waitForEvent("page", { timeout: 20_000 });
    await page.getByRole("button", { name: "Launch the singer screen" }).click();
    const lyrics = await popup;
    await lyrics.locator('main[data-view="lyrics"]').waitFor({ timeout: 20_000 });
    expect(new URL(lyrics.url()).searchParams.get("window")).toBe("lyrics");
    await page.getByRole("button", { name: "Hide the singer screen" }).waitFor();
    expect((await core.invoke("get_lyrics_window_visible")).ok).toBe(true);

    const closed = lyrics.waitForEvent("close", { timeout: 20_000 });
    await page.getByRole("button", { name: "Hide the singer screen" }).click();
    await closed;
    await page.getByRole("button", { name: "Launch the singer screen" }).waitFor();
    await expect.poll(async () => (await core.invoke("get_lyrics_window_visible")).ok).toBe(false);
  });

  it("scales the interface to 1.5 with Ctrl and + and keeps it without overlap", async () => {
    for (let i = 0; i < 5; i++) await page.keyboard.press("Control+Equal");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("orvella-ui-scale"))).toBe("1.5");
    await core.invoke("add_singer", { name: "Cyrus the Very Long Stage Name" });
    await core.invoke("reset_applause");
    await page.getByRole("textbox", { name: "Add singer" }).fill("Di");
    await page.keyboard.press("Enter");
    await expect.poll(lineNames, { timeout: 20_000 }).toContain("Di");
    const layout = await page.evaluate(() => {
      const box = (sel: string) => document.querySelector(sel)!.getBoundingClientRect();
      const header = box(".header");
      const status = box(".status-line");
      const panels = box(".tab-panels");
      const add = box(".add-singer");
      const rotation = box(".pane-rotation");
      return {
        zoom: getComputedStyle(document.documentElement).getPropertyValue("--ui-scale").trim(),
        stacked: header.bottom <= status.top + 0.5 && status.bottom <= panels.top + 0.5,
        addInside: add.bottom <= rotation.bottom + 0.5 && add.right <= rotation.right + 0.5,
        noPageScroll:
          document.documentElement.scrollWidth <= window.innerWidth + 1 &&
          document.documentElement.scrollHeight <= window.innerHeight + 1 &&
          window.scrollY === 0 &&
          header.top >= 0,
      };
    });
    expect(layout).toEqual({ zoom: "1.5", stacked: true, addInside: true, noPageScroll: true });
    await page.screenshot({ path: join(ensureScreenshotDir(), "main-1280x800-scale-1.5.png") });
    for (let i = 0; i < 5; i++) await page.keyboard.press("Control+Minus");
    expect(pageErrors).toEqual([]);
  });
});
