// The desktop window's rig: the real program in its WebKitGTK windows on a virtual display of a
// chosen size, with a window manager (openbox) as on a host's desktop, driven through the
// shell's test hook (ORVELLA_TEST_HOOK: scripts in the pages, the windows' places, screenshots)
// and real pointer and key input from xdotool.
import { type ChildProcess, execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { type Socket, createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ensureScreenshotDir, orvellaBinary, uiDir } from "./harness";

function onPath(program: string): boolean {
  return spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
}

// Why the desktop tests cannot run here, or null when they can.
export function desktopMissing(): string | null {
  if (!onPath("Xvfb")) return "Xvfb is not installed";
  if (!onPath("xdotool")) return "xdotool is not installed";
  if (!onPath("openbox")) return "openbox is not installed";
  if (!existsSync(orvellaBinary())) return `${orvellaBinary()} is not built`;
  const libs = spawnSync("ldd", [orvellaBinary()], { encoding: "utf8" }).stdout ?? "";
  if (!libs.includes("webkit2gtk")) return "the program was built without WebKitGTK";
  return null;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WindowInfo {
  label: string;
  kind: string; // "window" | "popup" | a dialog's type name
  title: string;
  visible: boolean;
  uri: string;
  frame?: Rect; // on screen, title bar and borders included
  client?: Rect; // the page's area on screen
  work_area?: Rect; // of the monitor the window is on
}

export interface DesktopOptions {
  width: number;
  height: number;
  // False runs no window manager: windows stay where the program puts them (default true).
  windowManager?: boolean;
  // Written to the data folder's window-state memory before the program starts.
  windowStates?: Record<
    string,
    {
      x: number;
      y: number;
      width: number;
      height: number;
      maximized: boolean;
      visible: boolean;
      decorated?: boolean;
      fullscreen?: boolean;
    }
  >;
}

export interface Desktop {
  display: string;
  dataDir: string;
  stderr(): string;
  hook<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
  // Runs `body` as an async function in the window's page ("main", a label, or "popup").
  evaluate<T = unknown>(body: string, window?: string): Promise<T>;
  waitFor(body: string, what: string, window?: string, timeoutMs?: number): Promise<void>;
  windows(): Promise<WindowInfo[]>;
  window(label: string): Promise<WindowInfo>;
  // A real click at the middle of the first element `selector` matches in the main window.
  click(selector: string): Promise<void>;
  // A real click on the first button whose text is `text`.
  clickButton(text: string): Promise<void>;
  clickAt(x: number, y: number): Promise<void>;
  // A real press of the main button at `from`, moves through `path` and a release (screen pixels).
  drag(from: { x: number; y: number }, path: { x: number; y: number }[]): Promise<void>;
  // Where a point of the main window's page is on the screen.
  onScreen(x: number, y: number): Promise<{ x: number; y: number }>;
  key(...keys: string[]): Promise<void>;
  // The screen's colours at these points, [r, g, b] each.
  pixels(points: [number, number][]): Promise<[number, number, number][]>;
  screenshot(name: string): Promise<string>;
  stop(): Promise<void>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function until<T>(
  probe: () => Promise<T | null | undefined | false>,
  what: string,
  timeoutMs = 30_000,
): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown = null;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? ` (${String(last)})` : ""}`);
}

function startProcess(cmd: string, args: string[], env: NodeJS.ProcessEnv, fds = 3): ChildProcess {
  const stdio: ("ignore" | "pipe")[] = ["ignore", "pipe", "pipe"];
  while (stdio.length < fds + 1) stdio.push("pipe");
  return spawn(cmd, args, { env, stdio: fds > 2 ? stdio : ["ignore", "pipe", "pipe"] });
}

async function startXvfb(width: number, height: number): Promise<{ child: ChildProcess; display: string }> {
  const child = startProcess(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"],
    process.env,
    3,
  );
  const number = await new Promise<string>((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("Xvfb named no display within 20 s")), 20_000);
    (child.stdio[3] as NodeJS.ReadableStream).on("data", (d) => {
      out += String(d);
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolve(out.trim());
      }
    });
    child.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { child, display: `:${number}` };
}

export async function startDesktop(options: DesktopOptions): Promise<Desktop> {
  const dataDir = mkdtempSync(join(tmpdir(), "orv-desktop-e2e-"));
  const xdg = join(dataDir, "xdg");
  const folder = join(xdg, "com.orvella.host");
  mkdirSync(folder, { recursive: true });
  if (options.windowStates) {
    const states = Object.fromEntries(
      Object.entries(options.windowStates).map(([label, s]) => [label, { decorated: true, fullscreen: false, ...s }]),
    );
    writeFileSync(join(folder, ".window-state.json"), JSON.stringify(states, null, 2));
  }
  const x = await startXvfb(options.width, options.height);
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: x.display,
    WAYLAND_DISPLAY: "",
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
  };
  // The window manager is up once it has claimed the screen. One that ended on the way, or has
  // not claimed it within 10 s (seen on a busy 2-core machine), is started again.
  let wm: ChildProcess | null = null;
  let wmErrors = "";
  let wmStarted = 0;
  const startWm = () => {
    const p = spawn("openbox", ["--sm-disable"], { env, stdio: ["ignore", "ignore", "pipe"] });
    p.stderr!.on("data", (d) => (wmErrors += String(d)));
    wmStarted = Date.now();
    return p;
  };
  if (options.windowManager !== false) {
    wm = startWm();
    try {
      await until(
        async () => {
          if (wm!.exitCode !== null || wm!.signalCode !== null) {
            wm = startWm();
          } else if (Date.now() - wmStarted > 10_000) {
            wm!.kill("SIGKILL");
            wm = startWm();
          }
          return spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], {
            env,
            encoding: "utf8",
          }).stdout?.includes("window id");
        },
        "openbox",
        60_000,
      );
    } catch (e) {
      wm.kill("SIGTERM");
      x.child.kill("SIGTERM");
      rmSync(dataDir, { recursive: true, force: true });
      throw new Error(`${String(e)}${wmErrors ? `; openbox said: ${wmErrors}` : ""}`);
    }
  }

  const socketPath = join(dataDir, "hook.sock");
  const child = spawn(orvellaBinary(), ["--ui-dir", join(uiDir, "dist")], {
    cwd: dataDir,
    // The venue server on a free port before the console opens: the console keeps it rather
    // than asking for its usual port (8080), which another program may hold.
    env: { ...env, XDG_DATA_HOME: xdg, ORVELLA_TEST_HOOK: socketPath, ORVELLA_TEST_VENUE_PORT: "0" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += String(d)));
  child.stdout!.on("data", () => undefined);

  const socket = await until(
    () =>
      new Promise<Socket | null>((resolve) => {
        if (child.exitCode !== null) throw new Error(`orvella ended with ${child.exitCode}:\n${stderr}`);
        if (!existsSync(socketPath)) return resolve(null);
        const s = createConnection(socketPath);
        s.once("connect", () => resolve(s));
        s.once("error", () => resolve(null));
      }),
    "the desktop shell's test hook",
    60_000,
  );
  let nextId = 1;
  let buffer = "";
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  socket.on("data", (d) => {
    buffer += String(d);
    let nl: number;
    while ((nl = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      const answer = JSON.parse(line) as { id: number; ok?: unknown; error?: string };
      const p = pending.get(answer.id);
      pending.delete(answer.id);
      if (!p) continue;
      if ("error" in answer) p.reject(new Error(answer.error));
      else p.resolve(answer.ok);
    }
  });
  const hook = <T>(op: string, args: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      socket.write(JSON.stringify({ id, op, ...args }) + "\n");
    });
  const evaluate = <T>(body: string, window = "main") => hook<T>("eval", { window, script: body });
  const xdotool = (...args: string[]) => execFileSync("xdotool", args, { env });
  const windows = () => hook<WindowInfo[]>("windows");

  const desktop: Desktop = {
    display: x.display,
    dataDir,
    stderr: () => stderr,
    hook,
    evaluate,
    async waitFor(body, what, window = "main", timeoutMs = 30_000) {
      await until(() => evaluate<boolean>(body, window), what, timeoutMs);
    },
    windows,
    async window(label) {
      const w = (await windows()).find((i) => i.label === label);
      if (!w) throw new Error(`no window ${label}`);
      return w;
    },
    async click(selector) {
      const r = await until(
        () =>
          evaluate<Rect | null>(
            `const e = document.querySelector(${JSON.stringify(selector)});
             if (!e) return null;
             e.scrollIntoView({ block: "center", inline: "center" });
             const r = e.getBoundingClientRect();
             return r.width > 0 && r.height > 0 ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;`,
          ),
        `an element ${selector}`,
      );
      const main = await desktop.window("main");
      await desktop.clickAt(
        Math.round(main.client!.x + r.x + r.width / 2),
        Math.round(main.client!.y + r.y + r.height / 2),
      );
    },
    async clickButton(text) {
      await until(
        () =>
          evaluate<boolean>(`
            const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === ${JSON.stringify(text)});
            if (!b) return false;
            document.querySelectorAll("[data-desktop-target]").forEach((e) => e.removeAttribute("data-desktop-target"));
            b.setAttribute("data-desktop-target", "");
            return true;`),
        `a button ${text}`,
      );
      await desktop.click("[data-desktop-target]");
    },
    async clickAt(px, py) {
      xdotool("mousemove", "--sync", String(px), String(py));
      xdotool("click", "1");
      await sleep(150);
    },
    async drag(from, path) {
      xdotool("mousemove", "--sync", String(Math.round(from.x)), String(Math.round(from.y)));
      xdotool("mousedown", "1");
      for (const p of path) {
        await sleep(40);
        xdotool("mousemove", "--sync", String(Math.round(p.x)), String(Math.round(p.y)));
      }
      await sleep(40);
      xdotool("mouseup", "1");
      await sleep(150);
    },
    async onScreen(px, py) {
      const main = await desktop.window("main");
      return { x: Math.round(main.client!.x + px), y: Math.round(main.client!.y + py) };
    },
    async key(...keys) {
      xdotool("key", ...keys);
      await sleep(150);
    },
    pixels: (points) => hook("pixels", { points }),
    async screenshot(name) {
      const path = join(ensureScreenshotDir(), `desktop-${name}.png`);
      // The engine paints after the page's changes, a heavy page (the DJ page) a second or more
      // later: wait for the main window's next frames to reach the screen. Not past a few
      // seconds: while a page's print dialog is up, the pages of its web process run nothing.
      await Promise.race([
        evaluate(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`),
        sleep(5000),
      ]);
      await sleep(300);
      await hook("screenshot", { path });
      return path;
    },
    async stop() {
      socket.destroy();
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 20_000);
        await ended;
        clearTimeout(timer);
      }
      wm?.kill("SIGTERM");
      x.child.kill("SIGTERM");
      rmSync(dataDir, { recursive: true, force: true });
    },
  };

  try {
    await desktop.waitFor(`return document.querySelector('.console') !== null;`, "the console", "main", 60_000);
    // A host who finished the setup wizard and saw every tour, as in the browser tests.
    await evaluate(`
      const flags = ["orvella-setup-wizard-done", "orvella-tours-reset-v1"].concat(
        ["rotation", "inbox", "lullmix", "library", "nimbral", "analytics", "settings", "gigs"].map((t) => "orvella-tour-seen-" + t));
      for (const key of flags) localStorage.setItem(key, "1");
      window.orvBeforeReload = true;
      setTimeout(() => location.reload(), 0);`);
    // The old page stays until the new one replaces it: wait for the new page's console.
    await desktop.waitFor(
      `return window.orvBeforeReload === undefined && document.querySelector('.console[data-ready="true"]') !== null;`,
      "the console to be ready",
      "main",
      60_000,
    );
  } catch (e) {
    await desktop.stop();
    throw e;
  }
  return desktop;
}
