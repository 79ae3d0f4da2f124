// The browser transport: the headless console's WebSocket "/ipc" (the invoke key comes from the
// page's address and stays in memory only), HTTP "/invoke/<cmd>" for raw-body calls, and a
// BroadcastChannel between this browser's windows for the interface's own events. A lost
// socket is reconnected with a growing pause; calls made meanwhile wait for it.
//
// The core's window layer has no windows of its own here: it asks with the event
// "shell-window-request" and this transport opens, closes, focuses or fills the screen with
// browser windows at their label's address.
import { answerResult } from "./bytes";
import { type ConnectionState, type EventHandler, type Transport, type Unlisten, isWindowLabel } from "./types";

export const WINDOW_REQUEST_EVENT = "shell-window-request";
const PAGE_EVENT_CHANNEL = "orvella-page-events";
const RECONNECT_FIRST_MS = 500;
const RECONNECT_MAX_MS = 5000;
const RELAUNCH_GIVE_UP_MS = 30_000;

export const LOST_TEXT = "Connection to the core lost — reconnecting…";
export const RECONNECTED_TEXT = "Reconnected to the core";
export const CALL_LOST_TEXT = "The connection to the core was lost before it answered";

interface SocketLike {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

interface ChannelLike {
  onmessage: ((ev: { data: unknown }) => void) | null;
  postMessage(data: unknown): void;
  close(): void;
}

export interface BrowserEnv {
  location: { href: string };
  WebSocket: new (url: string) => SocketLike;
  fetch: (
    url: string,
    init: { method: string; headers: Record<string, string>; body: unknown },
  ) => Promise<{
    json(): Promise<unknown>;
  }>;
  BroadcastChannel?: new (name: string) => ChannelLike;
  // Opens a browser window; null when the browser refused (a pop-up blocker).
  open: (url: string, name: string, features: string) => unknown;
  closeSelf: () => void;
  focusSelf: () => void;
  setFullscreen: (on: boolean) => Promise<void>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  version: string | null;
  // Asks for a text; null when the host cancels. The browser has no native folder picker for
  // paths on the Orvella computer, so a folder is typed.
  prompt?: (message: string) => string | null;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

const MEDIA_SCHEME = "kjvideo:";
const MEDIA_PATH = "/kjvideo";

// The console's address of a media address of the core: kjvideo://localhost/<path>?<query>
// becomes /kjvideo/<path>?<query>&key=KEY on the console's own origin (a <video> element sends
// no headers of ours, so the key goes in the query). The query stays, so a new generation is a
// new address and the video loads anew. Any other address is left as it is.
export function consoleMediaUrl(pageHref: string, key: string, url: string): string {
  let media: URL;
  try {
    media = new URL(url);
  } catch {
    return url;
  }
  if (media.protocol !== MEDIA_SCHEME) return url;
  const out = new URL(MEDIA_PATH + (media.pathname || "/"), pageHref);
  out.search = media.search;
  out.searchParams.set("key", key);
  return out.href;
}

export function browserEnv(): BrowserEnv {
  const g = globalThis as unknown as Window & typeof globalThis;
  return {
    location: g.location,
    WebSocket: g.WebSocket as unknown as BrowserEnv["WebSocket"],
    fetch: (url, init) => g.fetch(url, init as RequestInit),
    BroadcastChannel:
      typeof g.BroadcastChannel === "function"
        ? (g.BroadcastChannel as unknown as BrowserEnv["BroadcastChannel"])
        : undefined,
    open: (url, name, features) => g.open(url, name, features),
    closeSelf: () => g.close(),
    focusSelf: () => g.focus(),
    setFullscreen: async (on) => {
      const doc = g.document;
      if (on && !doc.fullscreenElement) await doc.documentElement.requestFullscreen();
      if (!on && doc.fullscreenElement) await doc.exitFullscreen();
    },
    setTimeout: (fn, ms) => g.setTimeout(fn, ms),
    version: typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : null,
    prompt: (message) => g.prompt(message),
  };
}

export function browserTransport(env: BrowserEnv): Transport {
  const address = new URL(env.location.href);
  const key = address.searchParams.get("key") ?? "";
  const askedLabel = address.searchParams.get("window");
  // The console refuses sockets of labels it does not know; such a page speaks as the main one.
  const socketLabel = isWindowLabel(askedLabel) ? askedLabel : "main";

  const listeners = new Map<string, Set<EventHandler>>();
  const connectionListeners = new Set<(state: ConnectionState) => void>();
  const noticeListeners = new Set<(text: string) => void>();
  const pending = new Map<number, Pending>();
  let waiting: string[] = []; // messages written while the socket was down
  let nextId = 1;
  let socket: SocketLike | null = null;
  let state: ConnectionState = "connecting";
  let everOpen = false;
  let pause = RECONNECT_FIRST_MS;

  const setState = (next: ConnectionState) => {
    if (state === next) return;
    state = next;
    for (const l of Array.from(connectionListeners)) l(next);
  };
  const notice = (text: string) => {
    for (const l of Array.from(noticeListeners)) l(text);
  };
  const deliver = (event: string, payload: unknown) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (e) {
        console.error(`Handler of ${event} failed:`, e);
      }
    }
  };

