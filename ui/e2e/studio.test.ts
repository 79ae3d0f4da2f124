// The track studio under a finished track of the stem tab, against the real headless program
// and a fake stem service: the stem's bytes come through the bridge and are drawn as a
// waveform, a dragged word is saved with a render, the title screens show the pictures the
// program serves, the look is rendered with video, and a download lands where the host typed.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type ConsoleWindow, type Core, ensureScreenshotDir, openConsole, startCore, uiDir } from "./harness";
import { type FakeStemService, startFakeStemService } from "./fake-stem-service";

const KEY = "nb_live_studio_key";
const WORDS = [
  { text: "Neon", start: 1, end: 1.6 },
  { text: "lights", start: 2, end: 2.8 },
  { text: "over", start: 3.5, end: 4 },
  { text: "the", start: 4.3, end: 4.6 },
  { text: "city", start: 5, end: 6.2 },
  { text: "tonight", start: 7, end: 8.5 },
];

// 10 s of mono 16-bit audio: a tone under each word, near silence between them.
function wordsWav(): Buffer {
  const rate = 22050;
  const n = rate * 10;
  const data = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const w = WORDS.find((x) => t >= x.start && t <= x.end);
    const level = w ? 0.75 * Math.min(1, (t - w.start) * 20, (w.end - t) * 20) : 0.01;
    data.writeInt16LE(Math.round(level * Math.sin(2 * Math.PI * 220 * t) * 32767), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

describe("track studio", () => {
  let service: FakeStemService;
  let core: Core;
  let win: ConsoleWindow;
  let page: Page;
  let saveTo = "";

  beforeAll(async () => {
    service = await startFakeStemService({ keys: [KEY], autoAdvanceMs: 300, audio: wordsWav() });
    service.addJob({
      id: "job-studio",
      filename: "city.mp3",
      status: "done",
      artist: "Neon Vox",
      title: "City Lights",
      track_no: 7,
      duration: 10,
      quality: "high",
      has_video: true,
      words: WORDS,
    });
    core = await startCore({ env: { ORVELLA_NIMBRAL_URL: service.url } });
    expect(await core.invoke("set_app_setting", { key: "nimbral_api_key", value: KEY })).not.toHaveProperty("error");
    // The host's own number and name for the track (the first here: 1) win over the service's (7).
    expect(
      await core.invoke("nb_set_track_meta", { jobId: "job-studio", artist: "Neon Vox", title: "City Lights (Live)" }),
    ).not.toHaveProperty("error");
    win = await openConsole(core, { context: { viewport: { width: 1280, height: 900 } } });
    page = win.page;
    // The browser console has no native save dialog: the host types the path.
    page.on("dialog", (d) => void (d.type() === "prompt" ? d.accept(saveTo) : d.dismiss()));
    await page.locator('[role="tab"][data-tab="nimbral"]').click();
    await page.getByRole("button", { name: "Edit & downloads" }).click();
    await page.locator(".track-studio").waitFor();
  });

  afterAll(async () => {
    await win?.browser.close();
    await core?.stop();
    await service?.close();
  });

  it("draws the vocal stem's waveform from the bytes the core answers", async () => {
    await expect
      .poll(() => page.locator(".studio-bar strong").textContent(), { timeout: 20_000 })
      .toBe("NB-0001 · Neon Vox — City Lights (Live)");
    await expect
      .poll(() => page.locator(".studio-sub").textContent(), { timeout: 20_000 })
      .toBe("0:10 · Demucs FT (4-shift)");
    await page.locator(".timing-note", { hasText: "Decoding" }).waitFor({ state: "detached" });
    expect(await page.locator(".timing-editor [role=alert]").count()).toBe(0);
    expect(service.requests.some((r) => r.path === "/api/jobs/job-studio/stems/vocals")).toBe(true);
    // The decoded length replaces the job's; bars under a word are tall, between words short.
    await expect.poll(() => page.locator(".timing-clock").textContent(), { timeout: 20_000 }).toBe("0:00.00 / 0:10.0");
    const columns = () =>
      page.evaluate(() => {
        const canvas = document.querySelector(".timing-wave canvas") as HTMLCanvasElement;
        const ctx = canvas.getContext("2d")!;
        const scale = canvas.width / canvas.getBoundingClientRect().width;
        const column = (x: number) => {
          const px = ctx.getImageData(Math.round((x + 0.5) * scale), 0, 1, canvas.height).data;
          let filled = 0;
          for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 128 && px[i + 2] > 100) filled++;
          return filled / scale;
        };
        // At 120 px/s: 5.5 s is inside "city", 6.6 s between "city" and "tonight".
        return { word: column(660) > 60, gap: column(792) < 8 };
      });
    await expect.poll(columns, { timeout: 20_000 }).toEqual({ word: true, gap: true });
    // The panel stays inside the window; the long timeline scrolls within it.
    const panel = (await page.locator(".track-studio").boundingBox())!;
    expect(panel.x + panel.width).toBeLessThanOrEqual(1280);
    const dir = ensureScreenshotDir();
    await page.locator(".studio-bar").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(dir, "studio-panel.png") });
    await page.locator(".timing-editor").screenshot({ path: join(dir, "studio-timing.png") });
  });

  it("saves a word dragged on the waveform with a render without video", async () => {
    const handle = page.locator(".timing-word").nth(1).locator(".timing-handle.end");
    await page.locator(".timing-scroll").scrollIntoViewIfNeeded();
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 30, box.y + box.height / 2, { steps: 3 });
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 3 });
    await page.mouse.up();
    const card = page.locator(".timing-card").nth(1);
    await expect.poll(() => card.locator(".timing-value").nth(1).textContent()).toBe("3.30s");
    await card.locator("button", { hasText: "+" }).first().click(); // the whole word 0.05 s later
    await expect.poll(() => card.locator(".timing-value").nth(0).textContent()).toBe("2.05s");

    await page.getByRole("button", { name: "💾 Save & Re-render CDG" }).click();
    await page.getByRole("button", { name: "Saving..." }).waitFor();
    await page.getByRole("button", { name: "✓ Timings Saved!" }).waitFor({ timeout: 20_000 });
    expect(await page.locator(".studio-status").textContent()).toBe("CDG re-rendered.");
    const body = service.renders.at(-1)!.body as {
      words: { text: string; start: number; end: number }[];
      render_video: boolean;
      title: string;
      look: { title_screen: string };
    };
    expect(body.words[1]).toEqual({ text: "lights", start: 2.05, end: 3.35 });
    expect([body.render_video, body.title, body.look.title_screen]).toEqual([false, "City Lights (Live)", "synthwave"]);
  });

  it("shows the four title screens as the JPEG pictures the program serves, and renders the chosen look with video", async () => {
    // Each picture loads from /nb-backgrounds/ at its 300 × 216; the synthwave one is drawn.
    const thumbs = () =>
      page.locator(".look-template img.studio-thumb").evaluateAll((imgs) =>
        imgs.map((i) => {
          const img = i as HTMLImageElement;
          return [new URL(img.src).pathname, img.complete && img.naturalWidth, img.naturalHeight];
        }),
      );
    await expect
      .poll(thumbs)
      .toEqual(["bg1", "bg2", "bg3", "bg4"].map((id) => [`/nb-backgrounds/${id}.jpg`, 300, 216]));
    expect(await page.locator('.look-template[data-template="synthwave"] svg.studio-thumb').count()).toBe(1);
    const served = await fetch(new URL("/nb-backgrounds/bg2.jpg", core.url));
    expect([served.status, served.headers.get("content-type")]).toEqual([200, "image/jpeg"]);
    expect(
      Buffer.from(await served.arrayBuffer()).equals(readFileSync(join(uiDir, "dist", "nb-backgrounds", "bg2.jpg"))),
    ).toBe(true);

    await page.locator('.look-template[data-template="bg3"]').click();
    await page.locator(".look-color", { hasText: "Sung Active Word" }).locator("input").fill("#ff00aa");
    expect(await page.locator(".look-color", { hasText: "Sung Active Word" }).locator("code").textContent()).toBe(
      "#ff00aa",
    );
    await page.locator(".look-controls select").selectOption("Roboto");
    await page.locator(".look-controls").screenshot({ path: join(ensureScreenshotDir(), "studio-look.png") });
    await page.getByRole("button", { name: "🎬 Render CDG & Video" }).click();
    await page.getByRole("button", { name: "Rendering..." }).waitFor();
    await expect
      .poll(() => page.locator(".studio-status").textContent(), { timeout: 20_000 })
      .toBe("CDG & video re-rendered.");
    const body = service.renders.at(-1)!.body as {
      look: Record<string, unknown>;
      render_video: boolean;
      bg_image_base64: unknown;
    };
    expect(body.look).toMatchObject({
      title_screen: "bg3",
      sung_color: "#ff00aa",
      font_name: "Roboto",
      bg_color: "#090d16",
    });
    expect([body.render_video, body.bg_image_base64]).toEqual([true, null]);
  });

  it("saves a stem where the host typed", async () => {
    saveTo = join(core.dataDir, "vocals.mp3");
    await page.getByRole("button", { name: "🎤 Vocals" }).click();
    await expect.poll(() => page.locator(".studio-status").textContent()).toBe(`Saved ${saveTo}`);
    expect(readFileSync(saveTo).subarray(0, 4).toString()).toBe("RIFF");
    expect(win.pageErrors).toEqual([]);
  });
});
