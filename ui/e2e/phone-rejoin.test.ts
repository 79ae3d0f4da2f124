// Singers' phones through the host's restarts, against the real headless program: three phones
// are in the line when the host stops and starts the local server, and again when the program
// itself is stopped and started on the same data folder. Each time the phones are told that the
// show ended, look for it at their address, and rejoin by themselves as the same singers: one of
// each in the line, each in the place it had.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, launchBrowser, openConsole, startCore } from "./harness";
import { approve, joinAs, lineNames, noticeTexts, phoneKit, pill, place, request, shot, songLibrary } from "./phones";

const SONGS: [string, string][] = [
  ["Dolly Parton", "9 to 5"],
  ["Toto", "Africa"],
  ["Queen", "Bohemian Rhapsody"],
];

let core: Core;
let console_: { browser: Browser; page: Page; pageErrors: string[] } | null = null;
let phones: Browser;
let serverPort = 0;
const kit = phoneKit(() => phones);
let singers: [string, Page][] = [];

// The places the three phones show, in line order.
const places = () => Promise.all(singers.map(([, page]) => place(page)));
const inLine = ["You're up next", "You're #2 in line", "You're #3 in line"];

async function endedOnEveryPhone(shotName: string): Promise<void> {
  for (const [, page] of singers) {
    await page.getByRole("heading", { name: "The show is over" }).waitFor({ timeout: 20_000 });
    expect(await page.locator('[data-final="ended"]').textContent()).toContain("The host ended the show.");
    await page.getByRole("button", { name: "Join again" }).waitFor();
  }
  const [[name, ann]] = singers;
  await expect.poll(() => pill(ann)).toBe("Show ended");
  expect(await ann.locator("[data-seeking]").textContent()).toBe(
    `This phone keeps looking for the show and rejoins by itself as ${name} when it's back.`,
  );
  await shot(ann, shotName);
}

async function backOnEveryPhone(): Promise<void> {
  for (const [name, page] of singers) {
    await expect.poll(() => pill(page), { timeout: 40_000 }).toBe("Connected");
    await expect.poll(() => noticeTexts(page)).toContain(`The show is back — you're in as ${name}.`);
  }
  await expect.poll(places).toEqual(inLine);
  expect(await lineNames(core)).toEqual(singers.map(([name]) => name));
}

beforeAll(async () => {
  core = await startCore();
  await songLibrary(core, SONGS);
  serverPort = ((await core.invoke("get_server_info")).ok as { port: number }).port;
  console_ = await openConsole(core);
  phones = await launchBrowser();
});

afterAll(async () => {
  await phones?.close();
  await console_?.browser.close();
  await core?.stop();
});

describe("singers' phones through the host's restarts", () => {
  it("puts three phones in the line", async () => {
    const page = console_!.page;
    await page.getByRole("tab", { name: /^Inbox/ }).click();
    // A new show takes requests: the console shows the show's state.
    await expect.poll(() => page.getByRole("switch", { name: "Accept Requests Online" }).isChecked()).toBe(true);
    singers = [];
    for (const [name, [artist, title]] of [
      ["Ann", SONGS[0]],
      ["Bob", SONGS[1]],
      ["Cy", SONGS[2]],
    ] as const) {
      const phone = await kit.open(serverPort);
      await joinAs(phone, name);
      await request(phone, artist, title);
      await approve(page, name);
      await phone.getByRole("button", { name: "Line" }).tap();
      singers.push([name, phone]);
    }
    await expect.poll(places).toEqual(inLine);
  });

  it("rejoins by itself when the host stops and starts the local server", async () => {
    expect((await core.invoke("stop_local_server")).error).toBeUndefined();
    await endedOnEveryPhone("ended-seeking-360x640");
    expect((await core.invoke("start_local_server", { port: serverPort })).error).toBeUndefined();
    await backOnEveryPhone();
    await shot(singers[0][1], "back-360x640");
  });

  it("rejoins by itself when the program is stopped and started again on the same data folder", async () => {
    // The console of the program that ends goes with it.
    await console_!.browser.close();
    console_ = null;
    const dataDir = core.dataDir;
    await core.stop({ keepData: true });
    await endedOnEveryPhone("ended-after-exit-360x640");
    core = await startCore({ dataDir, venuePort: serverPort });
    await backOnEveryPhone();
    // The phones act as their singers again: the host finds Bob in the line it restored.
    const [, bob] = singers[1];
    await bob.getByRole("button", { name: "Check in" }).tap();
    await expect.poll(() => noticeTexts(bob), { timeout: 20_000 }).toContain("You're in line — #2");
    expect(await lineNames(core)).toEqual(["Ann", "Bob", "Cy"]);
    expect(kit.errors).toEqual([]);
  });
});
