// The show link in Debian's chromium against the real headless program and a fake cloud API on
// 127.0.0.1: the phone remote page paired in a second page drives play and next; a phone's
// messages reach the DJ inbox and a reply goes back; the gigs tab lists the account's gigs and
// switches the show onto one. Screenshots of the inbox and of the gigs tab at 1920 x 1080.
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type FakeCloud, startFakeCloud } from "./fake-cloud";
import { type Core, ensureScreenshotDir, openConsole, startCore } from "./harness";
import { videoSong } from "./media";

const TOKEN = "e2e-account-token";
const GIGS = [
  {
    id: "g-weekly",
    venue_id: "v-joe",
    venue_name: "Joe's Bar",
    address: "12 Harbour St, Portland, ME",
    schedule_type: "weekly",
    days_of_week: [new Date().getDay(), 5],
    start_time: "20:00",
    end_time: "01:00",
    is_live: false,
  },
  {
    id: "g-monthly",
    venue_id: "v-kave",
    venue_name: "The Karaoke Kave",
    address: "88 Elm Ave, Portland, ME",
    schedule_type: "monthly",
    monthly_days: ["2nd Saturday"],
    start_time: "21:00",
    end_time: "02:00",
    is_live: false,
  },
  {
    id: "g-once",
    venue_id: "v-hall",
    venue_name: "Riverside Hall",
    address: null,
    schedule_type: "one_time",
    one_time_date: "2031-03-14",
    start_time: "19:30",
    end_time: null,
    is_live: false,
  },
  {
    id: "g-default",
    venue_id: "v-default",
    venue_name: "Default Venue",
    address: null,
    schedule_type: "weekly",
    days_of_week: [],
    start_time: null,
    end_time: null,
    is_live: false,
  },
];
const VENUES = [
  { id: "v-joe", name: "Joe's Bar", address: "12 Harbour St, Portland, ME" },
  { id: "v-kave", name: "The Karaoke Kave", address: "88 Elm Ave, Portland, ME" },
  { id: "v-hall", name: "Riverside Hall", address: null },
  { id: "v-default", name: "Default Venue", address: null },
];

let core: Core;
let cloud: FakeCloud;
let cloudBase = "";
let browser: Browser;
let page: Page;
let remote: Page;
let phone: Page;
let libraryDir: string;
let pageErrors: string[] = [];

const status = () => page.getByTestId("status-line").textContent();
const line = async () =>
  ((await core.invoke("get_line_view")).ok as { slots: { names: string[]; is_current: boolean }[] }).slots;

function fakeCloud(): Promise<FakeCloud> {
  return startFakeCloud(
    ({ path, auth }) => {
      if (auth !== `Bearer ${TOKEN}` && !path.startsWith("/api/achievements")) return [401, { error: "no" }];
      if (path === "/api/gigs") return [200, GIGS];
      if (path === "/api/venues") return [200, VENUES];
      if (path === "/api/host/hidden-avatars") return [200, { accounts: [] }];
      if (/^\/api\/gigs\/[^/]+\/song-blocks$/.test(path)) return [200, { songs: [] }];
      if (path === "/api/songs/sync") return [200, 2];
      if (path === "/api/achievements") return [200, []];
      return undefined;
    },
    // The relay is down: the show stays offline and retries.
    { relayDown: true },
  );
}