  const labelAddress = (label: string) => {
    const url = new URL("/", address);
    url.searchParams.set("key", key);
    url.searchParams.set("window", label);
    return url.href;
  };

  const handleWindowRequest = (payload: unknown) => {
    const req = payload as { label?: unknown; action?: unknown; fullscreen?: unknown } | null;
    if (!req || typeof req.label !== "string") return;
    const label = req.label;
    if (req.action === "show") {
      if (label === socketLabel) {
        env.focusSelf();
        return;
      }
      const opened = env.open(labelAddress(label), `orvella-${label}`, "popup,width=800,height=600");
      if (!opened) notice(`Allow pop-ups for this address so the ${label} window can open`);
    } else if (label === socketLabel) {
      if (req.action === "hide") env.closeSelf();
      else if (req.action === "focus") env.focusSelf();
      else if (req.action === "fullscreen") {
        env.setFullscreen(req.fullscreen === true).catch((e) => console.error("Fullscreen toggle failed:", e));
      }
    }
  };

  const onMessage = (raw: unknown) => {
    let message: { id?: unknown; ok?: unknown; raw?: unknown; error?: unknown; event?: unknown; payload?: unknown };
    try {
      message = JSON.parse(String(raw));
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      if (message.event === WINDOW_REQUEST_EVENT) handleWindowRequest(message.payload);
      deliver(message.event, message.payload);
      return;
    }
    if (typeof message.id !== "number") return;
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    let result: unknown;
    try {
      result = answerResult(message);
    } catch (e) {
      call.reject(e);
      return;
    }
    call.resolve(result);
  };

