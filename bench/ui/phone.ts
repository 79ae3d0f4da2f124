// The singers' phone app as a cheap phone on a slow venue network meets it: the size of its page
// (ui/dist/singer-www; the script and style sheet are written into index.html, which the local
// server sends as the build's gzip copy, index.html.gz, to a browser that takes gzip), and, against the real headless program's local server in Debian's
// chromium at 360 x 640 with the processor slowed 4x and the "Fast 3G" network (562.5 ms of
// latency, 1.44 Mbit/s down, 675 kbit/s up, through the DevTools protocol), the time from the
// start of the navigation to the first usable screen (the join form drawn and taking input, the
// page's "phone-usable" mark, and painted: the browser's own first contentful paint of that page,
// the form being the first thing it paints) for a first visit, and for a returning singer the
// time until the show greeted it ("Connected" in the header, seen from outside through the test
// driver, whose own round trips to the slowed page count in it). Fresh browser context each
// round: no cache, no stored name for the first visit.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

const FAST_3G = { offline: false, latency: 562.5, downloadThroughput: (1.6 * 1024 * 1024 * 0.9) / 8, uploadThroughput: (750 * 1024 * 0.9) / 8 };
const CPU_SLOWDOWN = 4;
const ROUNDS = 5;

const kB = (n: number) => `${(n / 1024).toFixed(1)} kB`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export function phoneBundle(dist: string): { jsGzipped: number } | null {
  const page = join(dist, "singer-www", "index.html");
  if (!existsSync(page)) {
    console.log("phone app: ui/dist/singer-www is not built (scripts/build or npm run build in ui/ makes it)");
    return null;
  }
  const html = readFileSync(page, "utf8");
  const scripts = [...html.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join("\n");
  const styles = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join("\n");
  const js = gzipSync(scripts).length;
  const packed = existsSync(`${page}.gz`) ? kB(readFileSync(`${page}.gz`).length) : "no gzip copy";
  console.log(
    `phone app (ui/dist/singer-www/index.html): ${kB(html.length)}, served gzipped as ${packed}; JavaScript ${kB(scripts.length)} (${kB(js)} gzipped, limit 60 kB), CSS ${kB(styles.length)} (${kB(gzipSync(styles).length)} gzipped)`,
  );
  return { jsGzipped: js };
}

export async function phoneFirstUsable(): Promise<void> {
  const { chromiumPath, launchBrowser, orvellaBinary, startCore } = await import("../../ui/e2e/harness");
  if (!existsSync(orvellaBinary()) || !existsSync(chromiumPath())) {
    console.log(`phone app first usable screen: skipped (needs ${orvellaBinary()} and ${chromiumPath()})`);
    return;
  }
  const core = await startCore();
  const browser = await launchBrowser();
  try {
    const started = await core.invoke("start_local_server", { port: 0 });
    const port = (started.ok as { port: number }).port;
    const url = `http://127.0.0.1:${port}/`;
    const firstVisit: number[] = [];
    const painted: number[] = [];
    const rejoined: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const returning of [false, true]) {
        const context = await browser.newContext({ viewport: { width: 360, height: 640 }, isMobile: true, hasTouch: true });
        if (returning) await context.addInitScript(() => localStorage.setItem("orvella-phone-name", `Bench ${Math.random().toString(36).slice(2, 8)}`));
        const page = await context.newPage();
        const cdp = await context.newCDPSession(page);
        await cdp.send("Network.enable");
        await cdp.send("Network.emulateNetworkConditions", FAST_3G);
        await cdp.send("Emulation.setCPUThrottlingRate", { rate: CPU_SLOWDOWN });
        const t0 = Date.now();
        await page.goto(url, { waitUntil: "commit" });
        if (returning) {
          await page.locator('.pill[data-link="open"]', { hasText: "Connected" }).waitFor({ timeout: 30_000 });
          rejoined.push(Date.now() - t0);
        } else {
          await page.getByRole("button", { name: "Join" }).waitFor({ timeout: 30_000 });
          // The form can be in the page before the browser has painted it.
          await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0, null, {
            timeout: 30_000,
          });
          const [mark, paint] = await page.evaluate(() => [
            performance.getEntriesByName("phone-usable")[0]?.startTime ?? NaN,
            performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
          ]);
          // Usable once both hold: the form is drawn on the screen and its handlers are in place.
          // The mark is taken when the page's script has built the form, which comes before the
          // browser paints it.
          firstVisit.push(Math.max(mark, paint));
          painted.push(paint);
        }
        await context.close();
      }
    }
    const ms = (xs: number[]) => `median ${median(xs).toFixed(0)} ms, worst ${Math.max(...xs).toFixed(0)} ms`;
    console.log(
      `phone app first usable screen, CPU 4x slower + Fast 3G, ${ROUNDS} fresh visits: ${ms(firstVisit)} from navigation start (limit 1500 ms; the later of the join form built and the browser's first contentful paint, which alone is ${ms(painted)}); a returning singer greeted by the show ${ms(rejoined)}`,
    );
  } finally {
    await browser.close();
    await core.stop();
  }
}
