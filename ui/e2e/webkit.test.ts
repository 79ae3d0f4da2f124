// The console in the desktop window's engine (WebKitGTK, through Debian's WebKitWebDriver and
// MiniBrowser under Xvfb) against the real headless program, beside Debian's chromium: the DJ
// page's vertical faders are drawn with their tracks and move by keyboard and by a mouse drag,
// the engine's values following (read back through the console); the form controls take the
// theme's colours; the line of 300 singers, the DJ inbox and the display windows read as in
// chromium; and screenshots of each at 1280 x 800 (the display windows at 800 x 600) land in
// e2e/screenshots (webkit-*.png beside chromium-*.png).
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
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
  seedSongs,
} from "./lineFixture";
import { KEY, type WebKitSession, startWebKit, webkitAvailable } from "./webkit";

const GROUPS = [
  "Show night",
  "Rotation & playback",
  "Singers",
  "DJ / host",
  "Audio & hardware",
  "Appearance",
  "Library, data & help",
];
const ONBOARDED = [
  "orvella-setup-wizard-done",
  "orvella-tours-reset-v1",
  ...["rotation", "inbox", "lullmix", "library", "nimbral", "analytics", "settings", "gigs"].map(
    (t) => `orvella-tour-seen-${t}`,
  ),
];

let core: Core;
let wk: WebKitSession;
let browser: Browser;
let page: Page;
let songs: Song[] = [];
const SINGERS = 300;

interface Snap {
  decks: { fader: number; rate: number }[];
  master_gain: number;
  crossfader: number;
}
const snapshot = async () => (await core.invoke("dj_get_snapshot")).ok as Snap | null;
const fileName = (group: string) =>
  group
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");

// The page's own look at a control: its box and the colours and parts the engine drew it with.
const LOOK = `
  const cs = getComputedStyle(document.querySelector(arguments[0]));
  return { color: cs.color, background: cs.backgroundColor, appearance: cs.appearance || cs.webkitAppearance };`;

beforeAll(async () => {
  expect(webkitAvailable(), "WebKitWebDriver and MiniBrowser (scripts/install-deps installs webkit2gtk-driver)").toBe(
    true,
  );
  core = await startCore();
  songs = await seedSongs(core, SINGERS);
  await fillLine(core, longLine(SINGERS), songs);
  wk = await startWebKit(1280, 800);
  expect(wk.viewport).toEqual({ width: 1280, height: 800 });
  // A host who finished the wizard and the tours: the flags go in before the console loads.
  await wk.goto(core.url);
  await wk.run(
    "for (const k of arguments[0]) localStorage.setItem(k, '1'); sessionStorage.setItem(arguments[1], arguments[2]); location.reload();",
    ONBOARDED,
    INBOX_KEY,
    inboxState(),
  );
  await wk.waitFor("return document.querySelector('.console[data-ready=\"true\"]') !== null", 60_000);

  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await skipOnboarding(context);
  page = await context.newPage();
  await page.goto(core.url);
  await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await wk?.close();
  await browser?.close();
  await core?.stop();
});

