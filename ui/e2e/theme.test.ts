// Themes and skins in Debian's chromium against the real headless program: a theme chosen in
// the main window reaches the lyrics window, a skin file with hostile values is defused or
// refused, one screenshot sheet shows the main window under each built-in theme, and the DJ
// page's cue pad numbers read at 4.5:1 under each of them.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, startCore, openConsole } from "./harness";
import { tone } from "./lineFixture";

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
const LABELS: Record<string, string> = {
  default: "Classic Dark",
  neon: "Neon Lounge",
  arcade: "Arcade",
  broadway: "Broadway",
  haunted: "Haunted House",
  lcars: "Flight Deck",
  word95: "Retro Desktop",
  studio: "Studio",
  artifact: "Artifact",
  signal: "Signal",
  unicorn: "Unicorn Overdrive",
};

let core: Core;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let pageErrors: string[] = [];
const outside: string[] = [];

const themeOf = (p: Page) => p.locator("html").getAttribute("data-theme");
const bg = (p: Page) => p.evaluate(() => getComputedStyle(document.body).backgroundColor);

beforeAll(async () => {
  core = await startCore();
  ({ browser, context, page, pageErrors } = await openConsole(core, {
    context: { reducedMotion: "reduce" },
    // Nothing may leave the machine: fonts are the interface's own, skins fetch nothing.
    prepare: (c) =>
      void c.on("request", (r) => {
        const u = new URL(r.url());
        if (u.hostname !== "127.0.0.1" && u.protocol !== "data:" && u.protocol !== "blob:") outside.push(r.url());
      }),
  }));
  await page.getByRole("tab", { name: "Settings" }).click();
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("themes across windows", () => {
  it("switches the theme in the main window and the lyrics window follows", async () => {
    const popup = context.waitForEvent("page", { timeout: 20_000 });
    await page.getByRole("button", { name: "Launch the singer screen" }).click();
    const lyrics = await popup;
    await lyrics.locator('main[data-view="lyrics"]').waitFor({ timeout: 20_000 });
    expect(await themeOf(lyrics)).toBe("studio");

    await page.getByRole("button", { name: /^Flight Deck/ }).click();
    expect(await themeOf(page)).toBe("lcars");
    await expect.poll(() => themeOf(lyrics), { timeout: 20_000 }).toBe("lcars");
    await expect.poll(() => bg(lyrics)).toBe("rgb(0, 0, 0)");
    await page.getByRole("button", { name: /^Retro Desktop/ }).click();
    await expect.poll(() => themeOf(lyrics), { timeout: 20_000 }).toBe("word95");
    await expect.poll(() => bg(lyrics)).toBe("rgb(0, 128, 128)");
    expect(await page.evaluate(() => localStorage.getItem("app-theme"))).toBe("word95");
    // A preset skin travels the same way.
    await page.getByRole("button", { name: "✨ Open Skin Gallery & Studio" }).click();
    await page.locator('.skin-card[data-skin="dracula-noir"]').getByRole("button", { name: "🚀 Apply" }).click();
    await expect.poll(() => themeOf(lyrics), { timeout: 20_000 }).toBe("custom:dracula-noir");
    await expect.poll(() => bg(lyrics)).toBe("rgb(25, 26, 33)");
    await page.getByRole("button", { name: "Close Modal" }).click();
    await lyrics.close();
  });

  it("defuses a skin file with hostile values and refuses one with a hostile id", async () => {
    await page.getByRole("button", { name: "✨ Open Skin Gallery & Studio" }).click();
    const hostile = {
      name: "Trojan",
      tokens: {
        accent: "#00ff00; } body { display: none } .x {",
        bgBase: "#123456",
        headerBg: "url(https://evil.example/beacon.png)",
        fontDisplay: '"Inter"; } @import url(https://evil.example/x.css); .y { a: "b',
        tx1: "rgb(1, 2, 3)</style><script>window.pwned = 1</script>",
      },
    };
    await page.getByLabel("Skin JSON file").setInputFiles({
      name: "trojan-skin.json",
      mimeType: "application/json",
      buffer: Buffer.from(JSON.stringify(hostile)),
    });
    await page.getByText('Imported "Trojan" successfully!').waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(ensureScreenshotDir(), "skin-studio.png") });
    await page.getByRole("button", { name: "💾 Save & Apply" }).click();
    await expect.poll(() => themeOf(page)).toMatch(/^custom:imported-\d+$/);
    const look = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        accent: root.getPropertyValue("--accent").trim(),
        base: getComputedStyle(document.body).backgroundColor,
        header: root.getPropertyValue("--header-bg").trim(),
        tx1: root.getPropertyValue("--tx-1").trim(),
        bodyShown: getComputedStyle(document.body).display !== "none",
        styleText: document.getElementById("orvella-custom-skins")!.textContent!,
        pwned: (window as unknown as { pwned?: number }).pwned ?? null,
        scripts: document.querySelectorAll("script").length,
      };
    });
    expect(look).toMatchObject({
      accent: "#e94560",
      base: "rgb(18, 52, 86)",
      header: "linear-gradient(180deg, #13131c 0%, #0f0f17 100%)",
      tx1: "#f0f0f5",
      bodyShown: true,
      pwned: null,
      scripts: 1,
    });
    for (const bad of ["evil.example", "@import", "<", "display: none"]) expect(look.styleText).not.toContain(bad);

    await page.getByLabel("Skin JSON file").setInputFiles({
      name: "bad-id-skin.json",
      mimeType: "application/json",
      buffer: Buffer.from(JSON.stringify({ id: 'x"] , body { display: none } [a="', name: "Bad", tokens: {} })),
    });
    await page
      .getByText('❌ Import failed: Invalid "id": use only letters, digits, "_" and "-"')
      .waitFor({ timeout: 10_000 });
    await page.getByRole("tab", { name: /Community Market/ }).click();
    await page.screenshot({ path: join(ensureScreenshotDir(), "skin-market.png") });
    await page
      .locator('.skin-card[data-skin="premium-purple-rain"]')
      .getByRole("button", { name: "🛠️ Fork & Edit" })
      .click();
    await page.getByRole("tab", { name: "🧪 Component Sandbox Preview" }).click();
    await page.getByRole("button", { name: "☔ Shower Now" }).waitFor();
    await page.screenshot({ path: join(ensureScreenshotDir(), "skin-sandbox.png") });
    await page.getByRole("button", { name: "Close Modal" }).click();
    expect(outside).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});

