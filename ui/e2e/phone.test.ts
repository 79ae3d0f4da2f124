// The singers' phone app in Debian's chromium at a phone's size, against the real headless
// program and its local server: the page comes gzipped; three phones join, search and request;
// the host approves them in the console's inbox and each phone sees its place move as the show
// goes on; one phone's connection drops and it rejoins by itself as the same singer; a banned
// phone sees the show's text; the host's message reaches a phone. Screenshots of the phone's
// screens, portrait and landscape, light and dark, and at 200% text size.
import { type Server, type Socket, createConnection, createServer } from "node:net";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, launchBrowser, openConsole, startCore } from "./harness";
import {
  type PhoneLook,
  approve as approveIn,
  bigText,
  joinAs,
  lineNames as lineOf,
  noticeTexts,
  phoneKit,
  pill,
  place,
  request,
  shot,
  songLibrary,
  statusLine,
} from "./phones";

const SONGS: [string, string][] = [
  ["Dolly Parton", "9 to 5"],
  ["Dolly Parton", "Jolene"],
  ["Toto", "Africa"],
  ["Queen", "Bohemian Rhapsody"],
  ["ABBA", "Dancing Queen"],
  ["Bon Jovi", "Livin' on a Prayer"],
  ["Journey", "Don't Stop Believin'"],
  ["Cyndi Lauper", "Girls Just Want to Have Fun"],
];

// A venue network between one phone and the server that the test can take down: while it is
// down, every connection through it is cut and new ones are dropped.
interface Network {
  port: number;
  down(): void;
  up(): void;
  close(): Promise<void>;
}

async function startNetwork(target: number): Promise<Network> {
  const open = new Set<Socket>();
  let isDown = false;
  const server: Server = createServer((phone) => {
    if (isDown) return void phone.destroy();
    const upstream = createConnection({ host: "127.0.0.1", port: target });
    open.add(phone).add(upstream);
    const end = () => {
      phone.destroy();
      upstream.destroy();
      open.delete(phone);
      open.delete(upstream);
    };
    phone.on("error", end).on("close", end);
    upstream.on("error", end).on("close", end);
    phone.pipe(upstream).pipe(phone);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("no port");
  return {
    port: address.port,
    down() {
      isDown = true;
      for (const s of open) s.destroy();
      open.clear();
    },
    up() {
      isDown = false;
    },
    close: () => new Promise((r) => server.close(() => r())),
  };
}

let core: Core;
let console_: { browser: Browser; page: Page; pageErrors: string[] };
let phones: Browser;
let serverPort = 0;
let network: Network;
const kit = phoneKit(() => phones);
const openPhone = kit.open;
const phoneErrors = kit.errors;

const status = () => statusLine(console_.page);
const lineNames = () => lineOf(core);
const approve = (name: string, song?: string) => approveIn(console_.page, name, song);

// Texts on the screen whose contrast with what they stand on is under 4.5:1 (a disabled control
// is left out: it is faded on purpose). Runs in the page.
function faintTextsInPage(): string[] {
  const rgb = (c: string) => (c.match(/[\d.]+/g) ?? []).map(Number);
  const lum = (c: number[]) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const x = v / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ground = (e: Element | null): number[] => {
    for (; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) return c;
    }
    return [255, 255, 255];
  };
  const faint: string[] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const e = n.parentElement;
    if (!e || !n.textContent?.trim() || e.closest("[disabled], .sr-only") || !e.getClientRects().length) continue;
    const [a, b] = [lum(rgb(getComputedStyle(e).color)), lum(ground(e))];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < 4.5) faint.push(`${n.textContent.trim()} (${ratio.toFixed(1)}:1)`);
  }
  return faint;
}

beforeAll(async () => {
  core = await startCore();
  await songLibrary(core, SONGS);
  // The server on a free port before the console asks for its own (it then keeps this one).
  const started = await core.invoke("start_local_server", { port: 0 });
  serverPort = (started.ok as { port: number }).port;
  network = await startNetwork(serverPort);
  console_ = await openConsole(core);
  phones = await launchBrowser();
});