describe("the DJ page in the desktop window's engine", () => {
  it("draws each vertical fader with its track and moves the engine's values by keyboard and by mouse", async () => {
    const dir = ensureScreenshotDir();
    await wk.click(await wk.element("#tab-lullmix"));
    await wk.waitFor("return document.querySelectorAll('.dj-fader').length === 5");
    await expect.poll(async () => (await snapshot())?.decks[0].fader, { timeout: 20_000 }).toBe(1);
    // The pitch moves the rate of a loaded deck.
    const track = join(core.dataDir, "Test Artist - Test Tone.wav");
    execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:d=20", "-y", track]);
    expect((await core.invoke("dj_load_track", { deck: 0, filepath: track })).error).toBeUndefined();
    await expect
      .poll(async () => (await core.invoke("dj_get_snapshot")).ok as { decks: { state: string }[] }, {
        timeout: 20_000,
      })
      .toMatchObject({ decks: [{ state: expect.not.stringMatching(/^empty$/) }, {}] });

    // Every fader has a track taller than its thumb and a thumb inside it.
    const faders = await wk.run<{ label: string; track: number; thumb: number; inside: boolean }[]>(`
      return [...document.querySelectorAll('.dj-fader')].map((f) => {
        const box = f.getBoundingClientRect();
        const track = f.querySelector('.dj-fader-track').getBoundingClientRect();
        const thumb = f.querySelector('.dj-fader-thumb').getBoundingClientRect();
        return { label: f.getAttribute('aria-label'), track: Math.round(track.height), thumb: Math.round(thumb.height), inside: thumb.top >= box.top - 0.5 && thumb.bottom <= box.bottom + 0.5 };
      });`);
    expect(faders.map((f) => f.label)).toEqual([
      "Pitch fader deck A",
      "Channel fader deck A",
      "Master gain",
      "Channel fader deck B",
      "Pitch fader deck B",
    ]);
    for (const f of faders) {
      expect(f.track).toBeGreaterThan(80);
      expect(f.thumb).toBe(14);
      expect(f.inside).toBe(true);
    }

    // The keyboard: channel A down ten steps, then the pitch fader of deck A a page down.
    await wk.run("document.querySelector('[aria-label=\"Channel fader deck A\"]').focus()");
    await wk.keys(...Array(10).fill(KEY.ArrowDown));
    expect(
      await wk.run(
        "return document.querySelector('[aria-label=\"Channel fader deck A\"]').getAttribute('aria-valuenow')",
      ),
    ).toBe("0.9");
    await expect.poll(async () => (await snapshot())?.decks[0].fader, { timeout: 10_000 }).toBeCloseTo(0.9, 3);
    await wk.run("document.querySelector('[aria-label=\"Pitch fader deck A\"]').focus()");
    await wk.keys(KEY.PageDown);
    // A tenth of the travel at the ±8 % range: the rate goes to 1 − 0.2 × 0.08.
    await expect.poll(async () => (await snapshot())?.decks[0].rate, { timeout: 10_000 }).toBeCloseTo(0.984, 4);

    // The mouse: a drag from the master fader's thumb to the top of its travel.
    const master = await wk.run<{ x: number; top: number; thumb: number }>(`
      const f = document.querySelector('[aria-label="Master gain"]');
      const b = f.getBoundingClientRect();
      const t = f.querySelector('.dj-fader-thumb').getBoundingClientRect();
      return { x: b.left + b.width / 2, top: b.top, thumb: t.top + t.height / 2 };`);
    await wk.drag({ x: master.x, y: master.thumb }, [
      { x: master.x, y: master.thumb - 20 },
      { x: master.x, y: master.top - 30 },
    ]);
    await expect.poll(async () => (await snapshot())?.master_gain, { timeout: 10_000 }).toBeCloseTo(1.5, 3);
    await wk.waitFor(
      "return document.querySelector('[aria-label=\"Master gain\"]').getAttribute('aria-valuenow') === '1.5' && document.querySelector('.dj-readout').textContent === '150%'",
      10_000,
    );

    // The crossfader: ten arrow presses take it from the centre to deck B, four back to 0.8.
    await wk.run("document.querySelector('[aria-label=\"Crossfader\"]').focus()");
    await wk.keys(...Array(10).fill(KEY.ArrowRight));
    expect(await wk.run("return document.querySelector('[aria-label=\"Crossfader\"]').value")).toBe("1");
    await expect.poll(async () => (await snapshot())?.crossfader, { timeout: 10_000 }).toBeCloseTo(1, 3);
    await wk.keys(...Array(4).fill(KEY.ArrowLeft));
    expect(await wk.run("return document.querySelector('[aria-label=\"Crossfader\"]').value")).toBe("0.8");
    await expect.poll(async () => (await snapshot())?.crossfader, { timeout: 10_000 }).toBeCloseTo(0.8, 3);

    writeFileSync(join(dir, "webkit-dj-1280.png"), await wk.screenshot());
    await page.getByRole("tab", { name: "Lullmix" }).click();
    await page.locator(".dj-fader").nth(4).waitFor();
    await page.screenshot({ path: join(dir, "chromium-dj-1280.png") });
  });
});

