// The bridge's two transports give one meaning: the same calls, answers, refusals and events
// whether the page runs in a desktop window or in a browser; the browser's socket reconnects
// and says so; raw-body calls go over HTTP with their headers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type BrowserEnv, CALL_LOST_TEXT, LOST_TEXT, RECONNECTED_TEXT, browserTransport } from "../src/bridge/browser";
import { type InjectedApi, desktopTransport } from "../src/bridge/desktop";
import { type Transport, invoke, setTransport } from "../src/bridge";
import { settle } from "./support/fakeBridge";

// A core behind a fake socket: answers by command name; "Command X not found" otherwise.
const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
  echo: (args) => ({ got: args }),
  refuse: () => {
    throw 'A singer named "Ann" is already in the rotation';
  },
};
function answer(cmd: string, args: Record<string, unknown>): { ok: unknown } | { error: string } {
  const h = handlers[cmd];
  if (!h) return { error: `Command ${cmd} not found` };
  try {
    return { ok: h(args) };
  } catch (e) {
    return { error: String(e) };
  }
}

class FakeSocket {
  static all: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(public url: string) {
    FakeSocket.all.push(this);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  send(text: string) {
    this.sent.push(text);
    const m = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
    queueMicrotask(() => this.receive({ id: m.id, ...answer(m.cmd, m.args) }));
  }
  receive(message: unknown) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  close() {
    this.drop();
  }
  static last() {
    return FakeSocket.all[FakeSocket.all.length - 1];
  }
}

class FakeChannel {
  static all: FakeChannel[] = [];
  posted: unknown[] = [];
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(public name: string) {
    FakeChannel.all.push(this);
  }
  postMessage(data: unknown) {
    this.posted.push(data);
  }
  close() {}
}

function makeEnv(href: string, over: Partial<BrowserEnv> = {}) {
  const timers: (() => void)[] = [];
  const opened: { url: string; name: string }[] = [];
  const fetches: { url: string; init: { headers: Record<string, string>; body: unknown } }[] = [];
  const env: BrowserEnv = {
    location: { href },
    WebSocket: FakeSocket as unknown as BrowserEnv["WebSocket"],
    fetch: async (url, init) => {
      fetches.push({ url, init });
      return { json: async () => ({ ok: null }) };
    },
    BroadcastChannel: FakeChannel as unknown as BrowserEnv["BroadcastChannel"],
    open: (url, name) => {
      opened.push({ url, name });
      return {};
    },
    closeSelf: vi.fn(),
    focusSelf: vi.fn(),
    setFullscreen: vi.fn(async () => undefined),
    setTimeout: (fn) => {
      timers.push(fn);
      return timers.length;
    },
    version: "1.30.0",
    ...over,
  };
  return { env, timers, opened, fetches };
}

// The desktop's injected API over the same fake core.
function fakeApi(label: string) {
  const listeners = new Map<string, ((p: unknown, n: string) => void)[]>();
  const raw: { cmd: string; headers?: Record<string, string> }[] = [];
  const api: InjectedApi = {
    invoke: async (cmd, args, options) => {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        raw.push({ cmd, headers: options?.headers });
        return null;
      }
      const a = answer(cmd, (args ?? {}) as Record<string, unknown>);
      if ("error" in a) throw a.error;
      return a.ok;
    },
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () =>
        listeners.set(
          event,
          (listeners.get(event) ?? []).filter((h) => h !== handler),
        );
    },
    emit: async () => null,
    emitTo: async () => null,
    window: {
      label,
      current: () => ({
        show: async () => null,
        hide: async () => null,
        unminimize: async () => null,
        setFocus: async () => null,
      }),
      get: async () => null,
    },
    dialog: { open: async () => null, save: async () => null },
    process: { exit: async () => null, relaunch: async () => null },
    app: { getVersion: async () => "1.30.0" },
    updater: { check: async () => null },
  };
  const fire = (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h(payload, event));
  return { api, fire, raw };
}