describe("the main window under every theme", () => {
  it("renders readable under each of the eleven themes, on one sheet", async () => {
    await page.getByRole("tab", { name: "Rotation" }).click();
    for (const name of ["Ann", "Bob", "Cyrus the Very Long Stage Name"]) {
      await page.getByRole("textbox", { name: "Add singer" }).fill(name);
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator(".line .line-name").allTextContents(), { timeout: 20_000 }).toContain(name);
    }
    await page.locator("body").click({ position: { x: 1200, y: 780 } });
    const dir = ensureScreenshotDir();
    const shots: { theme: string; png: string }[] = [];
    for (const theme of THEMES) {
      await page.evaluate((t) => {
        localStorage.setItem("app-theme", t);
        window.dispatchEvent(new StorageEvent("storage", { key: "app-theme", newValue: t }));
      }, theme);
      await expect.poll(() => themeOf(page)).toBe(theme);
      await page.evaluate(() => document.fonts.ready);
      // The names in the line keep a readable contrast against what is behind them.
      const contrast = await page.evaluate(() => {
        const parse = (c: string) => (c.match(/[\d.]+/g) ?? []).map(Number);
        const lum = ([r, g, b]: number[]) =>
          [r, g, b]
            .map((v) => v / 255)
            .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4))
            .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
        const backOf = (el: Element | null): number[] => {
          while (el) {
            const c = parse(getComputedStyle(el).backgroundColor);
            if (c.length >= 3 && (c.length === 3 || c[3] > 0.5)) return c;
            el = el.parentElement;
          }
          return [0, 0, 0];
        };
        const name = document.querySelector(".line .line-name")!;
        const a = lum(parse(getComputedStyle(name).color));
        const b = lum(backOf(name));
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      });
      expect(contrast, theme).toBeGreaterThan(4.5);
      const file = join(dir, `theme-${theme}.png`);
      await page.screenshot({ path: file });
      shots.push({ theme, png: readFileSync(file).toString("base64") });
    }
    const sheet = await browser.newPage({ viewport: { width: 1920, height: 1160 } });
    await sheet.setContent(
      `<body style="margin:0;background:#222;font:14px sans-serif;color:#eee;display:grid;grid-template-columns:repeat(4,1fr);gap:8px;padding:8px">${shots
        .map(
          (s) =>
            `<figure style="margin:0"><img style="width:100%;display:block" src="data:image/png;base64,${s.png}"><figcaption>${LABELS[s.theme]} (${s.theme})</figcaption></figure>`,
        )
        .join("")}</body>`,
    );
    await sheet.screenshot({ path: join(dir, "themes-sheet.png"), fullPage: true });
    await sheet.close();
    expect(pageErrors).toEqual([]);
  });
});

