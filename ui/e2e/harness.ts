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
  // What the program wrote to stderr so far (its diagnostics).
  stderr(): string;
  // Ends the program as the desktop's close does; `keepData` leaves its folder for a next start.
  stop(options?: { keepData?: boolean }): Promise<void>;
}

export interface CoreOptions {
  env?: Record<string, string>;
  // The data folder of an earlier run, kept by its `stop({ keepData: true })`: the program starts
  // again on the same show.
  dataDir?: string;
  // The port of the venue server (a free one by default).
  venuePort?: number;
}

// Starts `orvella --headless --console-port 0` on a fresh data folder (with `env` added to its
// environment) and waits for its "Operator console: ..." line.
export async function startCore(options: CoreOptions = {}): Promise<Core> {
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), "orv-ui-e2e-"));
  mkdirSync(join(dataDir, "xdg"), { recursive: true });
  const child: ChildProcess = spawn(
    orvellaBinary(),
    ["--headless", "--console-port", "0", "--ui-dir", join(uiDir, "dist")],
    {
      cwd: dataDir,
      env: {
        ...process.env,
        XDG_DATA_HOME: join(dataDir, "xdg"),
        DISPLAY: "",
        WAYLAND_DISPLAY: "",
        ...options.env,
      },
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
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    const res = await fetch(`http://127.0.0.1:${port}/invoke/${cmd}`, {
      method: "POST",
      headers: { "X-Invoke-Key": key, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    return (await res.json()) as { ok?: unknown; error?: string };
  };
  // The console starts the venue server on its usual port (8080) when it opens, and keeps a
  // server that already runs: one on a free port first, so that a test does not depend on
  // another program holding that port.
  const venue = await invoke("start_local_server", { port: options.venuePort ?? 0 });
  if (venue.error !== undefined) {
    child.kill("SIGKILL");
    throw new Error(`the venue server did not start: ${venue.error}`);
  }
  return {
    url,
    port,
    key,
    dataDir,
    stderr: () => stderr,
    invoke,
    async stop(stopOptions = {}) {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 20_000);
        await ended;
        clearTimeout(timer);
      }
      if (!stopOptions.keepData) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export interface Display {
  display: string; // ":N"
  stop(): void;
}

// A virtual X display of its own (Xvfb picks a free number), for a browser that runs in a real
// window as a host's does.
export async function startXvfb(): Promise<Display> {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += String(d)));
  const number = await new Promise<string>((resolveNumber, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb named no display within 20 s:\n${stderr}`)), 20_000);
    (child.stdio[3] as NodeJS.ReadableStream).on("data", (d) => {
      out += String(d);
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolveNumber(out.trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended with ${code}:\n${stderr}`));
    });
  });
  return {
    display: `:${number}`,
    stop: () => {
      if (child.exitCode === null) child.kill("SIGTERM");
    },
  };
}

// Chromium headless, or in a window on `display`.
export async function launchBrowser(extraArgs: string[] = [], display?: Display): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: !display,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", ...extraArgs],
    ...(display ? { env: { ...process.env, DISPLAY: display.display } } : {}),
  });
}

// Playwright stops every worklet a page starts until a debugger lets it run, and never lets an
// audio worklet run: the page's `audioWorklet.addModule` would never settle. This lets each one
// go as it starts, so the page's own audio worklet runs as it does in a host's browser.
export async function releaseWorklets(page: Page): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  cdp.on("Target.attachedToTarget", (e) => {
    if (e.targetInfo.type !== "worklet") return;
    const message = JSON.stringify({ id: 1, method: "Runtime.runIfWaitingForDebugger" });
    cdp.send("Target.sendMessageToTarget", { sessionId: e.sessionId, message }).catch(() => undefined);
  });
  await cdp.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: false });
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
      ["rotation", "inbox", "lullmix", "library", "nimbral", "analytics", "settings", "gigs"].map(
        (t) => `orvella-tour-seen-${t}`,
      ),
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
  await releaseWorklets(page);
  const pageErrors: string[] = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(core.url);
  await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
  return { browser, context, page, pageErrors };
}