beforeEach(() => {
  FakeSocket.all = [];
  FakeChannel.all = [];
});
afterEach(() => setTransport(null));

describe.each([
  [
    "desktop",
    () => {
      const d = fakeApi("main");
      return { transport: desktopTransport(d.api), fire: d.fire };
    },
  ],
  [
    "browser",
    () => {
      const { env } = makeEnv("http://127.0.0.1:1430/?key=k%2By%3D");
      const transport = browserTransport(env);
      FakeSocket.last().open();
      return { transport, fire: (event: string, payload: unknown) => FakeSocket.last().receive({ event, payload }) };
    },
  ],
] as const)("the %s transport", (_name, make) => {
  it("answers results, refusals word for word and events", async () => {
    const { transport, fire } = make() as { transport: Transport; fire: (e: string, p: unknown) => void };
    setTransport(transport);
    await expect(invoke("echo", { singerName: "Ann", singer_name: "Ann" })).resolves.toEqual({
      got: { singerName: "Ann", singer_name: "Ann" },
    });
    await expect(invoke("refuse")).rejects.toBe('A singer named "Ann" is already in the rotation');
    await expect(invoke("get_nothing")).rejects.toBe("Command get_nothing not found");

    const got: unknown[] = [];
    const unlisten = await transport.listen("session-reset", (p) => got.push(p));
    fire("session-reset", { n: 1 });
    unlisten();
    fire("session-reset", { n: 2 });
    expect(got).toEqual([{ n: 1 }]);
  });
});