beforeAll(async () => {
  cloud = await fakeCloud();
  cloudBase = cloud.url;
  core = await startCore();
  libraryDir = join(core.dataDir, "library");
  mkdirSync(libraryDir, { recursive: true });
  const video = join(core.dataDir, "song.mp4");
  videoSong(video, 300);
  const songs: [string, string, string][] = [
    ["Ann", "Toto", "Africa"],
    ["Bob", "ABBA", "Dancing Queen"],
  ];
  for (const [, artist, title] of songs) copyFileSync(video, join(libraryDir, `KV1-01 - ${artist} - ${title}.mp4`));
  expect((await core.invoke("scan_library_cmd", { libraryPath: libraryDir })).error).toBeUndefined();
  for (const [singer, artist, title] of songs) {
    const file = join(libraryDir, `KV1-01 - ${artist} - ${title}.mp4`);
    expect((await core.invoke("add_singer", { name: singer })).error).toBeUndefined();
    const added = await core.invoke("add_song_request", {
      singerName: singer,
      songFilepath: file,
      songTitle: title,
      songArtist: artist,
    });
    expect(added.error).toBeUndefined();
  }
  expect((await core.invoke("set_cloud_account", { token: TOKEN, email: "kj@example.com" })).error).toBeUndefined();

  ({ browser, page, pageErrors } = await openConsole(core, {
    context: { viewport: { width: 1920, height: 1080 } },
    prepare: (context) =>
      context.addInitScript(
        ({ api, relay }) => {
          if (localStorage.getItem("orvella-cloud-api-base") === null) {
            localStorage.setItem("orvella-cloud-api-base", api);
            localStorage.setItem("orvella-cloud-relay-base", relay);
            // The remote runs first with the show on this network only.
            localStorage.setItem("orvella-show-connection", "lan");
          }
        },
        { api: cloudBase, relay: cloudBase.replace("http:", "ws:") },
      ),
  }));
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
  await cloud?.close();
});

// The local server that runs for the console (the rig starts it on a free port).
async function localServerPort(): Promise<number> {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    const info = (await core.invoke("get_server_info")).ok as { port: number } | null;
    if (info) return info.port;
    await new Promise((r) => setTimeout(r, 200));
  }
  return ((await core.invoke("start_local_server", { port: 0 })).ok as { port: number }).port;
}