afterAll(async () => {
  await phones?.close();
  await console_?.browser.close();
  await network?.close();
  await core?.stop();
});

describe("the singers' phone app", () => {
  let ann: Page;
  let bob: Page;
  let cy: Page;

  it("is what the local server hands a phone at its address", async () => {
    const root = await fetch(`http://127.0.0.1:${serverPort}/`);
    expect(root.headers.get("content-type")).toBe("text/html; charset=utf-8");
    expect(await root.text()).toContain("<title>Sing tonight</title>");
    const plain = await fetch(`http://127.0.0.1:${serverPort}/`, { headers: { "accept-encoding": "identity" } });
    expect(plain.headers.get("content-encoding")).toBeNull();
    expect(plain.headers.get("vary")).toBe("Accept-Encoding");
    ann = await openPhone(network.port);
    // The browser takes gzip, and the page comes over the venue network in about a third of its
    // bytes.
    const page = await ann.evaluate(() => {
      const [nav] = performance.getEntriesByType("navigation") as PerformanceNavigationTiming[];
      return { sent: nav.encodedBodySize, page: nav.decodedBodySize };
    });
    expect(page.page).toBe(Number(plain.headers.get("content-length")));
    expect(page.sent).toBeGreaterThan(0);
    expect(page.sent).toBeLessThan(page.page / 2);
    await ann.getByRole("button", { name: "Join" }).waitFor();
    expect(await pill(ann)).toBe("Not joined yet");
    await shot(ann, "join-360x640");
  });

  it("takes three phones through join, search and request; the host approves and each place moves", async () => {
    await console_.page.getByRole("tab", { name: /^Inbox/ }).click();
    // A new show takes requests: the console shows the show's state.
    await expect
      .poll(() => console_.page.getByRole("switch", { name: "Accept Requests Online" }).isChecked())
      .toBe(true);
    bob = await openPhone(serverPort);
    cy = await openPhone(serverPort);
    await joinAs(ann, "Ann");
    await joinAs(bob, "Bob");
    await joinAs(cy, "Cy");
    await expect.poll(() => ann.locator(".song").count(), { timeout: 20_000 }).toBe(SONGS.length);
    await shot(ann, "songs-360x640");

    await request(ann, "dolly", "9 to 5");
    await request(bob, "toto", "Africa");
    await request(cy, "queen", "Bohemian Rhapsody");
    // An empty search answers with its own state.
    await cy.getByRole("searchbox").fill("zzzz no such song");
    await cy.getByText('No songs match "zzzz no such song".').waitFor({ timeout: 20_000 });

    await ann.getByRole("button", { name: "Line" }).tap();
    await ann.getByText("Waiting for the host").waitFor();
    await shot(ann, "waiting-360x640");

    for (const name of ["Ann", "Bob", "Cy"]) await approve(name);
    expect(await lineNames()).toEqual(["Ann", "Bob", "Cy"]);
    for (const p of [bob, cy]) await p.getByRole("button", { name: "Line" }).tap();
    await expect.poll(() => place(ann)).toBe("You're up next");
    await expect.poll(() => place(bob)).toBe("You're #2 in line");
    await expect.poll(() => place(cy)).toBe("You're #3 in line");
    expect(await ann.getByText("Waiting for the host").count()).toBe(0);
    expect(await ann.locator(".my-song.queued .song-title").allTextContents()).toEqual(["9 to 5"]);
    await shot(ann, "up-next-360x640");
    await shot(cy, "waiting-third-360x640");

    expect((await core.invoke("start_playing")).error).toBeUndefined();
    await expect.poll(() => place(ann), { timeout: 20_000 }).toBe("🎤 Your turn!");
    await expect.poll(() => place(bob)).toBe("You're up next");
    await expect.poll(() => place(cy)).toBe("You're #2 in line");
    await expect.poll(() => bob.locator(".now").textContent()).toContain("Now singing: Ann — 9 to 5");
    await bob.getByRole("button", { name: /Applaud/ }).tap();
    await shot(ann, "your-turn-360x640");
    await shot(bob, "now-singing-360x640");
  });

  it("rejoins by itself as the same singer when the connection drops", async () => {
    network.down();
    await expect.poll(() => pill(ann), { timeout: 20_000 }).toBe("Reconnecting…");
    await shot(ann, "reconnecting-360x640");
    network.up();
    await expect.poll(() => pill(ann), { timeout: 30_000 }).toBe("Connected");
    // Still the singer on stage, and still one Ann in the line.
    await expect.poll(() => place(ann)).toBe("🎤 Your turn!");
    expect(await lineNames()).toEqual(["Ann", "Bob", "Cy"]);
    // Her phone acts as Ann again: the host checks her in, and her message reaches the host.
    await ann.getByRole("button", { name: "Check in" }).tap();
    await expect
      .poll(() => ann.locator(".notice").allTextContents(), { timeout: 20_000 })
      .toContain("You're in line — #1×");
    await ann.getByRole("button", { name: "I stepped out" }).waitFor();
    await ann.getByRole("button", { name: "Host" }).tap();
    await ann.getByRole("textbox", { name: "Message to the host" }).fill("Can I have more <b>reverb</b>?");
    await ann.getByRole("button", { name: "Send", exact: true }).tap();
    const inbox = console_.page.getByRole("button", { name: "DJ Inbox (Messages, Buy Requests, Tips)" });
    await expect.poll(() => inbox.locator(".count-badge").textContent(), { timeout: 20_000 }).toBe("1");
  });

  it("shows the host's message to its singer only, and the singer's own requests cancelled", async () => {
    expect(
      (await core.invoke("send_direct_message_cmd", { singerName: "Cy", text: "Cy, <i>you're</i> on soon!" })).error,
    ).toBeUndefined();
    await expect.poll(() => cy.getByRole("button", { name: /Host/ }).textContent()).toBe("Host1");
    await cy.getByRole("button", { name: /Host/ }).tap();
    await expect.poll(() => cy.locator(".msg.from-host p").textContent()).toBe("Cy, <i>you're</i> on soon!");
    expect(await bob.locator(".count-badge").count()).toBe(0);
    await shot(cy, "host-360x640");

    await cy.getByRole("button", { name: "Line" }).tap();
    await cy.getByRole("button", { name: "Cancel Bohemian Rhapsody" }).tap();
    await expect.poll(lineNames, { timeout: 20_000 }).toEqual(["Ann", "Bob", "Cy"]);
    await expect.poll(() => cy.locator(".my-song").count(), { timeout: 20_000 }).toBe(0);
  });

  it("shows a banned phone the show's text, also when it comes back", async () => {
    const zed = await openPhone(serverPort);
    await joinAs(zed, "Zed");
    expect((await core.invoke("ban_singer", { name: "Zed" })).error).toBeUndefined();
    await zed.getByRole("heading", { name: "You can't join this show" }).waitFor({ timeout: 20_000 });
    expect(await zed.locator('[data-final="banned"] .error').textContent()).toBe("Connection rejected");
    expect(await pill(zed)).toBe("Not connected");
    await shot(zed, "banned-360x640");
    await zed.reload();
    await expect
      .poll(() => zed.getByRole("alert").first().textContent(), { timeout: 20_000 })
      .toBe("Connection rejected");
  });

  it("reads well on its side, in the dark and at twice the text size", async () => {
    await bob.emulateMedia({ colorScheme: "dark" });
    await bob.getByRole("button", { name: "Line" }).tap();
    await shot(bob, "line-dark-360x640");
    await bob.getByRole("button", { name: "Songs" }).tap();
    await bob.getByRole("searchbox").fill("dolly");
    await bob.getByRole("button", { name: "Request Jolene", exact: true }).tap();
    await bob.getByRole("radio", { name: "With friends or my band" }).check();
    await shot(bob, "request-group-dark-360x640");
    await bob.getByRole("textbox", { name: "Singer 2" }).fill("Cy");
    await bob.getByRole("button", { name: "Send request" }).tap();
    // The host approves the group song; Cy's phone is asked to join and says no.
    const card = console_.page.getByRole("article", { name: "Request from Bob" });
    await card.getByRole("button", { name: "Approve" }).click({ timeout: 30_000 });
    await expect.poll(status, { timeout: 20_000 }).toBe('Approved: "Jolene" for Bob + Cy');
    const invite = cy.getByRole("list", { name: "Invitations" });
    await expect.poll(() => invite.textContent(), { timeout: 20_000 }).toContain("Bob invited you to sing Jolene.");
    // Until Cy answers, the line holds her back for the group song.
    await expect.poll(() => place(cy)).toBe("Waiting for your group");
    await shot(cy, "invite-360x640");
    await invite.getByRole("button", { name: "No thanks" }).tap();
    await expect.poll(status, { timeout: 20_000 }).toBe("✗ Cy declined the group song");
    expect(await cy.getByRole("list", { name: "Invitations" }).count()).toBe(0);

    const side = await openPhone(serverPort, { landscape: true });
    await joinAs(side, "Dee");
    await side.getByRole("searchbox").fill("queen");
    await expect.poll(() => side.locator(".song").count(), { timeout: 20_000 }).toBe(2);
    await shot(side, "songs-640x360");

    // A phone set to twice the text size.
    await bigText(cy);
    await cy.getByRole("button", { name: "Line" }).tap();
    const dismiss = cy.getByRole("button", { name: "Dismiss" });
    while ((await dismiss.count()) > 0) await dismiss.first().tap();
    await shot(cy, "line-text200-360x640");
    await cy.screenshot({ path: join(ensureScreenshotDir(), "phone-line-text200-full.png"), fullPage: true });
    // Nothing runs off the side of the screen.
    const widest = await cy.evaluate(() => document.documentElement.scrollWidth);
    expect(widest).toBeLessThanOrEqual(360);

    // A new stage name, as the host takes it: the line and the phone both show it.
    await bob.getByRole("button", { name: "Host" }).tap();
    await bob.getByRole("textbox", { name: "New stage name" }).fill("Bobby");
    await bob.getByRole("button", { name: "Change my name" }).tap();
    await expect.poll(() => bob.locator(".me-name").textContent(), { timeout: 20_000 }).toBe("Bobby");
    await expect.poll(lineNames, { timeout: 20_000 }).toContain("Bobby");
  });

  it("names the song the host approved when the singer waits on two, in the inbox and by itself", async () => {
    const ivy = await openPhone(serverPort);
    await joinAs(ivy, "Ivy");
    await request(ivy, "bon jovi", "Livin' on a Prayer");
    await request(ivy, "journey", "Don't Stop Believin'");
    await console_.page.getByRole("tab", { name: /^Inbox/ }).click();
    await approve("Ivy", "Don't Stop Believin'");
    await ivy.getByRole("button", { name: "Line" }).tap();
    const songs = async (state: string) => ivy.locator(`.my-song.${state} .song-title`).allTextContents();
    await expect.poll(() => songs("queued"), { timeout: 20_000 }).toEqual(["Don't Stop Believin'"]);
    expect(await songs("waiting")).toEqual(["Livin' on a Prayer"]);
    // The notice names the approved song and counts the place as the place card does.
    const where = async () => (await place(ivy))!.replace(/^You/, "you");
    expect(await noticeTexts(ivy)).toEqual([`Approved: "Don't Stop Believin'" — ${await where()}`]);
    await shot(ivy, "approved-360x640");

    // The host lets requests through as they come: the one asked for before still waits.
    const auto = console_.page.getByRole("switch", { name: "Auto-Approve" });
    await auto.check();
    await request(ivy, "cyndi", "Girls Just Want to Have Fun");
    await ivy.getByRole("button", { name: "Line" }).tap();
    await expect
      .poll(() => songs("queued"), { timeout: 20_000 })
      .toEqual(["Don't Stop Believin'", "Girls Just Want to Have Fun"]);
    expect(await songs("waiting")).toEqual(["Livin' on a Prayer"]);
    expect(await noticeTexts(ivy)).toContain(`Approved: "Girls Just Want to Have Fun" — ${await where()}`);
    expect(await noticeTexts(ivy)).not.toContainEqual(expect.stringContaining("Livin' on a Prayer"));
    await auto.uncheck();
  });

  const modes: [string, PhoneLook, string][] = [
    ["on its side", { landscape: true }, "Eli"],
    ["on its side in the dark", { landscape: true, dark: true }, "Fay"],
    ["at twice the text size", { bigText: true }, "Gustavo Fernández"],
    ["on its side at twice the text size", { landscape: true, bigText: true }, "Halvard Lindqvist"],
  ];
  it.each(modes)(
    "keeps the connection's state and the singer's name in view %s, readable, and leaves the screen to the show",
    async (_, look, name) => {
      const page = await openPhone(serverPort, look);
      await joinAs(page, name);
      // A message from the host waits unread: its count stands on the tab bar.
      const sent = await core.invoke("send_direct_message_cmd", { singerName: name, text: "Welcome!" });
      expect(sent.error).toBeUndefined();
      await page.locator(".count-badge").waitFor({ timeout: 20_000 });
      const mode = `${look.landscape ? "640x360" : "360x640"}${look.dark ? "-dark" : ""}${look.bigText ? "-text200" : ""}`;
      const viewport = page.viewportSize()!;
      await page.evaluate(`window.faintTexts = ${faintTextsInPage.toString()}`);
      for (const tab of ["Songs", "Line", "Host"]) {
        await page.getByRole("button", { name: new RegExp(`^${tab}`) }).tap();
        if (tab === "Songs") await page.locator(".song").first().waitFor({ timeout: 20_000 });
        await shot(page, `${tab.toLowerCase()}-${mode}`);
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await shot(page, `${tab.toLowerCase()}-end-${mode}`);
        const seen = await page.evaluate(() => {
          const box = (s: string) => document.querySelector(s)!.getBoundingClientRect();
          const pill = box(".pill");
          const tabs = [...document.querySelectorAll<HTMLElement>(".tab-button")];
          return {
            pill: [pill.top, pill.bottom],
            meWidth: box(".me-name").width,
            // The singer's own name is shown whole: nothing of it hidden, nothing off the screen.
            meCut: (() => {
              const me = document.querySelector<HTMLElement>(".me-name")!;
              return me.scrollWidth > me.clientWidth || me.getBoundingClientRect().right > window.innerWidth;
            })(),
            chrome: box(".top").height + box(".tabs").height,
            clipped: tabs.filter((t) => t.scrollWidth > t.clientWidth).map((t) => t.textContent),
            wide: document.documentElement.scrollWidth,
            faint: (window as unknown as { faintTexts: () => string[] }).faintTexts(),
            // A song's title breaks between its words, never inside one: no more lines than words.
            brokenTitles: [...document.querySelectorAll<HTMLElement>(".song-title")]
              .filter((t) => {
                const style = getComputedStyle(t);
                const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
                const lines = Math.round(t.getBoundingClientRect().height / lineHeight);
                return lines > (t.textContent ?? "").trim().split(/\s+/).length;
              })
              .map((t) => t.textContent),
          };
        });
        expect(seen.pill[0]).toBeGreaterThanOrEqual(0);
        expect(seen.pill[1]).toBeLessThanOrEqual(viewport.height);
        expect(seen.meWidth).toBeGreaterThan(0);
        expect(seen.meCut).toBe(false);
        expect(seen.chrome).toBeLessThanOrEqual(viewport.height / 2);
        expect(seen.clipped).toEqual([]);
        expect(seen.wide).toBeLessThanOrEqual(viewport.width);
        expect(seen.faint).toEqual([]);
        expect(seen.brokenTitles).toEqual([]);
      }
      expect(phoneErrors).toEqual([]);
      expect(console_.pageErrors).toEqual([]);
    },
  );
});