describe("the cue pads under every theme", () => {
  it("draw their numbers at 4.5:1 or more against the pad, set or not", async () => {
    const file = join(core.dataDir, "Pad Tester - Cue Tone.wav");
    tone(file, 20);
    await page.getByRole("tab", { name: "Lullmix" }).click();
    await page.getByTestId("dj-page").waitFor({ timeout: 20_000 });
    const deckA = page.getByRole("region", { name: "Deck A" });
    await expect
      .poll(async () => (await core.invoke("dj_load_track", { deck: 0, filepath: file })).error, { timeout: 20_000 })
      .toBeUndefined();
    await expect.poll(() => deckA.locator(".dj-title").textContent(), { timeout: 30_000 }).toBe("Cue Tone");
    await deckA.getByRole("button", { name: "Set cue 1" }).click();
    await deckA.getByRole("button", { name: /^Jump to cue 1 at / }).waitFor({ timeout: 10_000 });
    const dir = ensureScreenshotDir();
    for (const theme of THEMES) {
      await page.evaluate((t) => {
        localStorage.setItem("app-theme", t);
        window.dispatchEvent(new StorageEvent("storage", { key: "app-theme", newValue: t }));
      }, theme);
      await expect.poll(() => themeOf(page)).toBe(theme);
      // Each pad's number against the colour the pad shows under it: the pad's own background
      // laid over whatever is behind it, as the browser computes them.
      const pads = await deckA.locator(".dj-pad").evaluateAll((els) => {
        const rgba = (text: string): number[] | null => {
          const srgb = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text);
          if (srgb) return [+srgb[1] * 255, +srgb[2] * 255, +srgb[3] * 255, srgb[4] === undefined ? 1 : +srgb[4]];
          const rgb = /^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)$/.exec(text);
          if (rgb) return [+rgb[1], +rgb[2], +rgb[3], rgb[4] === undefined ? 1 : +rgb[4]];
          return null;
        };
        const over = (top: number[], under: number[]) =>
          [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
        const backOf = (el: Element | null): number[] => {
          if (!el) return [255, 255, 255];
          const c = rgba(getComputedStyle(el).backgroundColor) ?? [0, 0, 0, 0];
          return c[3] >= 1 ? c.slice(0, 3) : over(c, backOf(el.parentElement));
        };
        const lum = (c: number[]) =>
          c
            .map((v) => v / 255)
            .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4))
            .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
        return els.map((pad) => {
          const n = pad.querySelector(".dj-pad-n")!;
          const back = backOf(pad);
          const ink = over(rgba(getComputedStyle(n).color)!, back);
          const [a, b] = [lum(ink), lum(back)];
          return {
            pad: `${n.textContent}${pad.classList.contains("filled") ? " set" : ""}`,
            image: getComputedStyle(pad).backgroundImage,
            ratio: Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 100) / 100,
          };
        });
      });
      expect(
        pads.map((p) => p.pad),
        theme,
      ).toEqual(["1 set", "2", "3", "4"]);
      // A picture under the number would make the colour above meaningless.
      expect(
        pads.filter((p) => p.image !== "none"),
        theme,
      ).toEqual([]);
      expect(
        pads.filter((p) => p.ratio < 4.5),
        theme,
      ).toEqual([]);
      if (theme === "word95") await deckA.locator(".dj-pads").screenshot({ path: join(dir, "cue-pads-word95.png") });
    }
    expect(pageErrors).toEqual([]);
  });
});
