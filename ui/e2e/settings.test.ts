// The settings page in Debian's chromium against the real headless program: the guest rule and
// the completion mode reach the core, a backup restored after the show changed brings the
// backed-up show back once the program has restarted itself, an update whose signature does
// not verify is refused with nothing installed, and a song blocked for the gig (kept by a fake
// cloud API on 127.0.0.1) is refused when it is requested. One screenshot per settings group.
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { type Server, createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type FakeCloud, startFakeCloud } from "./fake-cloud";
import { type Core, ensureScreenshotDir, launchBrowser, skipOnboarding, startCore } from "./harness";
import { videoSong } from "./media";

let core: Core;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let updates: Server;
let cloud: FakeCloud;
const pageErrors: string[] = [];
const prompts: string[] = [];

// The package the fake endpoint serves: an installer that would leave a mark if it ever ran.
let marker = "";
const pkg = () => Buffer.from(`#!/bin/sh\ntouch '${marker}'\n`);
const trusted = generateKeyPairSync("ed25519");
const stranger = generateKeyPairSync("ed25519");
const rawPublicKey = () =>
  Buffer.from(trusted.publicKey.export({ format: "jwk" }).x as string, "base64url").toString("base64");

async function serveUpdates(): Promise<number> {
  updates = createServer((req, res) => {
    if (req.url === "/latest") {
      const port = (updates.address() as AddressInfo).port;
      res.setHeader("Content-Type", "application/json");
      const manifest = JSON.stringify({ version: "9.9.9", sha256: createHash("sha256").update(pkg()).digest("hex") });
      res.end(
        JSON.stringify({
          version: "9.9.9",
          notes: "Sturdier restores",
          url: `http://127.0.0.1:${port}/orvella-9.9.9.run`,
          manifest,
          // Signed with a key the program does not trust.
          signature: sign(null, Buffer.from(manifest), stranger.privateKey).toString("base64"),
        }),
      );
    } else if (req.url === "/orvella-9.9.9.run") {
      res.end(pkg());
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise<void>((r) => updates.listen(0, "127.0.0.1", () => r()));
  return (updates.address() as AddressInfo).port;
}

// The account's cloud: one gig whose blocked-song list it keeps (ids as the host saved them,
// named from the songs the test registers).
const TOKEN = "e2e-account-token";
const GIG = {
  id: "g-anchor",
  venue_id: "v-anchor",
  venue_name: "The Anchor",
  schedule_type: "weekly",
  days_of_week: [],
  start_time: null,
  end_time: null,
  is_live: false,
};
const cloudSongs = new Map<number, { artist: string; title: string }>();
let blockedIds: number[] = [];
const blockSaves: unknown[] = [];
const profilePushes: { auth: string | undefined; body: unknown }[] = [];

async function serveCloud(): Promise<string> {
  cloud = await startFakeCloud(({ method, path, auth, body }) => {
    // The DJ's own singer account and the linked profile's copy use their own credentials.
    if (path === "/api/singer/login" && method === "POST") {
      const login = JSON.parse(body) as { email: string; password: string };
      return login.password === "nova-pass" ? [200, { token: "singer-tok" }] : [401, { error: "wrong" }];
    }
    if (path === "/api/dj-link/profile" && method === "PUT") {
      profilePushes.push({ auth, body: JSON.parse(body) });
      return [204, null];
    }
    if (auth !== `Bearer ${TOKEN}`) return [401, { error: "sign in" }];
    if (path === "/api/host/profile") return [200, { catalog_preview_enabled: true }];
    if (path === "/api/venues")
      return [
        200,
        [
          { id: GIG.venue_id, name: GIG.venue_name, code: "ANCHOR7" },
          { id: "v-new", name: "Uncoded Club" },
        ],
      ];
    if (path === "/api/dj-link" && method === "POST") {
      const link = JSON.parse(body) as { singer_token: string; stage_name: string };
      if (link.singer_token !== "singer-tok") return [403, { error: "bad singer token" }];
      return [
        200,
        {
          singer_id: "s-nova",
          display_name: "Nova",
          email: "nova@example.com",
          sync_token: "sync-nova",
          has_cloud_profile: false,
        },
      ];
    }
    if (path === "/api/gigs") return [200, [GIG]];
    if (path === `/api/gigs/${GIG.id}/song-blocks` && method === "GET") {
      return [200, { songs: blockedIds.map((id) => ({ id, ...(cloudSongs.get(id) ?? { artist: "", title: "" }) })) }];
    }
    if (path === `/api/gigs/${GIG.id}/song-blocks` && method === "PUT") {
      const save = JSON.parse(body) as { song_ids: number[] };
      blockSaves.push(save);
      blockedIds = save.song_ids;
      return [204, null];
    }
    return undefined;
  });
  return cloud.url;
}

const button = (name: string | RegExp) => page.getByRole("button", { name });
const status = () => page.getByTestId("session-status");

async function openSettings(): Promise<void> {
  await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
  await page.getByRole("tab", { name: "Settings" }).click();
  await page.locator("#card-session").waitFor();
}

async function singerNames(): Promise<string[]> {
  const answer = await core.invoke("get_singers");
  return ((answer.ok as { name: string }[]) ?? []).map((s) => s.name);
}

beforeAll(async () => {
  const port = await serveUpdates();
  const cloudBase = await serveCloud();
  core = await startCore({
    env: { ORVELLA_UPDATE_ENDPOINT: `http://127.0.0.1:${port}/latest`, ORVELLA_UPDATE_PUBLIC_KEY: rawPublicKey() },
  });
  marker = join(core.dataDir, "installer-ran");
  expect((await core.invoke("set_cloud_account", { token: TOKEN, email: "kj@example.com" })).error).toBeUndefined();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1280, height: 900 }, reducedMotion: "reduce" });
  await skipOnboarding(context);
  // The show runs on this network with the account's gig selected.
  await context.addInitScript(
    ({ api, gig }) => {
      if (localStorage.getItem("orvella-cloud-api-base") !== null) return;
      localStorage.setItem("orvella-cloud-api-base", api);
      localStorage.setItem("orvella-cloud-relay-base", api.replace("http:", "ws:"));
      localStorage.setItem("orvella-show-connection", "lan");
      localStorage.setItem("orvella-selected-gig-id", gig);
    },
    { api: cloudBase, gig: GIG.id },
  );
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  // The browser's folder pickers are typed paths: answer each with the next queued one.
  page.on("dialog", (d) => void (d.type() === "prompt" ? d.accept(prompts.shift() ?? "") : d.dismiss()));
  await page.goto(core.url);
  await openSettings();
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await core?.stop();
  await new Promise((r) => updates?.close(r));
  await cloud?.close();
});

