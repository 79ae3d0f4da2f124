// Running a show in Debian's chromium against the real headless program with a generated
// library: singers added and given songs from the search panel, a drag in the line, the row
// menu, a started turn with its moving meter, a phone's request (a websocket client speaking
// the singer protocol) approved from the inbox, the song ending with the line moving on and the
// next singer starting, and screenshots of the show at 1280 x 800 and 1920 x 1080.
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, startCore, openConsole } from "./harness";
import { mp3Song, videoSong } from "./media";

const SONGS: [string, string][] = [
  ["Queen", "Bohemian Rhapsody"],
  ["ABBA", "Dancing Queen"],
  ["Journey", "Don't Stop Believin'"],
  ["Whitney Houston", "I Wanna Dance with Somebody"],
  ["Bon Jovi", "Livin' on a Prayer"],
  ["Gloria Gaynor", "I Will Survive"],
  ["Toto", "Africa"],
  ["Cyndi Lauper", "Girls Just Want to Have Fun"],
  ["Neil Diamond", "Sweet Caroline"],
  ["Adele", "Rolling in the Deep"],
  ["The Killers", "Mr. Brightside"],
  ["Dolly Parton", "9 to 5"],
  ["Elton John", "Tiny Dancer"],
  ["Lizzo", "Good as Hell"],
];

let core: Core;
let browser: Browser;
let page: Page;
let libraryDir: string;
let phonePage: Page;
let serverPort = 0;
let pageErrors: string[] = [];

interface Slot {
  names: string[];
  song_title: string | null;
  is_current: boolean;
}
const line = async () => ((await core.invoke("get_line_view")).ok as { slots: Slot[] }).slots;
const lineNames = () => page.locator(".line .line-name").allTextContents();
const status = () => page.getByTestId("status-line").textContent();
// One song is an MP3 with CD+G graphics, so its length is known and the seek bar works; the
// others are videos.
const CDG_ARTIST = "Toto";
const fileOf = (artist: string, title: string) =>
  join(
    libraryDir,
    `KV${1000 + SONGS.findIndex((s) => s[0] === artist)}-01 - ${artist} - ${title}.${artist === CDG_ARTIST ? "mp3" : "mp4"}`,
  );
const SONG_SECS = 600;

async function addSinger(name: string) {
  await page.getByRole("textbox", { name: "Add singer" }).fill(name);
  await page.keyboard.press("Enter");
  await expect.poll(lineNames, { timeout: 20_000 }).toContain(name);
}

async function requestFromSearch(singer: string, query: string, title: string) {
  await page.locator(".line-row", { hasText: singer }).first().locator(".line-name").click();
  await expect.poll(() => page.locator(".search-for").textContent()).toBe(singer);
  await page.getByRole("searchbox", { name: "Search songs" }).fill(query);
  const row = page.locator(".result-row", { hasText: title });
  await row.waitFor({ timeout: 20_000 });
  await row.getByRole("button", { name: "Add" }).click();
  await expect
    .poll(async () => (await line()).find((s) => s.names[0] === singer)?.song_title, { timeout: 20_000 })
    .toBe(title);
}