describe("the show link in a browser", () => {
  it("pairs the phone remote and plays and skips from it", async () => {
    const port = await localServerPort();
    const pairing = (await core.invoke("get_remote_pairing_info")).ok as { url: string };
    const url = new URL(pairing.url);
    remote = await browser.newPage({ viewport: { width: 420, height: 800 } });
    await remote.goto(`http://127.0.0.1:${port}${url.pathname}${url.search}${url.hash}`);
    const play = remote.getByRole("button", { name: "▶ Play" });
    await expect.poll(() => play.isEnabled(), { timeout: 20_000 }).toBe(true);

    await play.click();
    await expect.poll(status, { timeout: 20_000 }).toBe("Now playing: Africa");
    await page.locator(".badge.live").waitFor({ timeout: 10_000 });
    expect((await line())[0]).toMatchObject({ names: ["Ann"], is_current: true });

    await remote.getByRole("button", { name: "▶▶ Next" }).click();
    await expect.poll(status, { timeout: 20_000 }).toBe("Now playing: Dancing Queen");
    await expect
      .poll(async () => (await line()).find((s) => s.is_current)?.names, { timeout: 20_000 })
      .toEqual(["Bob"]);
    await remote.getByRole("button", { name: "■ Stop" }).click();
    await expect.poll(status, { timeout: 20_000 }).toBe("Song completed");
  });

  it("collects phone messages in the DJ inbox and sends a reply", async () => {
    const port = await localServerPort();
    phone = await browser.newPage();
    await phone.goto(`${new URL(core.url).origin}/phone-test`);
    await phone.evaluate(
      async ({ port }) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/singer`);
        const frames: string[] = [];
        ws.onmessage = (m) => frames.push(String(m.data));
        await new Promise((r, j) => ((ws.onopen = r), (ws.onerror = j)));
        ws.send(JSON.stringify({ type: "connect_to_show", name: "Dee", device_id: "dee-phone", account_id: null }));
        for (let i = 0; i < 50 && frames.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
        const send = (m: Record<string, unknown>) =>
          ws.send(
            JSON.stringify({
              type: "send_message_to_host",
              singer_name: "Dee",
              artist: null,
              title: null,
              tip_amount: null,
              ...m,
            }),
          );
        send({ text: "Can you play <b>something</b> by Queen?", kind: "chat" });
        send({ text: "", kind: "buy_song", artist: "Queen", title: "Bohemian Rhapsody" });
        send({ text: "Great show!", kind: "tip", tip_amount: "5" });
        (window as unknown as { ws: WebSocket; frames: string[] }).ws = ws;
        (window as unknown as { ws: WebSocket; frames: string[] }).frames = frames;
      },
      { port },
    );
    await expect.poll(status, { timeout: 20_000 }).toBe("💖 Tip received from Dee!");
    const inboxButton = page.getByRole("button", { name: "DJ Inbox (Messages, Buy Requests, Tips)" });
    await expect.poll(() => inboxButton.locator(".count-badge").textContent()).toBe("3");
    await inboxButton.click();
    const dialog = page.getByRole("dialog", { name: "DJ Inbox" });
    await dialog.getByRole("button", { name: /Dee/ }).click();
    const thread = dialog.getByRole("list", { name: "Messages with Dee" });
    await expect.poll(() => thread.locator("li").count()).toBe(3);
    // The phone's text is shown as text, markup and all.
    expect(await thread.locator("li").first().locator("p").textContent()).toBe(
      "Can you play <b>something</b> by Queen?",
    );
    expect(await thread.locator("b").count()).toBe(0);
    expect(await thread.locator("li").nth(1).textContent()).toContain("Song buy request: Bohemian Rhapsody — Queen");
    expect(await thread.locator("li").nth(2).textContent()).toContain("Tip: $5");
    await expect.poll(() => inboxButton.locator(".count-badge").count()).toBe(0);

    await dialog.getByRole("textbox", { name: "Reply to Dee" }).fill("Queen is up next, Dee!");
    await dialog.getByRole("button", { name: "Send reply" }).click();
    await expect.poll(() => thread.locator("li.outgoing").count(), { timeout: 20_000 }).toBe(1);
    expect(await dialog.getByRole("alert").count()).toBe(0);
    // The reply reached the phone.
    await expect
      .poll(
        () =>
          phone.evaluate(() =>
            (window as unknown as { frames: string[] }).frames.some((f) => f.includes("Queen is up next, Dee!")),
          ),
        { timeout: 20_000 },
      )
      .toBe(true);
    await page.screenshot({ path: join(ensureScreenshotDir(), "dj-inbox-1920x1080.png") });
    await dialog.getByRole("button", { name: "Close inbox" }).click();
  });

  it("lists the account's gigs and moves the show onto one", async () => {
    await page.getByRole("tab", { name: "Gigs" }).click();
    const rows = page.locator(".gig-row");
    await expect.poll(() => rows.count(), { timeout: 20_000 }).toBe(4);
    // Tonight's weekly gig first, then the other recurring ones, then the one night.
    const titles = await page.locator(".gig-row .gig-title strong").allTextContents();
    expect(titles[0]).toBe("Joe's Bar");
    expect(titles[3]).toBe("Riverside Hall");
    expect(await rows.first().locator(".badge").allTextContents()).toContain("Tonight");
    await expect.poll(() => page.locator(".venue-row").count()).toBe(4);
    expect(await page.getByRole("region", { name: "This show" }).textContent()).toContain("LAN only — this network");

    await rows.first().getByRole("button", { name: "Use for this show" }).click();
    await expect
      .poll(() => page.getByRole("region", { name: "This show" }).textContent(), { timeout: 20_000 })
      .toContain("Joe's Bar");
    expect(
      await page.evaluate(() => [
        localStorage.getItem("orvella-show-connection"),
        localStorage.getItem("orvella-selected-gig-id"),
      ]),
    ).toEqual(["cloud", "g-weekly"]);
    await expect.poll(() => rows.first().locator(".badge").allTextContents()).toContain("This show");
    expect(await rows.first().getByRole("button", { name: "Delete" }).isDisabled()).toBe(true);
    // Every cloud call carried the account token; the page never stored it.
    expect(cloud.calls.some((s) => s.path === "/api/gigs/g-weekly/song-blocks")).toBe(true);
    expect(
      cloud.calls.filter((s) => !s.path.startsWith("/api/achievements")).every((s) => s.auth === `Bearer ${TOKEN}`),
    ).toBe(true);
    const stored = await page.evaluate(() =>
      JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage)]),
    );
    expect(stored).not.toContain(TOKEN);
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(ensureScreenshotDir(), "gigs-1920x1080.png") });
    expect(pageErrors).toEqual([]);
  });
});