  const connect = () => {
    const url = new URL("/ipc", address);
    url.protocol = address.protocol === "https:" ? "wss:" : "ws:";
    url.search = "";
    url.searchParams.set("key", key);
    url.searchParams.set("window", socketLabel);
    const ws = new env.WebSocket(url.href);
    socket = ws;
    ws.onopen = () => {
      pause = RECONNECT_FIRST_MS;
      const wasLost = everOpen;
      everOpen = true;
      setState("open");
      const queued = waiting;
      waiting = [];
      for (const text of queued) ws.send(text);
      if (wasLost) notice(RECONNECTED_TEXT);
    };
    ws.onmessage = (ev) => onMessage(ev.data);
    ws.onerror = () => undefined;
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      // What was in flight may or may not have run; its caller hears that it is unknown.
      for (const [, call] of pending) call.reject(CALL_LOST_TEXT);
      pending.clear();
      if (everOpen && state === "open") notice(LOST_TEXT);
      setState(everOpen ? "lost" : "connecting");
      env.setTimeout(connect, pause);
      pause = Math.min(pause * 2, RECONNECT_MAX_MS);
    };
  };

  let channel: ChannelLike | null = null;
  if (env.BroadcastChannel) {
    channel = new env.BroadcastChannel(PAGE_EVENT_CHANNEL);
    channel.onmessage = (ev) => {
      const m = ev.data as { event?: unknown; payload?: unknown; target?: unknown } | null;
      if (!m || typeof m.event !== "string") return;
      if (m.target === null || m.target === socketLabel) deliver(m.event, m.payload);
    };
  }

  connect();

  const transport: Transport = {
    kind: "browser",
    windowLabel: () => askedLabel ?? "main",
    invoke: (cmd, args) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        let text: string;
        try {
          text = JSON.stringify({ id, cmd, args: args ?? {} });
        } catch (e) {
          reject(String(e));
          return;
        }
        pending.set(id, { resolve, reject });
        if (socket && state === "open" && socket.readyState === 1) socket.send(text);
        else waiting.push(text);
      }),
    invokeRaw: async (cmd, body, headers) => {
      const response = await env.fetch(`/invoke/${encodeURIComponent(cmd)}?window=${encodeURIComponent(socketLabel)}`, {
        method: "POST",
        headers: { ...headers, "X-Invoke-Key": key, "Content-Type": "application/octet-stream" },
        body,
      });
      return answerResult((await response.json()) as { ok?: unknown; raw?: unknown; error?: unknown });
    },
    listen: async (event, handler): Promise<Unlisten> => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (payload: unknown) => handler(payload);
      set.add(own);
      return () => {
        set!.delete(own);
      };
    },
    emit: async (event, payload) => {
      channel?.postMessage({ event, payload: payload ?? null, target: null });
      deliver(event, payload ?? null);
    },
    emitTo: async (label, event, payload) => {
      if (label === socketLabel) deliver(event, payload ?? null);
      else channel?.postMessage({ event, payload: payload ?? null, target: label });
    },
    window: {
      show: async (label) => handleWindowRequest({ label, action: "show" }),
      hide: async (label) => {
        if (label === socketLabel) env.closeSelf();
      },
      unminimize: async () => undefined,
      setFocus: async (label) => {
        if (label === socketLabel) env.focusSelf();
      },
      close: async () => env.closeSelf(),
      exists: async (label) => isWindowLabel(label),
    },
    exit: async () => env.closeSelf(),
    // The headless program restarts itself on the same port and key; the page reloads once the
    // socket is back (or after a while, whatever happened).
    relaunch: async () => {
      const reload = () => (globalThis as { location?: Location }).location?.reload();
      let sawLoss = false;
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        connectionListeners.delete(watch);
        reload();
      };
      const watch = (s: ConnectionState) => {
        if (s !== "open") sawLoss = true;
        else if (sawLoss) finish();
      };
      connectionListeners.add(watch);
      env.setTimeout(finish, RELAUNCH_GIVE_UP_MS);
      try {
        await transport.invoke("relaunch_app", {});
      } catch (e) {
        // The socket may close before the answer; the reconnect tells the rest.
        if (e !== CALL_LOST_TEXT) {
          connectionListeners.delete(watch);
          done = true;
          throw e;
        }
      }
    },
    openDialog: async (options) => {
      if (!options.directory || !env.prompt) throw "File dialogs are not available in the browser console";
      const typed = env.prompt(
        `${options.title ?? "Choose a folder"} — type the folder's full path on the Orvella computer`,
      );
      return typed && typed.trim() ? typed.trim() : null;
    },
    saveDialog: async (options) => {
      if (!env.prompt) throw "File dialogs are not available in the browser console";
      const name = options.defaultPath ? ` (for example …/${options.defaultPath})` : "";
      const typed = env.prompt(
        `${options.title ?? "Save as"} — type the file's full path on the Orvella computer${name}`,
      );
      return typed && typed.trim() ? typed.trim() : null;
    },
    appVersion: async () => env.version,
    checkUpdate: async () => {
      const offer = (await transport.invoke("check_for_update", {})) as { version?: unknown } | null;
      return offer && typeof offer.version === "string" ? offer.version : null;
    },
    onConnection: (listener) => {
      connectionListeners.add(listener);
      listener(state);
      return () => connectionListeners.delete(listener);
    },
    onNotice: (listener) => {
      noticeListeners.add(listener);
      return () => noticeListeners.delete(listener);
    },
    mediaUrl: (url) => consoleMediaUrl(env.location.href, key, url),
  };
  return transport;
}