// A phone joins the show as `name` (one socket per singer, kept open) and sends a request;
// answers how many frames the server sent it before the request.
async function phoneRequest(name: string, request: Record<string, unknown>): Promise<number> {
  return phonePage.evaluate(
    async ({ port, name, request }) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/singer`);
      const frames: string[] = [];
      ws.onmessage = (m) => frames.push(String(m.data));
      await new Promise((r, j) => ((ws.onopen = r), (ws.onerror = j)));
      ws.send(JSON.stringify({ type: "connect_to_show", name, device_id: `${name}-phone`, account_id: null }));
      for (let i = 0; i < 50 && frames.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
      ws.send(
        JSON.stringify({
          type: "submit_request",
          singer_name: name,
          singer_count: 1,
          singer_names: [],
          band_name: null,
          ...request,
        }),
      );
      const w = window as unknown as { phones?: WebSocket[] };
      (w.phones ??= []).push(ws);
      return frames.length;
    },
    { port: serverPort, name, request },
  );
}

beforeAll(async () => {
  core = await startCore();
  libraryDir = join(core.dataDir, "library");
  mkdirSync(libraryDir, { recursive: true });
  // Real, long enough media for every song: a started turn plays it on the null device and must
  // not end by itself while the tests look at the show. The tone swells and fades twice a
  // second, so the level meter has something to follow.
  const tone = `aevalsrc=0.9*sin(2*PI*440*t)*abs(sin(2*PI*t)):s=44100:d=${SONG_SECS}`;
  const video = join(core.dataDir, "song.mp4");
  videoSong(video, SONG_SECS, tone);
  const mp3 = join(core.dataDir, "song.mp3");
  mp3Song(mp3, tone, 64);
  for (const [artist, title] of SONGS) {
    const file = fileOf(artist, title);
    copyFileSync(artist === CDG_ARTIST ? mp3 : video, file);
    // Blank CD+G packets (24 bytes, 300 a second) as long as the sound.
    if (artist === CDG_ARTIST) writeFileSync(file.replace(/\.mp3$/, ".cdg"), Buffer.alloc(24 * 300 * SONG_SECS));
  }
  const scan = await core.invoke("scan_library_cmd", { libraryPath: libraryDir });
  expect(scan.error).toBeUndefined();
  ({ browser, page, pageErrors } = await openConsole(core));
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("running a show in a browser", () => {
  it("adds three singers and requests their songs from the search panel", async () => {
    await expect
      .poll(() => page.locator(".search-counts").textContent(), { timeout: 20_000 })
      .toContain(`${SONGS.length} songs`);
    for (const name of ["Ann", "Bob", "Cy"]) await addSinger(name);
    expect(await lineNames()).toEqual(["Ann", "Bob", "Cy"]);
    await requestFromSearch("Ann", "queen", "Bohemian Rhapsody");
    await requestFromSearch("Bob", "toto", "Africa");
    await requestFromSearch("Cy", "adele", "Rolling in the Deep");
    // A song taken tonight is marked in the results and cannot be added again.
    await page.getByRole("searchbox", { name: "Search songs" }).fill("toto");
    await expect
      .poll(() => page.locator(".result-row", { hasText: "Africa" }).getByRole("button").textContent())
      .toBe("Taken");
    // The selected singer's queue shows the song.
    await page.locator(".line-row", { hasText: "Cy" }).first().locator(".line-name").click();
    await expect
      .poll(() => page.getByRole("list", { name: "Active queue" }).textContent(), { timeout: 20_000 })
      .toContain("Rolling in the Deep");
    expect(pageErrors).toEqual([]);
  });

  it("moves a singer by dragging the row", async () => {
    await page
      .locator(".line-row", { hasText: "Cy" })
      .first()
      .dragTo(page.locator(".line-row", { hasText: "Ann" }).first());
    await expect
      .poll(async () => (await line()).map((s) => s.names[0]), { timeout: 20_000 })
      .toEqual(["Cy", "Ann", "Bob"]);
    await expect.poll(lineNames, { timeout: 20_000 }).toEqual(["Cy", "Ann", "Bob"]);
  });

  it("opens a row's context menu and acts from it", async () => {
    await page.locator(".line-row", { hasText: "Bob" }).first().locator(".line-name").click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Bob" });
    await menu.waitFor();
    const items = await menu.getByRole("menuitem").allTextContents();
    expect(items).toEqual(
      expect.arrayContaining([
        "✎ Rename",
        "⏸ Pause",
        "✉ Message Bob…",
        "🔄 Change song…",
        "▶ Play now",
        "⏫ Mark as now",
        "🔼 Mark as on deck",
        "🗑 Remove…",
      ]),
    );
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await page.locator(".line-row", { hasText: "Bob" }).first().locator(".line-name").click({ button: "right" });
    await menu.getByRole("menuitem", { name: "⏫ Mark as now" }).click();
    await expect
      .poll(async () => (await line()).map((s) => s.names[0]), { timeout: 20_000 })
      .toEqual(["Bob", "Cy", "Ann"]);
  });

  it("starts a turn from the player panel", async () => {
    await page.locator(".line-row", { hasText: "Bob" }).first().locator(".line-name").click();
    await expect
      .poll(() => page.getByRole("list", { name: "Active queue" }).textContent(), { timeout: 20_000 })
      .toContain("Africa");
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await expect.poll(status, { timeout: 20_000 }).toBe("Now playing: Africa");
    await expect.poll(() => page.locator(".now-title").textContent()).toBe("Africa");
    await expect
      .poll(() => page.locator(".line-row.current .line-name").textContent(), { timeout: 20_000 })
      .toBe("Bob");
    expect(await page.locator(".line-row.current .tag.now").textContent()).toBe("NOW");
    expect((await line())[0].is_current).toBe(true);
    // Playing: the primary button pauses, the clock runs against the song's length, the lyrics
    // monitor shows the CD+G frame and the meter follows the swelling tone.
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor({ timeout: 20_000 });
    const clock = () => page.locator(".now-row .time").textContent();
    await expect.poll(clock, { timeout: 20_000 }).toMatch(/^0:\d\d \/ 10:00$/);
    const before = await clock();
    await expect.poll(clock, { timeout: 20_000 }).not.toBe(before);
    await page.getByRole("img", { name: "Karaoke lyrics preview" }).waitFor({ timeout: 20_000 });
    const seen = new Set<number>();
    await expect
      .poll(
        async () => {
          const lit = await page
            .locator(".meter-col")
            .evaluateAll((cols) => cols.reduce((n, c) => n + Number(c.getAttribute("data-lit")), 0));
          if (lit > 0) seen.add(lit);
          return seen.size;
        },
        { timeout: 20_000, interval: 70 },
      )
      .toBeGreaterThanOrEqual(3);
    expect(await page.locator(".meter-col").count()).toBe(11);
  });

  it("approves a phone's request from the inbox", async () => {
    const server = (await core.invoke("start_local_server", { port: 0 })).ok as { port: number };
    await page.getByRole("tab", { name: /^Inbox/ }).click();
    // A new show takes requests: the console shows the show's state.
    await expect.poll(() => page.getByRole("switch", { name: "Accept Requests Online" }).isChecked()).toBe(true);
    const song = (
      (await core.invoke("search_songs_cmd", { query: "dolly", page: 1, pageSize: 5 })).ok as {
        songs: { id: number }[];
      }
    ).songs[0];

    // The phone: a websocket on the singer server, opened from a page of the console's origin.
    serverPort = server.port;
    phonePage = await browser.newPage();
    await phonePage.goto(`${new URL(core.url).origin}/phone-test`);
    expect(await phoneRequest("Dee", { song_id: song.id, artist: "Dolly Parton", title: "9 to 5" })).toBeGreaterThan(0);
    const card = page.getByRole("article", { name: "Request from Dee" });
    await card.waitFor({ timeout: 30_000 });
    expect(await card.locator(".card-title").textContent()).toBe("9 to 5");
    expect(await card.locator(".card-badge").textContent()).toBe("👤 Dee");
    await card.getByRole("button", { name: "Approve" }).click();
    await expect.poll(status, { timeout: 20_000 }).toBe("Approved request for Dee");
    await card.waitFor({ state: "detached" });
    await page.getByText("No pending requests").waitFor();
    await expect
      .poll(async () => (await line()).find((s) => s.names[0] === "Dee")?.song_title, { timeout: 20_000 })
      .toBe("9 to 5");
    await page.getByRole("tab", { name: "Rotation" }).click();
  });

  it("lets the song end: the line moves on and the next singer comes up", async () => {
    expect((await line()).map((s) => s.names[0])).toEqual(["Bob", "Cy", "Ann", "Dee"]);
    // The countdown before the next singer: short, so the test does not wait ten seconds.
    expect((await core.invoke("set_auto_advance_delay", { delaySecs: 2 })).error).toBeUndefined();
    await page.getByRole("switch", { name: "Auto-advance" }).check();
    await expect
      .poll(async () => ((await core.invoke("audio_get_info")).ok as { auto_advance: boolean }).auto_advance, {
        timeout: 20_000,
      })
      .toBe(true);
    // The host drags the seek bar near the end; the song then ends on its own.
    const seek = page.getByRole("slider", { name: "Playback progress" });
    expect(await seek.isEnabled()).toBe(true);
    await seek.fill(String(SONG_SECS - 3));
    await expect.poll(status, { timeout: 30_000, interval: 50 }).toBe("Next singer in 2s…");
    // Bob sang and went to the back; Cy is up and singing.
    await expect.poll(status, { timeout: 30_000 }).toBe("Auto-advance: Rolling in the Deep");
    await expect
      .poll(async () => (await line()).map((s) => [s.names[0], s.is_current]), { timeout: 20_000 })
      .toEqual([
        ["Cy", true],
        ["Ann", false],
        ["Dee", false],
        ["Bob", false],
      ]);
    await expect.poll(lineNames, { timeout: 20_000 }).toEqual(["Cy", "Ann", "Dee", "Bob"]);
    await expect.poll(() => page.locator(".line-row.current .line-name").textContent(), { timeout: 20_000 }).toBe("Cy");
    expect(await page.locator(".now-title").textContent()).toBe("Rolling in the Deep");
    expect(await page.locator(".line-row", { hasText: "Bob" }).first().textContent()).toContain("picking a song…");
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor({ timeout: 20_000 });
    // Cy's song is a video: its length is not known, so the last song's is not shown for it.
    await expect.poll(() => seek.isDisabled(), { timeout: 20_000 }).toBe(true);
    expect(await seek.inputValue()).toBe("0");
    expect(await page.locator(".now-row .time").textContent()).toMatch(/^\d+:\d\d$/);
    expect(pageErrors).toEqual([]);
  });

  it("takes screenshots of a full show", async () => {
    const names = ["Eve", "Frank", "Gus", "Hana", "Ivan", "Jo", "Kim"];
    for (const [i, name] of names.entries()) {
      const [artist, title] = SONGS[(i + 3) % SONGS.length];
      await core.invoke("add_singer", { name });
      if (i < 6)
        await core.invoke("add_song_request", {
          singerName: name,
          songFilepath: fileOf(artist, title),
          songTitle: title,
          songArtist: artist,
        });
    }
    // The last one through the interface, which refreshes the line.
    await addSinger("Lou");
    await page.locator(".line-row", { hasText: "Ann" }).first().locator(".line-name").click();
    await expect.poll(async () => await page.locator(".line .line-row").count(), { timeout: 20_000 }).toBe(12);
    // An empty query lists the catalog from its start.
    await page.getByRole("searchbox", { name: "Search songs" }).fill("");
    await expect.poll(() => page.locator(".result-row").count(), { timeout: 20_000 }).toBe(SONGS.length);
    const dir = ensureScreenshotDir();
    await page.screenshot({ path: join(dir, "show-rotation-1280x800.png") });

    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.screenshot({ path: join(dir, "show-rotation-1920x1080.png") });

    // Cards in the inbox: a solo request, a group of three and a band.
    const id = async (q: string) =>
      ((await core.invoke("search_songs_cmd", { query: q, page: 1, pageSize: 5 })).ok as { songs: { id: number }[] })
        .songs[0].id;
    await phoneRequest("Mia", { song_id: await id("lizzo"), artist: "Lizzo", title: "Good as Hell" });
    await phoneRequest("Noor", {
      song_id: await id("journey"),
      artist: "Journey",
      title: "Don't Stop Believin'",
      singer_count: 3,
      singer_names: ["Noor", "Ann", "Bob"],
    });
    await phoneRequest("Otto", {
      song_id: await id("bon jovi"),
      artist: "Bon Jovi",
      title: "Livin' on a Prayer",
      singer_count: 2,
      singer_names: ["Otto", "Pia"],
      band_name: "The <b>Tuesday</b> Crew",
    });
    await page.getByRole("tab", { name: /^Inbox/ }).click();
    await expect.poll(() => page.locator(".inbox-card.request").count(), { timeout: 30_000 }).toBe(3);
    // A phone's text stays text.
    expect(await page.locator(".inbox-card.request .card-badge").last().textContent()).toBe(
      "🎸 The <b>Tuesday</b> Crew (Otto + Pia)",
    );
    expect(await page.locator(".inbox-card b").count()).toBe(0);
    await page.screenshot({ path: join(dir, "show-inbox-1920x1080.png") });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(dir, "show-inbox-1280x800.png") });

    // The group request goes to each member's queue under the names the core resolved.
    const group = page.getByRole("article", { name: "Request from Noor" });
    await group.getByRole("button", { name: "Approve" }).click();
    await expect.poll(status, { timeout: 20_000 }).toBe("Approved: \"Don't Stop Believin'\" for Noor + Ann + Bob");
    await group.waitFor({ state: "detached" });

    // The row menu and the group song dialog over the line.
    await page.getByRole("tab", { name: "Rotation" }).click();
    await page.locator(".line-row", { hasText: "Cy" }).first().locator(".line-name").click({ button: "right" });
    await page.getByRole("menu", { name: "Cy" }).waitFor();
    await page.screenshot({ path: join(dir, "show-menu-1280x800.png") });
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "👥+" }).click();
    await page.getByRole("dialog", { name: "Group or band song" }).waitFor();
    await page.screenshot({ path: join(dir, "show-group-song-1280x800.png") });
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Group or band song" }).waitFor({ state: "detached" });
    expect(pageErrors).toEqual([]);
  });
});
