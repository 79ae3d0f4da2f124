// The stem service tab in Debian's chromium against the real headless program and a fake stem
// service: signing in, queueing generated songs, following one through the service's statuses,
// reviewing its lyrics, previewing it and adding it to the library, where the search finds it.
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type FakeStemService, startFakeStemService } from "./fake-stem-service";
import { type Core, ensureScreenshotDir, openConsole, startCore } from "./harness";
import { mp3Song } from "./media";

let core: Core;
let service: FakeStemService;
let browser: Browser;
let page: Page;
let pageErrors: string[] = [];
let musicDir: string;
let libraryDir: string;
let jobId = "";

const tab = () => page.locator(".stems-page");
const badge = () => page.getByTestId("nb-account-badge").textContent();
const rowOf = (id: string): Locator => page.locator(`tr.stems-track[data-job="${id}"]`);
const statusOf = (id: string) => rowOf(id).locator(".stems-status-cell").textContent();
const statusLine = () => tab().locator(".stems-status").textContent();
const shot = (name: string) => page.screenshot({ path: join(ensureScreenshotDir(), name), fullPage: true });

function tone(path: string, seconds: number, frequency: number) {
  mp3Song(path, `sine=frequency=${frequency}:duration=${seconds}`, 64);
}

const work = join(process.env.TMPDIR ?? "/tmp", `orv-stems-e2e-${process.pid}`);

beforeAll(async () => {
  musicDir = join(work, "music");
  mkdirSync(musicDir, { recursive: true });
  tone(join(musicDir, "Queen - Neon Nights.mp3"), 3, 440);
  tone(join(musicDir, "Toto - Hold the Line.mp3"), 2, 330);
  const audio = join(work, "result.mp3");
  tone(audio, 4, 523);
  service = await startFakeStemService({
    accounts: [{ email: "kj@example.com", password: "s3cret-pass" }],
    audio: readFileSync(audio),
    words: ["Neon", "lights", "are", "calling", "me", "home"],
  });
  // Tracks from earlier nights, one in each of the other kinds of status.
  service.addJob({
    id: "old-done",
    filename: "Adele - Skyline.wav",
    status: "done",
    artist: "Adele",
    title: "Skyline",
  });
  service.addJob({ id: "old-busy", filename: "ABBA - Disco Moon.flac", status: "transcribing" });
  service.addJob({
    id: "old-failed",
    filename: "voice memo 12.m4a",
    status: "failed",
    error: "No vocals found in this audio",
  });
  service.addJob({ id: "old-canceled", filename: "Journey - Wrong Key.mp3", status: "canceled" });
  core = await startCore({ env: { ORVELLA_NIMBRAL_URL: service.url } });
  libraryDir = join(core.dataDir, "library");
  mkdirSync(libraryDir, { recursive: true });
  expect((await core.invoke("scan_library_cmd", { libraryPath: libraryDir })).error).toBeUndefined();
  expect((await core.invoke("start_library_watcher", { libraryPath: libraryDir })).error).toBeUndefined();
  ({ browser, page, pageErrors } = await openConsole(core, { context: { viewport: { width: 1280, height: 1500 } } }));
  await page.getByRole("tab", { name: "Nimbral" }).click();
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
  await service?.close();
  rmSync(work, { recursive: true, force: true });
});