describe("the settings groups in both engines", () => {
  it("draws drop-down lists in the theme's field colours and placeholders unlike typed text", async () => {
    const dir = ensureScreenshotDir();
    await wk.click(await wk.element("#tab-settings"));
    await wk.waitFor("return document.querySelectorAll('.settings-group').length === 7");
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.locator(".settings-group").nth(6).waitFor();

    // Both engines: the studio theme's field background and primary text, no native look.
    const select = ".settings-tab select";
    const inWebKit = await wk.run(LOOK, select);
    const inChromium = await page.evaluate(
      new Function("return (function () {" + LOOK + "}).apply(null, arguments)") as (s: string) => unknown,
      select,
    );
    for (const look of [inWebKit, inChromium])
      expect(look).toEqual({ color: "rgb(237, 241, 242)", background: "rgb(17, 21, 24)", appearance: "none" });
    // Placeholders: chromium reports their colour, the secondary text's, not the typed text's;
    // WebKit reports no pseudo-element's style, so its parsed sheet must hold the rule.
    const field = ".settings-tab input[placeholder]";
    const colours = await page
      .locator(field)
      .first()
      .evaluate((el) => [
        getComputedStyle(el, "::placeholder").color,
        getComputedStyle(el).color,
        getComputedStyle(el, "::placeholder").fontStyle,
      ]);
    expect(colours).toEqual(["rgb(125, 135, 140)", "rgb(237, 241, 242)", "italic"]);
    const kept = await wk.run<string[]>(`
      return [...document.styleSheets].flatMap((s) => [...s.cssRules])
        .filter((r) => r.selectorText && /placeholder/.test(r.selectorText))
        .map((r) => r.style.getPropertyValue("color").trim() + " " + r.style.getPropertyValue("font-style").trim());`);
    expect(kept).toContain("var(--tx-3) italic");
    expect(await wk.run("return document.querySelectorAll(arguments[0]).length > 0", field)).toBe(true);

    for (const group of GROUPS) {
      await wk.run(
        "[...document.querySelectorAll('.settings-group')].find((g) => g.getAttribute('aria-label') === arguments[0]).scrollIntoView()",
        group,
      );
      await new Promise((r) => setTimeout(r, 200));
      writeFileSync(join(dir, `webkit-settings-${fileName(group)}.png`), await wk.screenshot());
      await page.getByRole("group", { name: group, exact: true }).evaluate((g) => g.scrollIntoView());
      await page.screenshot({ path: join(dir, `chromium-settings-${fileName(group)}.png`) });
    }
  });
});

const THEMES = [
  "default",
  "neon",
  "arcade",
  "broadway",
  "haunted",
  "lcars",
  "word95",
  "studio",
  "artifact",
  "signal",
  "unicorn",
];

// Under the current theme: the contrast of a drop-down list's text on its field, of the
// placeholders' colour (the dim text token their rule uses: WebKit keeps no pseudo-element style
// to read) on a field, and of an unticked check box's edge on the panel behind it, with the box's
// size; and which of a list, a box and a slider the engine would draw in its own look.
const CONTROL_LOOK = `
  const parse = (c) => (c.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => v / 255)
    .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4))
    .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (x, y) => { const a = lum(parse(x)), b = lum(parse(y)); return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); };
  const behind = (el) => {
    for (; el; el = el.parentElement) {
      const c = parse(getComputedStyle(el).backgroundColor);
      if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) return getComputedStyle(el).backgroundColor;
    }
    return "rgb(255, 255, 255)";
  };
  const select = document.querySelector(".settings-tab select");
  const box = [...document.querySelectorAll('.settings-tab input[type="checkbox"]')].find((b) => !b.checked);
  const field = document.querySelector(".settings-tab textarea[placeholder], .settings-tab input[placeholder]");
  const probe = document.createElement("span");
  probe.style.color = "var(--tx-3)";
  field.parentElement.appendChild(probe);
  const placeholder = getComputedStyle(probe).color;
  probe.remove();
  const b = getComputedStyle(box);
  return {
    select: Math.round(ratio(getComputedStyle(select).color, behind(select)) * 10) / 10,
    placeholder: Math.round(ratio(placeholder, behind(field)) * 10) / 10,
    placeholderIsTyped: placeholder === getComputedStyle(field).color,
    box: Math.round(ratio(b.borderTopColor, behind(box.parentElement)) * 10) / 10,
    boxSize: Math.round(box.getBoundingClientRect().width),
    // The engine's own look (a native menu or box) ignores the page's colours.
    native: [select, box, document.querySelector('.settings-tab input[type="range"]')].map((e) => getComputedStyle(e).webkitAppearance || getComputedStyle(e).appearance).filter((a) => a !== "none"),
  };`;

