// The operator interface's benchmark: the bundle's gzip size, the time from navigation to the
// first usable main window, and the time to show a 300-singer line again after one change.
// Runs the real headless program and Debian's chromium; see the README for how to start it.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { launchBrowser, startCore, uiDir } from "../../ui/e2e/harness";

const RUNS = Number(process.env.ORV_BENCH_RUNS ?? 5);
const SINGERS = 300;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(1)} ms`;

function bundleSize() {
  const dist = join(uiDir, "dist");
  const files = ["index.html", ...readdirSync(join(dist, "assets")).map((f) => join("assets", f))];
  let raw = 0;
  let gz = 0;
  for (const f of files) {
    const bytes = readFileSync(join(dist, f));
    raw += bytes.length;
    gz += gzipSync(bytes, { level: 9 }).length;
  }
  return { files: files.length, raw, gz };
}

async function main() {
  const size = bundleSize();
  console.log(`bundle: ${size.files} files, ${(size.raw / 1024).toFixed(1)} KiB, gzip ${(size.gz / 1024).toFixed(1)} KiB`);

  const core = await startCore();
  const browser = await launchBrowser();
  try {
    const ready: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      const t0 = performance.now();
      // From the navigation on, not from the page's load event (the web-font request may wait).
      await page.goto(core.url, { waitUntil: "commit" });
      await page.locator('.console[data-ready="true"]').waitFor();
      await page.getByRole("textbox", { name: "Add singer" }).waitFor();
      ready.push(performance.now() - t0);
      await context.close();
    }
    console.log(`first usable main window: median ${ms(median(ready))} of ${RUNS} (${ready.map(ms).join(", ")})`);

    for (let i = 0; i < SINGERS; i++) {
      const r = await core.invoke("add_singer", { name: `Singer ${String(i + 1).padStart(3, "0")}` });
      if (r.error) throw new Error(r.error);
    }
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(core.url);
    await page.locator(".line-row").nth(SINGERS - 1).waitFor();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const metrics = async () => {
      const { metrics: m } = (await cdp.send("Performance.getMetrics")) as { metrics: { name: string; value: number }[] };
      const get = (n: string) => m.find((x) => x.name === n)?.value ?? 0;
      return (get("ScriptDuration") + get("LayoutDuration") + get("RecalcStyleDuration")) * 1000;
    };
    const change: number[] = [];
    const work: number[] = [];
    const input = page.getByRole("textbox", { name: "Add singer" });
    for (let i = 0; i < RUNS; i++) {
      const rows = SINGERS + i + 1;
      await input.fill(`Late ${i}`);
      const before = await metrics();
      const t0 = performance.now();
      await input.press("Enter");
      await page.locator(".line-row").nth(rows - 1).waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
      change.push(performance.now() - t0);
      work.push((await metrics()) - before);
    }
    console.log(
      `300-singer line after one change: median ${ms(median(change))} from the key press to the painted line ` +
        `(add_singer, refresh, render), of which script, style and layout ${ms(median(work))}`,
    );
    await context.close();
  } finally {
    await browser.close();
    await core.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
