// The browser tests' rig: the real headless program on a temporary data folder and a free port,
// and Debian's chromium driven through playwright-core.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { type Browser, type BrowserContext, type BrowserContextOptions, chromium, type Page } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, "..");
export const repoDir = resolve(uiDir, "..");
export const screenshotDir = join(uiDir, "e2e", "screenshots");

export function orvellaBinary(): string {
  const build = process.env.ORV_BUILD_DIR ? resolve(repoDir, process.env.ORV_BUILD_DIR) : join(repoDir, "build");
  return join(build, "orvella");
}

export function chromiumPath(): string {
  return process.env.ORV_CHROMIUM ?? "/usr/bin/chromium";
}

export interface Core {
  url: string; // the console address with its key
  port: number;
  key: string;
  dataDir: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<{ ok?: unknown; error?: string }>;
  stop(): Promise<void>;
}

// Starts `orvella --headless --console-port 0` on a fresh data folder and waits for its
// "Operator console: ..." line.
export async function startCore(): Promise<Core> {
  const dataDir = mkdtempSync(join(tmpdir(), "orv-ui-e2e-"));
  mkdirSync(join(dataDir, "xdg"), { recursive: true });
  const child: ChildProcess = spawn(
    orvellaBinary(),
    ["--headless", "--console-port", "0", "--ui-dir", join(uiDir, "dist")],
    {
      cwd: dataDir,
      env: { ...process.env, XDG_DATA_HOME: join(dataDir, "xdg"), DISPLAY: "", WAYLAND_DISPLAY: "" },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += String(d)));
  const url = await new Promise<string>((resolveUrl, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no console address within 60 s; stderr:\n${stderr}`)), 60_000);
    child.stdout!.on("data", (d) => {
      out += String(d);
      const m = /Operator console: (http:\/\/127\.0\.0\.1:\d+\/\?key=\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`orvella ended with ${code}; stderr:\n${stderr}`));
    });
  });
  const address = new URL(url);
  const key = address.searchParams.get("key")!;
  const port = Number(address.port);
  return {
    url,
    port,
    key,
    dataDir,
    async invoke(cmd, args = {}) {
      const res = await fetch(`http://127.0.0.1:${port}/invoke/${cmd}`, {
        method: "POST",
        headers: { "X-Invoke-Key": key, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return (await res.json()) as { ok?: unknown; error?: string };
    },
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 20_000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", ...extraArgs],
  });
}

export function ensureScreenshotDir(): string {
  if (!existsSync(screenshotDir)) mkdirSync(screenshotDir, { recursive: true });
  return screenshotDir;
}

// A host who finished the setup wizard and saw every tour: no onboarding card covers the
// console in this browser context.
export async function skipOnboarding(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const flags = ["orvella-setup-wizard-done", "orvella-tours-reset-v1"].concat(
      ["rotation", "inbox", "lullmix", "library", "nimbral", "analytics", "settings", "gigs"].map((t) => `orvella-tour-seen-${t}`),
    );
    for (const key of flags) if (localStorage.getItem(key) === null) localStorage.setItem(key, "1");
  });
}

export interface ConsoleWindow {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  pageErrors: string[]; // uncaught errors of the page, for the tests' last check
}

export interface ConsoleWindowOptions {
  browserArgs?: string[];
  context?: BrowserContextOptions; // the viewport defaults to 1280 x 800
  // Runs on the new context before the page loads (init scripts, request listeners).
  prepare?: (context: BrowserContext) => Promise<void> | void;
  // False keeps the setup wizard and the tours, as on a first run.
  skipOnboarding?: boolean;
}

// A browser with the operator console of `core` loaded and ready.
export async function openConsole(core: Core, options: ConsoleWindowOptions = {}): Promise<ConsoleWindow> {
  const browser = await launchBrowser(options.browserArgs);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options.context });
  if (options.skipOnboarding !== false) await skipOnboarding(context);
  await options.prepare?.(context);
  const page = await context.newPage();
  const pageErrors: string[] = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(core.url);
  await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
  return { browser, context, page, pageErrors };
}