// Whether each element's text is drawn whole: nothing clipped in either direction.
const WHOLE = `return [...document.querySelectorAll(arguments[0])].map((e) => ({ text: e.textContent, whole: e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1 }));`;

describe("the form controls in the desktop window's engine under every theme", () => {
  it("draws drop-down text, placeholders and unticked boxes readable on each theme", async () => {
    await wk.click(await wk.element("#tab-settings"));
    await wk.waitFor("return document.querySelectorAll('.settings-group').length === 7");
    const looks: Record<string, unknown> = {};
    try {
      for (const theme of THEMES) {
        await wk.run(
          "localStorage.setItem('app-theme', arguments[0]); window.dispatchEvent(new StorageEvent('storage', { key: 'app-theme', newValue: arguments[0] }));",
          theme,
        );
        await wk.waitFor("return document.documentElement.getAttribute('data-theme') === arguments[0]", 10_000, theme);
        looks[theme] = await wk.run(CONTROL_LOOK);
      }
    } finally {
      await wk.run(
        "localStorage.setItem('app-theme', 'default'); window.dispatchEvent(new StorageEvent('storage', { key: 'app-theme', newValue: 'default' }));",
      );
    }
    for (const theme of THEMES) {
      const look = looks[theme] as {
        select: number;
        placeholder: number;
        placeholderIsTyped: boolean;
        box: number;
        boxSize: number;
        native: string[];
      };
      expect(look.native, `${theme}: controls left to the engine's look`).toEqual([]);
      expect(look.select, `${theme}: a drop-down list's text`).toBeGreaterThanOrEqual(4.5);
      expect(look.placeholder, `${theme}: a placeholder`).toBeGreaterThanOrEqual(2);
      expect(look.placeholderIsTyped, `${theme}: a placeholder drawn as typed text`).toBe(false);
      expect(look.box, `${theme}: an unticked box's edge`).toBeGreaterThanOrEqual(1.8);
      expect(look.boxSize, `${theme}: an unticked box's size`).toBeGreaterThanOrEqual(13);
    }
  });
});

