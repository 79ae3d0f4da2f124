// The gigs tab's cloud sign-in in Debian's chromium against the real headless program and a fake
// cloud API on 127.0.0.1: a refused sign-in shows the cloud's text as text, a sign-in lists the
// account's gigs with the token kept by the core alone, and signing out forgets it there and at
// the cloud. Neither the page nor the program writes the password or the token anywhere.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type FakeCloud, startFakeCloud } from "./fake-cloud";
import { type ConsoleWindow, type Core, ensureScreenshotDir, openConsole, startCore } from "./harness";

const EMAIL = "kj@example.com";
const PASSWORD = "correct horse 7";
const TOKEN = "e2e-signed-in-token-5f2a";
const REFUSAL =
  'No account matches that e-mail and password. <a href="https://example.invalid/reset">Reset it here</a>';
const GIGS = [
  {
    id: "g-weekly",
    venue_id: "v-joe",
    venue_name: "Joe's Bar",
    address: "12 Harbour St, Portland, ME",
    schedule_type: "weekly",
    days_of_week: [5],
    start_time: "20:00",
    end_time: "01:00",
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
];

let cloud: FakeCloud;
let core: Core;
let win: ConsoleWindow;
let page: Page;
const consoleLines: string[] = [];

const card = () => page.getByRole("region", { name: "Cloud account" });
const account = async () => (await core.invoke("get_cloud_account")).ok;

beforeAll(async () => {
  cloud = await startFakeCloud(
    ({ method, path, auth, body }) => {
      if (method === "POST" && path === "/api/host/login") {
        const { email, password } = JSON.parse(body) as { email: string; password: string };
        return email === EMAIL && password === PASSWORD
          ? [200, { token: TOKEN, email: "KJ@example.com" }]
          : [401, { error: REFUSAL }];
      }
      if (path.startsWith("/api/achievements")) return [200, []];
      if (auth !== `Bearer ${TOKEN}`) return [401, { error: "sign in first" }];
      if (method === "POST" && path === "/api/host/logout") return [204, null];
      if (path === "/api/gigs") return [200, GIGS];
      if (path === "/api/venues")
        return [200, [{ id: "v-joe", name: "Joe's Bar", address: "12 Harbour St, Portland, ME" }]];
      if (path === "/api/host/hidden-avatars") return [200, { accounts: [] }];
      if (/^\/api\/gigs\/[^/]+\/song-blocks$/.test(path)) return [200, { songs: [] }];
      if (path === "/api/songs/sync") return [200, 0];
      return undefined;
    },
    { relayDown: true },
  );
  core = await startCore();
  win = await openConsole(core, {
    context: { viewport: { width: 1440, height: 900 } },
    prepare: (context) =>
      context.addInitScript(
        ({ api, relay }) => {
          if (localStorage.getItem("orvella-cloud-api-base") === null) {
            localStorage.setItem("orvella-cloud-api-base", api);
            localStorage.setItem("orvella-cloud-relay-base", relay);
          }
        },
        { api: cloud.url, relay: cloud.url.replace("http:", "ws:") },
      ),
  });
  page = win.page;
  page.on("console", (m) => consoleLines.push(m.text()));
  await page.getByRole("tab", { name: "Gigs" }).click();
});

afterAll(async () => {
  await win?.browser.close();
  await core?.stop();
  await cloud?.close();
});

describe("the cloud account in the gigs tab", () => {
  it("shows a refused sign-in in the cloud's words, as text, and keeps nothing", async () => {
    const signIn = card().getByRole("button", { name: "Sign in" });
    expect(await signIn.isDisabled()).toBe(true);
    await card().getByRole("textbox", { name: "Email" }).fill(EMAIL);
    await card().getByLabel("Password").fill("not the password");
    await card().getByLabel("Password").press("Enter");
    const alert = card().getByRole("alert");
    await expect.poll(() => alert.textContent(), { timeout: 20_000 }).toBe(REFUSAL);
    expect(await alert.locator("a").count()).toBe(0);
    expect(await account()).toBeNull();
    // The sign-in carried no token and nothing but the two fields.
    const tries = cloud.calls.filter((c) => c.path === "/api/host/login");
    expect(tries.map((c) => [c.auth, JSON.parse(c.body)])).toEqual([
      [undefined, { email: EMAIL, password: "not the password" }],
    ]);
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(ensureScreenshotDir(), "gigs-sign-in-refused.png") });
  });

  it("signs in, lists the account's gigs and leaves the token with the core", async () => {
    await card().getByLabel("Password").fill(PASSWORD);
    await card().getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => card().textContent(), { timeout: 20_000 }).toContain("Signed in as KJ@example.com.");
    await expect.poll(() => page.locator(".gig-row").count(), { timeout: 20_000 }).toBe(2);
    expect(await card().getByRole("alert").count()).toBe(0);
    expect(await account()).toEqual({ token: TOKEN, email: "KJ@example.com" });
    const afterLogin = cloud.calls.filter(
      (c) => !c.path.startsWith("/api/host/login") && !c.path.startsWith("/api/achievements"),
    );
    expect(afterLogin.length).toBeGreaterThan(0);
    expect(afterLogin.every((c) => c.auth === `Bearer ${TOKEN}`)).toBe(true);
    const stored = await page.evaluate(() =>
      JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage)]),
    );
    expect(stored).not.toContain(TOKEN);
    expect(stored).not.toContain(PASSWORD);
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(ensureScreenshotDir(), "gigs-signed-in.png") });
  });

  it("signs out: the core forgets the token, the cloud ends its session and the gigs go", async () => {
    await card().getByRole("button", { name: "Sign out" }).click();
    await card().getByRole("textbox", { name: "Email" }).waitFor({ timeout: 20_000 });
    expect(await account()).toBeNull();
    await expect
      .poll(
        () =>
          cloud.calls.some((c) => c.method === "POST" && c.path === "/api/host/logout" && c.auth === `Bearer ${TOKEN}`),
        { timeout: 20_000 },
      )
      .toBe(true);
    await expect.poll(() => page.locator(".gig-row").count()).toBe(0);
    expect(await page.getByRole("region", { name: "Instant gig" }).getByRole("button").isDisabled()).toBe(true);
    // Nothing secret reached the page's console or the program's diagnostics.
    for (const text of [consoleLines.join("\n"), core.stderr()]) {
      expect(text).not.toContain(TOKEN);
      expect(text).not.toContain(PASSWORD);
    }
    expect(win.pageErrors).toEqual([]);
  });
});
