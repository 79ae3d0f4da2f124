// The settings page in Debian's chromium against the real headless program: the guest rule and
// the completion mode reach the core, a backup restored after the show changed brings the
// backed-up show back once the program has restarted itself, and an update whose signature does
// not verify is refused with nothing installed. One screenshot per settings group.
import { generateKeyPairSync, sign } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { type Server, createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, launchBrowser, skipOnboarding, startCore } from "./harness";

let core: Core;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let updates: Server;
const pageErrors: string[] = [];
const prompts: string[] = [];

// The package the fake endpoint serves: an installer that would leave a mark if it ever ran.
let marker = "";
const pkg = () => Buffer.from(`#!/bin/sh\ntouch '${marker}'\n`);
const trusted = generateKeyPairSync("ed25519");
const stranger = generateKeyPairSync("ed25519");
const rawPublicKey = () => Buffer.from(trusted.publicKey.export({ format: "jwk" }).x as string, "base64url").toString("base64");

async function serveUpdates(): Promise<number> {
  updates = createServer((req, res) => {
    if (req.url === "/latest") {
      const port = (updates.address() as AddressInfo).port;
      res.setHeader("Content-Type", "application/json");
      res.end(
        JSON.stringify({
          version: "9.9.9",
          notes: "Sturdier restores",
          url: `http://127.0.0.1:${port}/orvella-9.9.9.run`,
          // Signed with a key the program does not trust.
          signature: sign(null, pkg(), stranger.privateKey).toString("base64"),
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
  core = await startCore({ env: { ORVELLA_UPDATE_ENDPOINT: `http://127.0.0.1:${port}/latest`, ORVELLA_UPDATE_PUBLIC_KEY: rawPublicKey() } });
  marker = join(core.dataDir, "installer-ran");
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1280, height: 900 }, reducedMotion: "reduce" });
  await skipOnboarding(context);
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
    await expect(page.getByText("Song Cooldown")).toBeDefined();
  });

  it("restores a backup after the show changed and shows the backed-up show after the relaunch", async () => {
    expect((await core.invoke("add_singer", { name: "Backed Up Betty" })).error).toBeUndefined();
    // The backup copies the saved session, which the autosave writes every few seconds.
    const sessionFile = join(core.dataDir, "xdg", "com.orvella.host", "session_state.json");
    await expect.poll(() => existsSync(sessionFile) && readFileSync(sessionFile, "utf8").includes("Backed Up Betty"), { timeout: 20_000 }).toBe(true);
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
    await page.locator("#card-session").screenshot({ path: join(ensureScreenshotDir(), "settings-restore-confirm.png") });
    const reloaded = page.waitForEvent("load", { timeout: 60_000 });
    await button("Yes, Restore and Restart").click();
    await reloaded;
    await openSettings();
    await expect.poll(singerNames, { timeout: 30_000 }).toEqual(["Backed Up Betty"]);
    await page.getByRole("tab", { name: "Rotation" }).click();
    await page.getByText("Backed Up Betty").first().waitFor({ timeout: 20_000 });
    await page.getByRole("tab", { name: "Settings" }).click();
  }, 120_000);

  it("refuses an update whose signature does not verify and installs nothing", async () => {
    await button("⬆ Check for Updates").click();
    await expect.poll(() => page.getByTestId("update-line").textContent(), { timeout: 20_000 }).toBe("Version 9.9.9 available");
    await page.getByText("Sturdier restores").waitFor();
    await button("⬇ Install & restart").click();
    await expect
      .poll(() => page.getByTestId("update-line").textContent(), { timeout: 20_000 })
      .toBe("Update failed: The update's signature does not verify, so it was not installed. Nothing was changed.");
    expect(existsSync(marker)).toBe(false);
    expect(existsSync(join(core.dataDir, "xdg", "com.orvella.host", "updates"))).toBe(false);
    await expect(button("⬇ Install & restart").isEnabled()).resolves.toBe(true);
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
