// The phone's one socket to the show, kept open: it reconnects by itself when the connection
// drops (backing off from 1 s to 15 s), at once when the browser says the network is back or the
// page wakes from a long sleep, and not at all once the show has refused it. A show that ended is
// looked for again at its address, with a pause growing to half a minute, for an hour: the host's
// restart of the server or of the program ends the show for the phones too.
import { signal } from "@preact/signals";

export type LinkStatus =
  | { kind: "idle" } // not started: the singer has not joined yet
  | { kind: "connecting"; attempt: number }
  | { kind: "open" }
  | { kind: "waiting"; retryAt: number; attempt: number } // lost; the next try is due at retryAt
  | { kind: "offline" } // the browser has no network; tried again when it has
  | { kind: "seeking"; retryAt: number; attempt: number; until: number } // the show ended; looked for until `until`
  | { kind: "stopped" }; // refused by the show, or an ended show not found again

// What the link needs of a WebSocket.
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((e: Event) => void) | null;
  onmessage: ((e: MessageEvent) => void) | null;
  onclose: ((e: CloseEvent) => void) | null;
  onerror: ((e: Event) => void) | null;
}

export interface LinkDeps {
  url: string;
  open(url: string): SocketLike;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  random(): number;
}

export interface LinkHandlers {
  opened(): void;
  message(text: string): void;
  lost(): void;
}

const OPEN = 1;
const BACKOFF_MS = [1000, 2000, 4000, 8000, 15000];
// A socket still connecting after this long is given up and tried again.
export const CONNECT_TIMEOUT_MS = 15000;
// A page hidden this long may have slept through a dead connection: it reconnects when shown.
export const SLEEP_MS = 30000;
// How long, and how often, an ended show is looked for again.
export const SEEK_FOR_MS = 60 * 60_000;
const SEEK_BACKOFF_MS = [1000, 2000, 4000, 8000, 15000, 30000];

const jittered = (steps: number[], attempt: number, random: number) =>
  Math.round(steps[Math.min(attempt, steps.length - 1)] * (0.8 + 0.4 * random));

export const retryDelay = (attempt: number, random: number): number => jittered(BACKOFF_MS, attempt, random);
export const seekDelay = (attempt: number, random: number): number => jittered(SEEK_BACKOFF_MS, attempt, random);

export function createLink(deps: LinkDeps, handlers: LinkHandlers) {
  const status = signal<LinkStatus>({ kind: "idle" });
  let socket: SocketLike | null = null;
  let attempt = 0;
  let timer: unknown = null;
  let hiddenSince: number | null = null;
  // While set, the show had ended: tries follow the slower pace until then, and stop after it.
  let seekUntil: number | null = null;

  const clearTimer = () => {
    if (timer !== null) deps.clearTimeout(timer);
    timer = null;
  };

  function drop(): void {
    const s = socket;
    socket = null;
    if (!s) return;
    s.onopen = s.onmessage = s.onclose = s.onerror = null;
    try {
      s.close();
    } catch {
      // already closed
    }
  }

  function connect(): void {
    clearTimer();
    drop();
    status.value = { kind: "connecting", attempt };
    let s: SocketLike;
    try {
      s = deps.open(deps.url);
    } catch {
      return lost();
    }
    socket = s;
    timer = deps.setTimeout(() => {
      if (socket === s && s.readyState !== OPEN) lost();
    }, CONNECT_TIMEOUT_MS);
    s.onopen = () => {
      if (socket !== s) return;
      clearTimer();
      attempt = 0;
      seekUntil = null;
      status.value = { kind: "open" };
      handlers.opened();
    };
    s.onmessage = (e) => {
      if (socket === s && typeof e.data === "string") handlers.message(e.data);
    };
    s.onclose = () => {
      if (socket === s) lost();
    };
    s.onerror = () => {
      if (socket === s) lost();
    };
  }

  function lost(): void {
    const kind = status.value.kind;
    drop();
    clearTimer();
    if (kind === "stopped" || kind === "idle") return;
    handlers.lost();
    if (seekUntil !== null) return seekLater(seekUntil);
    const delay = retryDelay(attempt, deps.random());
    attempt += 1;
    status.value = { kind: "waiting", retryAt: deps.now() + delay, attempt };
    timer = deps.setTimeout(connect, delay);
  }

  function seekLater(until: number): void {
    const now = deps.now();
    if (now >= until) {
      seekUntil = null;
      status.value = { kind: "stopped" };
      return;
    }
    const delay = seekDelay(attempt, deps.random());
    attempt += 1;
    status.value = { kind: "seeking", retryAt: now + delay, attempt, until };
    timer = deps.setTimeout(connect, delay);
  }

  return {
    status,
    // Opens the socket (again) unless it is open or on its way.
    start(): void {
      const kind = status.value.kind;
      if (kind === "open" || kind === "connecting") return;
      attempt = 0;
      seekUntil = null;
      connect();
    },
    // No more tries: the show refused this phone.
    stop(): void {
      seekUntil = null;
      clearTimer();
      drop();
      status.value = { kind: "stopped" };
    },
    // The show ended: it is looked for again at its address for a while, from a pause from now
    // or, when the singer asks, at once.
    seek(now = false): void {
      clearTimer();
      drop();
      attempt = 0;
      seekUntil = deps.now() + SEEK_FOR_MS;
      if (now) connect();
      else seekLater(seekUntil);
    },
    // Back to before the first start (the singer is to join under another name).
    reset(): void {
      seekUntil = null;
      clearTimer();
      drop();
      status.value = { kind: "idle" };
    },
    retryNow(): void {
      const kind = status.value.kind;
      if (kind === "waiting" || kind === "offline" || kind === "seeking") connect();
    },
    send(text: string): boolean {
      if (!socket || socket.readyState !== OPEN) return false;
      try {
        socket.send(text);
        return true;
      } catch {
        return false;
      }
    },
    // The browser's network and page events.
    networkLost(): void {
      const kind = status.value.kind;
      if (kind === "stopped" || kind === "idle" || kind === "offline") return;
      clearTimer();
      drop();
      status.value = { kind: "offline" };
      handlers.lost();
    },
    // A network that comes back may be another one: the old socket is not trusted.
    networkBack(): void {
      const kind = status.value.kind;
      if (kind === "stopped" || kind === "idle") return;
      attempt = 0;
      connect();
    },
    pageHidden(): void {
      hiddenSince = deps.now();
    },
    pageShown(): void {
      const slept = hiddenSince !== null && deps.now() - hiddenSince >= SLEEP_MS;
      hiddenSince = null;
      const kind = status.value.kind;
      if (kind === "waiting" || kind === "offline" || kind === "seeking" || (slept && kind === "open")) {
        attempt = 0;
        connect();
      }
    },
  };
}

export type Link = ReturnType<typeof createLink>;