describe("the browser transport", () => {
  it("connects with the key from the address and a known window label", () => {
    browserTransport(makeEnv("http://127.0.0.1:5000/?key=a%2Bb%3D%26c&window=lyrics").env);
    const url = new URL(FakeSocket.last().url);
    expect(url.protocol).toBe("ws:");
    expect(url.pathname).toBe("/ipc");
    expect(url.searchParams.get("key")).toBe("a+b=&c");
    expect(url.searchParams.get("window")).toBe("lyrics");

    // A label the console does not know speaks as the main window, and routes there too.
    const t = browserTransport(makeEnv("http://127.0.0.1:5000/?key=k&window=stage").env);
    expect(new URL(FakeSocket.last().url).searchParams.get("window")).toBe("main");
    expect(t.windowLabel()).toBe("stage");
  });

  it("holds calls until the socket opens, and after a loss reconnects, tells the host and sends what waited", async () => {
    const { env, timers } = makeEnv("http://127.0.0.1:1430/?key=k");
    const t = browserTransport(env);
    const states: string[] = [];
    const notices: string[] = [];
    t.onConnection((s) => states.push(s));
    t.onNotice((n) => notices.push(n));

    const early = t.invoke("echo", { a: 1 });
    expect(FakeSocket.last().sent).toEqual([]);
    FakeSocket.last().open();
    await expect(early).resolves.toEqual({ got: { a: 1 } });

    // In flight when the socket drops: its outcome is unknown and the caller hears that.
    const first = FakeSocket.last();
    first.send = (text) => void first.sent.push(text);
    const lost = t.invoke("echo", { b: 2 });
    first.drop();
    await expect(lost).rejects.toBe(CALL_LOST_TEXT);
    expect(notices).toEqual([LOST_TEXT]);

    const waiting = t.invoke("echo", { c: 3 });
    expect(timers.length).toBe(1);
    timers[0]();
    const second = FakeSocket.last();
    expect(second).not.toBe(first);
    second.open();
    await expect(waiting).resolves.toEqual({ got: { c: 3 } });
    expect(notices).toEqual([LOST_TEXT, RECONNECTED_TEXT]);
    expect(states).toEqual(["connecting", "open", "lost", "open"]);
  });

  it("sends raw bodies over HTTP with the key and the caller's headers", async () => {
    const { env, fetches } = makeEnv("http://127.0.0.1:1430/?key=sekret&window=lyrics");
    const t = browserTransport(env);
    await t.invokeRaw("dj_aux_push", new Float32Array([0.5, -0.5]), { "x-aux-rate": "48000", "x-aux-route": "cue" });
    expect(fetches).toHaveLength(1);
    expect(fetches[0].url).toBe("/invoke/dj_aux_push?window=lyrics");
    expect(fetches[0].init.headers).toEqual({
      "x-aux-rate": "48000",
      "x-aux-route": "cue",
      "X-Invoke-Key": "sekret",
      "Content-Type": "application/octet-stream",
    });
    expect(fetches[0].init.body).toBeInstanceOf(Float32Array);

    const refusing = makeEnv("http://127.0.0.1:1430/?key=k", {
      fetch: async () => ({ json: async () => ({ error: "dj_aux_push: missing x-aux-rate header" }) }),
    });
    await expect(browserTransport(refusing.env).invokeRaw("dj_aux_push", new ArrayBuffer(0), {})).rejects.toBe(
      "dj_aux_push: missing x-aux-rate header",
    );
  });

  it("turns a bytes answer into an ArrayBuffer, on the socket and over HTTP", async () => {
    const { env } = makeEnv("http://127.0.0.1:1430/?key=k", {
      fetch: async () => ({ json: async () => ({ raw: "AAH+/w==" }) }),
    });
    const t = browserTransport(env);
    const socket = FakeSocket.last();
    socket.open();
    socket.send = (text) => {
      const id = (JSON.parse(text) as { id: number }).id;
      queueMicrotask(() => socket.receive({ id, raw: "SUQz" }));
    };
    const stem = await t.invoke("nb_cloud_stem", { jobId: "j", which: "vocals" });
    expect(stem).toBeInstanceOf(ArrayBuffer);
    expect(new TextDecoder().decode(stem as ArrayBuffer)).toBe("ID3");
    const viaHttp = await t.invokeRaw("echo_bytes", new ArrayBuffer(1), {});
    expect(Array.from(new Uint8Array(viaHttp as ArrayBuffer))).toEqual([0, 1, 254, 255]);
  });

  it("carries the interface's own events to this browser's other windows and to itself", async () => {
    const t = browserTransport(makeEnv("http://127.0.0.1:1430/?key=k&window=main").env);
    const got: unknown[] = [];
    await t.listen("app-theme-changed", (p) => got.push(p));
    await t.emit("app-theme-changed", "neon");
    await t.emitTo("lyrics", "app-theme-changed", "arcade");
    const channel = FakeChannel.all[0];
    expect(channel.posted).toEqual([
      { event: "app-theme-changed", payload: "neon", target: null },
      { event: "app-theme-changed", payload: "arcade", target: "lyrics" },
    ]);
    // From another window: to all, to this label, to another label.
    channel.onmessage?.({ data: { event: "app-theme-changed", payload: "word95", target: null } });
    channel.onmessage?.({ data: { event: "app-theme-changed", payload: "lcars", target: "main" } });
    channel.onmessage?.({ data: { event: "app-theme-changed", payload: "haunted", target: "rotation" } });
    expect(got).toEqual(["neon", "word95", "lcars"]);
  });

  it("opens, closes and fills the screen with browser windows when the core asks", async () => {
    const main = makeEnv("http://127.0.0.1:1430/?key=k%2B1");
    const notices: string[] = [];
    const t = browserTransport(main.env);
    t.onNotice((n) => notices.push(n));
    FakeSocket.last().open();
    FakeSocket.last().receive({
      event: "shell-window-request",
      payload: { label: "lyrics", action: "show", fullscreen: false },
    });
    expect(main.opened).toHaveLength(1);
    const url = new URL(main.opened[0].url);
    expect(`${url.origin}${url.pathname}`).toBe("http://127.0.0.1:1430/");
    expect(url.searchParams.get("key")).toBe("k+1");
    expect(url.searchParams.get("window")).toBe("lyrics");

    const blocked = makeEnv("http://127.0.0.1:1430/?key=k", { open: () => null });
    const b = browserTransport(blocked.env);
    b.onNotice((n) => notices.push(n));
    FakeSocket.last().receive({ event: "shell-window-request", payload: { label: "rotation", action: "show" } });
    expect(notices).toEqual(["Allow pop-ups for this address so the rotation window can open"]);

    const lyrics = makeEnv("http://127.0.0.1:1430/?key=k&window=lyrics");
    browserTransport(lyrics.env);
    const socket = FakeSocket.last();
    socket.receive({
      event: "shell-window-request",
      payload: { label: "lyrics", action: "fullscreen", fullscreen: true },
    });
    socket.receive({ event: "shell-window-request", payload: { label: "lyrics", action: "focus" } });
    socket.receive({ event: "shell-window-request", payload: { label: "lyrics", action: "hide" } });
    await settle();
    expect(lyrics.env.setFullscreen).toHaveBeenCalledWith(true);
    expect(lyrics.env.focusSelf).toHaveBeenCalledTimes(1);
    expect(lyrics.env.closeSelf).toHaveBeenCalledTimes(1);
  });
});