describe("the line, the DJ inbox and the display windows in the desktop window's engine", () => {
  it("shows whole names, waits in hours and the bottom row's menu inside the window", async () => {
    const dir = ensureScreenshotDir();
    await wk.click(await wk.element("#tab-rotation"));
    const line = `document.querySelector('ol[aria-label="Singer line"]')`;
    await wk.waitFor(
      `return ${line}?.querySelector('.line-name')?.textContent === arguments[0]`,
      30_000,
      LONG_NAMES[0],
    );
    writeFileSync(join(dir, "webkit-line-1280.png"), await wk.screenshot());
    const names = await wk.run<{ text: string; whole: boolean }[]>(WHOLE, ".line-row .line-name");
    expect(names.slice(0, LONG_NAMES.length).map((n) => n.text)).toEqual(LONG_NAMES);
    // The line draws the rows in view: read through it a view at a time, every name whole.
    const seen = new Map<string, boolean>();
    for (let at = 0; seen.size < SINGERS && at < 4 * SINGERS; at++) {
      for (const n of await wk.run<{ text: string; whole: boolean }[]>(WHOLE, ".line-row .line-name"))
        seen.set(n.text, n.whole);
      await wk.run(`const l = ${line}; l.scrollTop += l.clientHeight;`);
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(seen.size).toBe(SINGERS);
    expect([...seen].filter(([, whole]) => !whole)).toEqual([]);
    await wk.run(`const l = ${line}; l.scrollTop = l.scrollHeight;`);
    const lastName = longLine(SINGERS)[SINGERS - 1];
    await wk.waitFor(
      `return [...document.querySelectorAll('.line-row .line-name')].some((e) => e.textContent === arguments[0])`,
      10_000,
      lastName,
    );
    const last = await wk.run<{ x: number; y: number; wait: string; place: string }>(
      `
      const row = [...document.querySelectorAll('.line-row')].find((r) => r.querySelector('.line-name').textContent === arguments[0]);
      row.scrollIntoView({ block: "end" });
      const b = row.getBoundingClientRect();
      return { x: b.left + 40, y: b.bottom - 4, wait: row.querySelector('.tag.wait').textContent, place: row.querySelector('.line-pos').textContent };`,
      lastName,
    );
    expect(last.place).toBe(String(SINGERS));
    expect(last.wait).toMatch(/^~\d+h( \d+m)?$/);
    await wk.press(last.x, last.y, 2);
    const menu = await wk.waitFor<{ top: number; bottom: number; up: boolean; remove: number }>(`
      const m = document.querySelector('[role="menu"]');
      if (!m) return null;
      const items = [...m.querySelectorAll('[role="menuitem"]')];
      const remove = items.find((i) => i.textContent === "🗑 Remove…");
      remove.scrollIntoView({ block: "nearest" });
      const b = m.getBoundingClientRect();
      return { top: b.top, bottom: b.bottom, up: m.classList.contains("up"), remove: remove.getBoundingClientRect().bottom };`);
    expect(menu.up).toBe(true);
    expect(menu.top).toBeGreaterThanOrEqual(0);
    expect(Math.max(menu.bottom, menu.remove)).toBeLessThanOrEqual(800);
    writeFileSync(join(dir, "webkit-line-menu-1280.png"), await wk.screenshot());
    await wk.keys("\uE00C"); // Escape
    await wk.run("document.querySelector('.menu-backdrop')?.click()");
  });

  it("draws each unread count on its own conversation row", async () => {
    const dir = ensureScreenshotDir();
    await wk.click(await wk.element('button[aria-label="DJ Inbox (Messages, Buy Requests, Tips)"]'));
    const rows = await wk.waitFor<{ name: string; count: string | null; inside: boolean }[]>(`
      const rows = [...document.querySelectorAll('[aria-label="Singer conversations"] .dj-conversation')];
      if (rows.length < 3) return null;
      return rows.map((row) => {
        const badge = row.querySelector('.count-badge');
        const name = row.querySelector('.dj-conversation-name').firstChild.textContent;
        if (!badge) return { name, count: null, inside: true };
        const a = row.getBoundingClientRect();
        const b = badge.getBoundingClientRect();
        return { name, count: badge.textContent, inside: b.left >= a.left && b.right <= a.right && b.top >= a.top && b.bottom <= a.bottom };
      }).sort((x, y) => x.name.localeCompare(y.name));`);
    expect(rows).toEqual([
      { name: "Alice", count: "2", inside: true },
      { name: "Ben", count: "1", inside: true },
      { name: "Cleo", count: null, inside: true },
    ]);
    writeFileSync(join(dir, "webkit-dj-inbox-1280.png"), await wk.screenshot());
    await wk.click(await wk.element('button[aria-label="Close inbox"]'));
  });

  it("fits short names whole in the rotation display and the lyrics window at 800 x 600", async () => {
    const dir = ensureScreenshotDir();
    expect((await core.invoke("reset_session")).error).toBeUndefined();
    await fillLine(core, SHORT_NAMES, songs);
    const small = await startWebKit(800, 600);
    try {
      expect(small.viewport).toEqual({ width: 800, height: 600 });
      for (const [label, selector] of [
        ["rotation", ".rd-name"],
        ["lyrics", ".ly-row-name"],
      ] as const) {
        await small.goto(`${core.url}&window=${label}`);
        await small.waitFor(`return document.querySelectorAll(arguments[0]).length >= 4`, 30_000, selector);
        await new Promise((r) => setTimeout(r, 500));
        writeFileSync(join(dir, `webkit-${label}-800.png`), await small.screenshot());
        const names = await small.run<{ text: string; whole: boolean }[]>(WHOLE, selector);
        expect(names.filter((n) => !n.whole)).toEqual([]);
        expect(names.map((n) => n.text.trim()).filter((t) => SHORT_NAMES.includes(t)).length).toBeGreaterThanOrEqual(4);
      }
    } finally {
      await small.close();
    }
  });
});