describe("the stem service tab in a browser", () => {
  it("signs in and keeps the account's key", async () => {
    await expect.poll(badge, { timeout: 20_000 }).toBe("Not connected");
    await shot("stems-signin.png");
    await expect.poll(() => tab().textContent()).toContain("Connect your account to see your tracks.");
    await page.getByRole("textbox", { name: "Email" }).fill("kj@example.com");
    await page.getByLabel("Password", { exact: true }).fill("wrong");
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect
      .poll(() => tab().locator(".stems-login .card-error").textContent())
      .toBe("Wrong email or password (HTTP 401 Unauthorized)");
    await page.getByLabel("Password", { exact: true }).fill("s3cret-pass");
    await page.getByLabel("Password", { exact: true }).press("Enter");
    await expect.poll(badge, { timeout: 20_000 }).toBe("Connected — kj@example.com");
    expect((await core.invoke("get_app_setting", { key: "nimbral_api_key" })).ok).toBe("nb_live_key1");
    await expect.poll(() => rowOf("old-failed").textContent()).toContain("No vocals found in this audio");
    expect(await page.locator("tr.stems-track").count()).toBe(4);
  });

  it("stages two songs with their names split, queues them and shows the upload running", async () => {
    const release = service.holdUploads();
    const first = join(musicDir, "Queen - Neon Nights.mp3");
    const second = join(musicDir, "Toto - Hold the Line.mp3");
    page.once("dialog", (d) => void d.accept(`${first} | ${second}`));
    await page.getByRole("button", { name: /Choose audio files/ }).click();
    const staged = tab().locator(".stems-staged-file");
    await expect.poll(() => staged.count()).toBe(2);
    await expect.poll(() => staged.nth(0).getByLabel("Artist", { exact: true }).inputValue()).toBe("Queen");
    expect(await staged.nth(0).getByLabel("Title", { exact: true }).inputValue()).toBe("Neon Nights");
    expect(await staged.nth(1).getByLabel("Artist", { exact: true }).inputValue()).toBe("Toto");
    await staged
      .nth(0)
      .getByLabel(/High quality/)
      .check();
    await staged.nth(1).getByRole("combobox").selectOption("bg2");
    await shot("stems-staged.png");
    await page.getByRole("button", { name: "Process 2 songs" }).click();
    await expect.poll(statusLine).toBe("Queued — uploads continue in the background, even if you leave this tab.");
    const queue = tab().locator(".stems-queue");
    await expect
      .poll(() => queue.locator("p").textContent(), { timeout: 20_000 })
      .toBe("⏳ 2 songs waiting to upload — this continues in the background (uploading now).");
    expect(await queue.locator("li").nth(0).textContent()).toContain("uploading…");
    expect(await queue.locator("li").nth(0).getByRole("button").isDisabled()).toBe(true);
    expect(await queue.locator("li").nth(1).getByRole("button").isDisabled()).toBe(false);
    await shot("stems-queue.png");
    release();
    // The queue empties, and the page reloads when the upload ends.
    await expect.poll(() => queue.count(), { timeout: 30_000 }).toBe(0);
    const queen = [...service.jobs.values()].find((j) => j.filename === "Queen - Neon Nights.mp3")!;
    const toto = [...service.jobs.values()].find((j) => j.filename === "Toto - Hold the Line.mp3")!;
    expect(queen.options).toMatchObject({
      artist: "Queen",
      title: "Neon Nights",
      quality: "high",
      title_screen: "synthwave",
      lyric_source: "transcribe",
      harmony: "0",
    });
    expect(toto.options).toMatchObject({ quality: "standard", title_screen: "bg2" });
    expect(queen.uploadBytes).toBe(readFileSync(first).length);
    jobId = queen.id;
    await expect.poll(() => statusOf(jobId), { timeout: 20_000 }).toBe("queued");
    await expect
      .poll(() => rowOf(jobId).locator(".stems-track-name").textContent())
      .toBe("NB-0001 - Queen - Neon Nightswas Queen - Neon Nights.mp3");
    await expect.poll(() => statusOf(toto.id), { timeout: 20_000 }).toBe("queued");
    service.advance(toto.id);
  });

  it("follows the song through the service's statuses to its review", async () => {
    for (const [status, shown, bar] of [
      ["separating", "separating", "45%"],
      ["transcribing", "transcribing", "75%"],
    ] as const) {
      expect(service.advance(jobId)).toBe(status);
      await expect.poll(() => statusOf(jobId), { timeout: 20_000 }).toBe(shown);
      expect(await rowOf(jobId).locator(".stems-bar > div").getAttribute("style")).toContain(`width: ${bar}`);
    }
    expect(service.advance(jobId)).toBe("awaiting_review");
    await expect.poll(() => statusOf(jobId), { timeout: 20_000 }).toBe("ready to review");
    await rowOf(jobId).getByRole("button", { name: "Lyrics" }).click();
    const panel = page.locator(".stems-review");
    const lyrics = panel.getByRole("textbox", { name: "Lyrics" });
    await expect.poll(() => lyrics.inputValue()).toBe("Neon lights are calling me home");
    await lyrics.fill("Neon lights are calling you home");
    await shot("stems-review-lyrics.png");
    await panel.getByRole("tab", { name: "Title Screen" }).click();
    expect(await panel.getByLabel("Artist", { exact: true }).inputValue()).toBe("Queen");
    expect(await panel.getByLabel("Title", { exact: true }).inputValue()).toBe("Neon Nights");
    await shot("stems-review.png");
    await panel.getByRole("button", { name: "Generate" }).click();
    await expect.poll(statusLine).toBe("Rendering your track — it'll be done in a minute or two.");
    expect(await page.locator(".stems-review").count()).toBe(0);
    const render = service.renders.find((r) => r.id === jobId)!;
    const words = render.body.words as { word: string; start: number; end: number }[];
    expect(words.map((w) => w.word)).toEqual(["Neon", "lights", "are", "calling", "you", "home"]);
    expect(words[4]).toMatchObject({ start: service.jobs.get(jobId)!.words[4].start });
    expect(render.body).toMatchObject({ artist: "Queen", title: "Neon Nights" });
    await expect.poll(() => statusOf(jobId), { timeout: 20_000 }).toBe("rendering");
    await shot("stems-tracks.png");
    expect(service.advance(jobId)).toBe("done");
    await expect.poll(() => statusOf(jobId), { timeout: 20_000 }).toMatch(/^Ready — review · \d+s$/);
  });

  it("previews the finished song held outside the library, then adds it to the library", async () => {
    const row = rowOf(jobId);
    await row.getByRole("button", { name: "Review" }).click();
    const chooser = page.locator(".stems-chooser");
    await chooser.getByText("Where do you want to preview it?", { exact: false }).waitFor();
    await chooser.getByRole("button", { name: "Preview in headphones (mini window)" }).click();
    await chooser.getByText("🎧 Previewing in your headphones (mini window).").waitFor({ timeout: 20_000 });
    await expect.poll(() => statusOf(jobId)).toContain("downloaded for review");
    const pending = join(core.dataDir, "xdg", "com.orvella.host", "Nimbral Pending");
    expect(readdirSync(pending)).toEqual(["NB-0001 - Queen - Neon Nights.zip"]);
    await shot("stems-preview.png");
    await chooser.getByRole("button", { name: "Add to library" }).click();
    await expect.poll(statusLine, { timeout: 20_000 }).toBe("Added to your library.");
    await expect.poll(() => statusOf(jobId), { timeout: 20_000 }).toMatch(/^✓ In your library/);
    expect(await row.getByRole("button", { name: "Add to library" }).count()).toBe(0);
    expect(existsSync(join(libraryDir, "Nimbral", "NB-0001 - Queen - Neon Nights.zip"))).toBe(true);
    expect(readdirSync(pending)).toEqual([]);
    // The library watcher catalogs it and the search panel finds it.
    await page.getByRole("tab", { name: "Rotation" }).click();
    await page.getByRole("searchbox", { name: "Search songs" }).fill("Neon Nights");
    await page.locator(".result-row", { hasText: "Neon Nights" }).waitFor({ timeout: 30_000 });
    await page.getByRole("tab", { name: "Nimbral" }).click();
    await expect.poll(() => statusOf(jobId), { timeout: 20_000 }).toMatch(/^✓ In your library/);
    await shot("stems-in-library.png");
    expect(pageErrors).toEqual([]);
  });
});