describe("the desktop transport", () => {
  it("reads the window label from the shell and passes raw bodies with their headers", async () => {
    const d = fakeApi("rotation");
    const t = desktopTransport(d.api);
    expect(t.windowLabel()).toBe("rotation");
    await t.invokeRaw("dj_aux_push", new Uint8Array(8), { "x-aux-rate": "44100" });
    expect(d.raw).toEqual([{ cmd: "dj_aux_push", headers: { "x-aux-rate": "44100" } }]);
  });
});

describe("the core's video address", () => {
  it("is the console's /kjvideo/ path with the key and the generation in a browser, the scheme on the desktop", () => {
    const t = browserTransport(makeEnv("http://127.0.0.1:5000/?key=a%2Bb%3D%26c&window=lyrics").env);
    const first = new URL(t.mediaUrl("kjvideo://localhost/current?gen=1"));
    expect(first.origin).toBe("http://127.0.0.1:5000");
    expect(first.pathname).toBe("/kjvideo/current");
    expect(first.searchParams.get("gen")).toBe("1");
    expect(first.searchParams.get("key")).toBe("a+b=&c");
    // A new song is a new address, so the window loads it anew.
    expect(t.mediaUrl("kjvideo://localhost/current?gen=2")).not.toBe(first.href);
    // What is not the core's scheme is left alone.
    expect(t.mediaUrl("blob:http://127.0.0.1:5000/x")).toBe("blob:http://127.0.0.1:5000/x");
    expect(t.mediaUrl("not a url")).toBe("not a url");

    expect(desktopTransport(fakeApi("lyrics").api).mediaUrl("kjvideo://localhost/current?gen=1")).toBe(
      "kjvideo://localhost/current?gen=1",
    );
  });
});

describe("folder dialogs in the browser console", () => {
  it("asks for a typed folder path, and refuses file dialogs", async () => {
    const asked: string[] = [];
    const answers = ["  /srv/karaoke  ", "", null];
    const t = browserTransport(
      makeEnv("http://127.0.0.1:5000/?key=k", {
        prompt: (m) => {
          asked.push(m);
          return answers.shift() ?? null;
        },
      }).env,
    );
    await expect(t.openDialog({ directory: true, title: "Choose your karaoke library folder" })).resolves.toBe(
      "/srv/karaoke",
    );
    await expect(t.openDialog({ directory: true })).resolves.toBeNull();
    await expect(t.openDialog({ directory: true })).resolves.toBeNull();
    expect(asked[0]).toBe("Choose your karaoke library folder — type the folder's full path on the Orvella computer");
    await expect(t.openDialog({ filters: [{ name: "JSON", extensions: ["json"] }] })).rejects.toBe(
      "File dialogs are not available in the browser console",
    );
  });
});
