// Phones' song requests and the consoles around them, in Debian's chromium against the real
// headless program: a phone that cancels its song in the line keeps its other request waiting in
// the inbox, and a second console opened in a fresh browser profile leaves requests on for the
// phones and shows the same switch as the first, whichever of them turns it. Screenshots of the
// inbox and the phone.
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type ConsoleWindow, type Core, ensureScreenshotDir, launchBrowser, openConsole, startCore } from "./harness";
import { approve, joinAs, phoneKit, request, songLibrary, statusLine } from "./phones";

const SONGS: [string, string][] = [
  ["Dolly Parton", "9 to 5"],
  ["Dolly Parton", "Jolene"],
  ["Toto", "Africa"],
];

let core: Core;
let host: ConsoleWindow;
let second: ConsoleWindow | undefined;
let phones: Browser;
let serverPort = 0;
const kit = phoneKit(() => phones);
const openPhone = () => kit.open(serverPort);

const statusOf = (w: ConsoleWindow) => () => statusLine(w.page);
const slots = async () =>
  ((await core.invoke("get_line_view")).ok as { slots: { names: string[]; song_title: string | null }[] }).slots;
const card = (w: ConsoleWindow, name: string) => w.page.getByRole("article", { name: `Request from ${name}` });
const requestsSwitch = (w: ConsoleWindow) => w.page.getByRole("switch", { name: "Accept Requests Online" });
const shot = (page: Page, name: string) => page.screenshot({ path: join(ensureScreenshotDir(), `${name}.png`) });

async function inbox(w: ConsoleWindow): Promise<void> {
  await w.page.getByRole("tab", { name: /^Inbox/ }).click();
}

beforeAll(async () => {
  core = await startCore();
  await songLibrary(core, SONGS);
  serverPort = ((await core.invoke("get_server_info")).ok as { port: number }).port;
  host = await openConsole(core);
  phones = await launchBrowser();
});

afterAll(async () => {
  await phones?.close();
  await second?.browser.close();
  await host?.browser.close();
  await core?.stop();
});

describe("phones' requests and the consoles", () => {
  it("keeps a waiting request in the inbox when the phone cancels its song in the line", async () => {
    await inbox(host);
    // A console that never stored a choice shows the show's: requests are taken.
    await expect.poll(() => requestsSwitch(host).isChecked()).toBe(true);
    const ann = await openPhone();
    await joinAs(ann, "Ann");
    await request(ann, "dolly", "9 to 5");
    await approve(host.page, "Ann");
    await request(ann, "jolene", "Jolene");
    await card(host, "Ann").waitFor({ timeout: 30_000 });

    await ann.getByRole("button", { name: "Line" }).tap();
    await ann.getByText("Waiting for the host").waitFor();
    await shot(ann, "phone-queued-and-waiting-360x640");
    await ann.getByRole("button", { name: "Cancel 9 to 5" }).tap();
    await expect
      .poll(async () => (await slots()).map((s) => `${s.names.join("+")}: ${s.song_title}`))
      .toEqual(["Ann: null"]);
    // The console has heard of the cancel once its line shows it (it refreshes after the event).
    await host.page.getByRole("tab", { name: "Rotation" }).click();
    await expect
      .poll(() => host.page.locator(".line-row .line-song").allTextContents(), { timeout: 20_000 })
      .toEqual(["picking a song…"]);
    await inbox(host);
    await expect(card(host, "Ann").textContent()).resolves.toContain("Jolene");
    expect(await statusOf(host)()).not.toContain("withdrew");
    const kept = (await core.invoke("get_persisted_pending_requests")).ok as { title: string }[];
    expect(kept.map((r) => r.title)).toEqual(["Jolene"]);
    await shot(host.page, "inbox-kept-after-cancel-1280x800");
    // And the host can still take it.
    await card(host, "Ann").getByRole("button", { name: "Approve" }).click();
    await expect.poll(statusOf(host), { timeout: 20_000 }).toBe("Approved request for Ann");
    await expect.poll(async () => (await slots()).map((s) => s.song_title)).toEqual(["Jolene"]);
  });

  it("leaves requests on for the phones when a second console opens, and shows the same switch on both", async () => {
    // A console in a new browser profile: what it tells the show servers at start.
    const told: boolean[] = [];
    second = await openConsole(core, {
      prepare: (context) =>
        void context.on("page", (p) =>
          p.on("websocket", (ws) =>
            ws.on("framesent", (f) => {
              const sent = JSON.parse(String(f.payload)) as { cmd?: string; args?: { accepting?: boolean } };
              if (sent.cmd === "toggle_requests_accepting" || sent.cmd === "resend_show_state")
                told.push(sent.args?.accepting === true);
            }),
          ),
        ),
    });
    await expect.poll(() => told.length, { timeout: 20_000 }).toBeGreaterThan(0);
    expect(told.every(Boolean)).toBe(true);
    for (const w of [host, second]) await inbox(w);
    await expect.poll(() => requestsSwitch(second!).isChecked()).toBe(true);
    const bob = await openPhone();
    await joinAs(bob, "Bob");
    await bob.getByRole("button", { name: "Songs" }).tap();
    await bob.locator(".song").first().waitFor({ timeout: 20_000 });
    expect(await bob.getByText("The host is not taking requests right now.").count()).toBe(0);
    await request(bob, "toto", "Africa");
    for (const w of [host, second]) await card(w, "Bob").waitFor({ timeout: 30_000 });

    // Turned off on the second console: the first shows it, and so do the phones.
    await requestsSwitch(second).uncheck();
    await expect.poll(statusOf(second), { timeout: 20_000 }).toBe("Requests are shut off.");
    await expect.poll(() => requestsSwitch(host).isChecked()).toBe(false);
    await expect.poll(statusOf(host)).toBe("Requests are shut off.");
    await bob.getByText("The host is not taking requests right now.").waitFor({ timeout: 20_000 });
    await shot(host.page, "inbox-requests-off-from-other-console-1280x800");
    await shot(bob, "phone-requests-off-360x640");
    // And on again from the first.
    await requestsSwitch(host).check();
    await expect.poll(() => requestsSwitch(second!).isChecked()).toBe(true);
    await expect.poll(statusOf(second)).toBe("Accepting requests online!");
    await bob.getByText("The host is not taking requests right now.").waitFor({ state: "detached", timeout: 20_000 });
    await shot(second.page, "inbox-second-console-1280x800");
    expect([...host.pageErrors, ...second.pageErrors, ...kit.errors]).toEqual([]);
  });
});