describe("settings against the core", () => {
  it("moves the guest rule and the completion mode, and the core answers the new values", async () => {
    const guest = page.getByRole("slider", { name: "Group Song Guest Rule" });
    await guest.fill("35");
    await expect.poll(async () => (await core.invoke("get_guest_tax")).ok).toBe(35);
    await expect.poll(() => page.getByTestId("guest-tax").textContent()).toBe("35");
    await page.getByLabel("End of Song Action").selectOption("delay_then_auto_play");
    await expect.poll(async () => (await core.invoke("get_completion_mode")).ok).toBe("delay_then_auto_play");
    await page.getByLabel("Repeat Song Rule").selectOption("cooldown");
    await expect.poll(() => page.getByText("Song Cooldown").isVisible()).toBe(true);
  });

  it("restores a backup after the show changed and shows the backed-up show after the relaunch", async () => {
    expect((await core.invoke("add_singer", { name: "Backed Up Betty" })).error).toBeUndefined();
    // The backup copies the saved session, which the autosave writes every few seconds.
    const sessionFile = join(core.dataDir, "xdg", "com.orvella.host", "session_state.json");
    await expect
      .poll(() => existsSync(sessionFile) && readFileSync(sessionFile, "utf8").includes("Backed Up Betty"), {
        timeout: 20_000,
      })
      .toBe(true);
    const dest = join(core.dataDir, "backups");
    mkdirSync(dest);
    prompts.push(dest);
    await button("💾 Back Up My Data…").click();
    await expect.poll(() => status().textContent(), { timeout: 20_000 }).not.toMatch(/^Backing up…$/);
    const folders = readdirSync(dest).filter((n) => n.startsWith("orvella-backup-"));
    expect(folders).toHaveLength(1);

    expect((await core.invoke("add_singer", { name: "Later Larry" })).error).toBeUndefined();
    expect(await singerNames()).toEqual(["Backed Up Betty", "Later Larry"]);

    prompts.push(join(dest, folders[0]));
    await button("♻️ Restore From Backup…").click();
    await page.getByText("Restore this backup?").waitFor({ timeout: 20_000 });
    await page
      .locator("#card-session")
      .screenshot({ path: join(ensureScreenshotDir(), "settings-restore-confirm.png") });
    const reloaded = page.waitForEvent("load", { timeout: 60_000 });
    await button("Yes, Restore and Restart").click();
    await reloaded;
    await openSettings();
    await expect.poll(singerNames, { timeout: 30_000 }).toEqual(["Backed Up Betty"]);
    await page.getByRole("tab", { name: "Rotation" }).click();
    await page.getByText("Backed Up Betty").first().waitFor({ timeout: 20_000 });
    await page.getByRole("tab", { name: "Settings" }).click();
  }, 120_000);

  it("refuses an update whose signature does not verify at the check, and installs nothing", async () => {
    await button("⬆ Check for Updates").click();
    await expect
      .poll(() => page.getByTestId("update-line").textContent(), { timeout: 20_000 })
      .toBe(
        "Update check failed: The update's signature does not verify, so it was not installed. Nothing was changed.",
      );
    // An unverified offer is never shown, so there is nothing to install.
    await expect(page.getByText("Sturdier restores").count()).resolves.toBe(0);
    await expect(button("⬇ Install & restart").count()).resolves.toBe(0);
    expect(existsSync(marker)).toBe(false);
    expect(existsSync(join(core.dataDir, "xdg", "com.orvella.host", "updates"))).toBe(false);
  });

  it("blocks a song for the gig on the page, and a request for it is refused", async () => {
    const library = join(core.dataDir, "library");
    mkdirSync(library);
    const video = join(core.dataDir, "song.mp4");
    videoSong(video, 2);
    const files = {
      africa: join(library, "KV1-01 - Toto - Africa.mp4"),
      rosanna: join(library, "KV1-02 - Toto - Rosanna.mp4"),
    };
    for (const f of Object.values(files)) copyFileSync(video, f);
    expect((await core.invoke("scan_library_cmd", { libraryPath: library })).error).toBeUndefined();
    const found = (await core.invoke("search_songs_cmd", { query: "Toto", page: 1, pageSize: 8 })).ok as {
      songs: { id: number; artist: string; title: string }[];
    };
    for (const s of found.songs) cloudSongs.set(s.id, { artist: s.artist, title: s.title });
    const africa = found.songs.find((s) => s.title === "Africa")!;
    expect(africa).toBeDefined();
    const request = (singerName: string, file: string, title: string) =>
      core.invoke("add_song_request", { singerName, songFilepath: file, songTitle: title, songArtist: "Toto" });

    // The card reads the gig's list again when the page opens.
    await page.getByRole("tab", { name: "Rotation" }).click();
    await page.getByRole("tab", { name: "Settings" }).click();
    const card = page.getByRole("region", { name: "Blocked Songs" });
    await card.getByRole("heading", { name: "🚫 Blocked Songs (this gig)" }).waitFor();
    await expect
      .poll(() => card.getByText("No blocked songs for this gig.").isVisible(), { timeout: 15_000 })
      .toBe(true);
    await card.getByRole("searchbox").fill("Toto");
    const row = card.locator("li", { hasText: "Toto — Africa" }).first();
    await row.getByRole("button", { name: "Block" }).click();
    await expect
      .poll(() => card.locator(".settings-status").textContent(), { timeout: 15_000 })
      .toBe('Blocked "Africa" for this gig.');
    expect(blockSaves).toEqual([{ song_ids: [africa.id] }]);
    await card.locator("li", { hasText: "Toto — Africa" }).getByRole("button", { name: "Unblock" }).waitFor();
    await card.screenshot({ path: join(ensureScreenshotDir(), "settings-blocked-song.png") });

    expect((await core.invoke("add_singer", { name: "Blocked Bob" })).error).toBeUndefined();
    const refused = await request("Blocked Bob", files.africa, "Africa");
    expect(refused.error).toMatch(/^"[^"]*Africa[^"]*" is on this gig's blocked-song list and can't be added$/);
    // Another song of the same artist still goes in.
    expect((await request("Blocked Bob", files.rosanna, "Rosanna")).error).toBeUndefined();
  }, 60_000);

  it("adds a DJ and links the profile to the DJ's singer account, with the sync token kept by the core", async () => {
    const card = page.getByRole("region", { name: "DJ Profiles" });
    await card.getByText("No DJ profiles yet — add yourself below.").waitFor();
    await card.getByLabel("DJ name").fill("DJ Nova");
    await card.getByLabel("PWA account email (optional)").fill("nova@example.com");
    await card.getByRole("button", { name: "Add DJ" }).click();
    await card.locator("li", { hasText: "DJ Nova" }).getByText("active").waitFor();
    await expect
      .poll(async () => ((await core.invoke("get_show_config")).ok as { kj_name: string }).kj_name)
      .toBe("DJ Nova");

    // The link form opened for the new DJ with the e-mail filled in.
    const form = card.getByRole("group", { name: "Link DJ Nova" });
    await expect(form.getByLabel("PWA account email").inputValue()).resolves.toBe("nova@example.com");
    await form.getByLabel("Password").fill("not-it");
    await form.getByRole("button", { name: "Link account" }).click();
    await form.getByText("Wrong email or password.").waitFor();
    await card.screenshot({ path: join(ensureScreenshotDir(), "settings-dj-link-form.png") });
    await form.getByLabel("Password").fill("nova-pass");
    await form.getByLabel("Password").press("Enter");
    await card.locator("li", { hasText: "DJ Nova" }).getByText("🔗 nova@example.com").waitFor({ timeout: 15_000 });
    await form.waitFor({ state: "detached", timeout: 15_000 });
    expect(profilePushes.map((p) => p.auth)).toEqual(["Bearer sync-nova"]);
    expect((await core.invoke("get_dj_profile_sync_token", { name: "DJ Nova" })).ok).toBe("sync-nova");
    const stored = String((await core.invoke("get_app_setting", { key: "dj_profiles" })).ok);
    expect(JSON.parse(stored).profiles[0].linked_account).toEqual({
      singer_id: "s-nova",
      display_name: "Nova",
      email: "nova@example.com",
    });
    expect(stored).not.toContain("sync-nova");
    await card.screenshot({ path: join(ensureScreenshotDir(), "settings-dj-profiles.png") });
  }, 60_000);

  it("shows the coded venues' QR codes for browsing before the show", async () => {
    const card = page.getByRole("region", { name: "Browse Before You Go" });
    await card.getByRole("img", { name: "QR code for The Anchor" }).waitFor({ timeout: 15_000 });
    await expect(
      card.getByRole("checkbox", { name: "Let people preview my song list before the show" }).isChecked(),
    ).resolves.toBe(true);
    await card.getByText("Code: ANCHOR7").waitFor();
    expect(await card.getByText("Uncoded Club").count()).toBe(0);
    await card.screenshot({ path: join(ensureScreenshotDir(), "settings-browse.png") });
  });

  it("takes a screenshot of each settings group", async () => {
    const dir = ensureScreenshotDir();
    // Tall enough that no group runs under the fixed header.
    await page.setViewportSize({ width: 1280, height: 2400 });
    await button("Run Pre-show Check").click();
    await page.locator(".preshow-summary").waitFor({ timeout: 30_000 });
    expect(await page.locator(".preshow-row").count()).toBeGreaterThan(3);
    const groups = page.locator(".settings-group");
    const n = await groups.count();
    expect(n).toBe(7);
    for (let i = 0; i < n; i++) {
      const g = groups.nth(i);
      await g.scrollIntoViewIfNeeded();
      await g.screenshot({ path: join(dir, `settings-group-${i + 1}.png`) });
    }
    expect(pageErrors).toEqual([]);
  });
});
