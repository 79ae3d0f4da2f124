// The desktop window's engine for the browser tests: Debian's WebKitWebDriver (webkit2gtk-driver)
// drives WebKitGTK's MiniBrowser, the same engine as the program's own window, under a private
// Xvfb display (xvfb-run -a), through the plain W3C WebDriver protocol.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:net";

export const WEBKIT_DRIVER = process.env.ORV_WEBKIT_DRIVER ?? "/usr/bin/WebKitWebDriver";
export const MINIBROWSER = process.env.ORV_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

export const webkitAvailable = (): boolean => existsSync(WEBKIT_DRIVER) && existsSync(MINIBROWSER);

// The W3C key codes the tests press.
export const KEY = {
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  PageUp: "\uE00E",
  PageDown: "\uE00F",
  Home: "\uE011",
  End: "\uE010",
} as const;

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

export interface WebKitSession {
  // The page's size in CSS pixels (the window is sized so that the page gets `width` x `height`).
  viewport: { width: number; height: number };
  goto(url: string): Promise<void>;
  run<T>(script: string, ...args: unknown[]): Promise<T>;
  // Polls `script` until it returns a truthy value, which it returns.
  waitFor<T>(script: string, timeoutMs?: number, ...args: unknown[]): Promise<T>;
  element(css: string): Promise<string>;
  click(element: string): Promise<void>;
  keys(...keys: string[]): Promise<void>;
  // A press at (x, y), moves through `path`, and a release, in page coordinates.
  drag(from: { x: number; y: number }, path: { x: number; y: number }[]): Promise<void>;
  // A press and release of `button` (0 main, 2 secondary) at (x, y).
  press(x: number, y: number, button?: number): Promise<void>;
  screenshot(): Promise<Buffer>;
  close(): Promise<void>;
}

export async function startWebKit(width: number, height: number): Promise<WebKitSession> {
  const port = await freePort();
  // Its own process group, so that closing ends the display, the driver and the browser alike.
  const child: ChildProcess = spawn(
    "xvfb-run",
    ["-a", "-s", "-screen 0 1920x1200x24", WEBKIT_DRIVER, `--port=${port}`],
    { detached: true, stdio: "ignore" },
  );
  const base = `http://127.0.0.1:${port}`;
  const call = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const r = await fetch(base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await r.json()) as { value: T & { error?: string; message?: string } };
    if (json.value && typeof json.value === "object" && "error" in json.value && json.value.error)
      throw new Error(`${method} ${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  };
  const stop = () => {
    try {
      if (child.pid) process.kill(-child.pid, "SIGTERM");
    } catch {
      // already gone
    }
  };
  try {
    const until = Date.now() + 30_000;
    for (;;) {
      try {
        await call("GET", "/status");
        break;
      } catch (e) {
        if (Date.now() > until) throw new Error(`WebKitWebDriver did not answer on port ${port}: ${String(e)}`);
        await new Promise((r) => setTimeout(r, 200));
      }
    }
    const session = await call<{ sessionId: string }>("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const run = <T>(script: string, ...args: unknown[]) => call<T>("POST", `${s}/execute/sync`, { script, args });
    // The browser's own frame takes some of the window: grow it until the page is the size asked.
    // The page learns of a new window size a little after the call answers, so each step reads the
    // page's size until two reads agree.
    const pageSize = async () => {
      const [iw, ih] = await run<[number, number]>("return [innerWidth, innerHeight]");
      return { w: iw, h: ih };
    };
    const size = async (w: number, h: number) => {
      await call("POST", `${s}/window/rect`, { x: 0, y: 0, width: w, height: h });
      let seen = await pageSize();
      for (const end = Date.now() + 5_000; Date.now() < end;) {
        await new Promise((r) => setTimeout(r, 150));
        const now = await pageSize();
        if (now.w === seen.w && now.h === seen.h) break;
        seen = now;
      }
      return seen;
    };
    let window_ = { w: width, h: height };
    let inner = await size(window_.w, window_.h);
    for (let round = 0; round < 3 && (inner.w !== width || inner.h !== height); round++) {
      window_ = { w: window_.w + width - inner.w, h: window_.h + height - inner.h };
      inner = await size(window_.w, window_.h);
    }
    const actions = (list: unknown[]) => call("POST", `${s}/actions`, { actions: list });
    const session_: WebKitSession = {
      viewport: { width: inner.w, height: inner.h },
      goto: async (url) => void (await call("POST", `${s}/url`, { url })),
      run,
      async waitFor<T>(script: string, timeoutMs = 30_000, ...args: unknown[]): Promise<T> {
        const end = Date.now() + timeoutMs;
        for (;;) {
          const v = await run<T>(script, ...args);
          if (v) return v;
          if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
          await new Promise((r) => setTimeout(r, 150));
        }
      },
      async element(css) {
        const e = await call<Record<string, string>>("POST", `${s}/element`, { using: "css selector", value: css });
        return Object.values(e)[0];
      },
      click: async (element) => void (await call("POST", `${s}/element/${element}/click`, {})),
      keys: async (...keys) =>
        void (await actions([
          {
            type: "key",
            id: "keyboard",
            actions: keys.flatMap((k) => [
              { type: "keyDown", value: k },
              { type: "keyUp", value: k },
            ]),
          },
        ])),
      drag: async (from, path) =>
        void (await actions([
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [
              { type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(from.x), y: Math.round(from.y) },
              { type: "pointerDown", button: 0 },
              ...path.map((p) => ({
                type: "pointerMove",
                duration: 60,
                origin: "viewport",
                x: Math.round(p.x),
                y: Math.round(p.y),
              })),
              { type: "pointerUp", button: 0 },
            ],
          },
        ])),
      press: async (x, y, button = 0) =>
        void (await actions([
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [
              { type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(x), y: Math.round(y) },
              { type: "pointerDown", button },
              { type: "pointerUp", button },
            ],
          },
        ])),
      // The snapshot is of what the engine last painted: wait for the page's next frames first,
      // or a change just made (a drag's last move) is not yet in the picture.
      async screenshot() {
        await call("POST", `${s}/execute/async`, {
          script:
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));",
          args: [],
        });
        return Buffer.from(await call<string>("GET", `${s}/screenshot`), "base64");
      },
      async close() {
        try {
          await call("DELETE", s);
        } finally {
          stop();
        }
      },
    };
    return session_;
  } catch (e) {
    stop();
    throw e;
  }
}
