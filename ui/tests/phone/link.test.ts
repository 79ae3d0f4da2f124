// The phone's socket: it reconnects by itself with a growing pause, at once when the network
// comes back or the page wakes from a sleep, never after the show refused it, and looks for a
// show that ended for an hour; and the device id it joins with is made once and kept.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadIdentity, newDeviceId } from "../../phone/src/identity";
import {
  CONNECT_TIMEOUT_MS,
  SEEK_FOR_MS,
  SLEEP_MS,
  type SocketLike,
  createLink,
  retryDelay,
  seekDelay,
} from "../../phone/src/link";
import { memoryStore } from "./rig";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  accept() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  drop() {
    this.readyState = 3;
    this.onclose?.(new CloseEvent("close"));
  }
}

function rig() {
  const sockets: FakeSocket[] = [];
  const events: string[] = [];
  const link = createLink(
    {
      url: "ws://venue/singer",
      open: () => {
        const s = new FakeSocket();
        sockets.push(s);
        return s;
      },
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
      random: () => 0.5,
    },
    {
      opened: () => events.push("opened"),
      message: (t) => events.push(`message ${t}`),
      lost: () => events.push("lost"),
    },
  );
  return { link, sockets, events, last: () => sockets[sockets.length - 1] };
}

describe("the phone's socket", () => {
  it("reconnects after a drop with a growing pause, starting over once it is back", () => {
    const { link, sockets, events, last } = rig();
    link.start();
    last().accept();
    expect([link.status.value.kind, link.send("hi"), last().sent]).toEqual(["open", true, ["hi"]]);
    last().onmessage?.(new MessageEvent("message", { data: "{}" }));

    last().drop();
    expect(link.status.value.kind).toBe("waiting");
    expect(link.send("lost")).toBe(false);
    vi.advanceTimersByTime(retryDelay(0, 0.5) - 1);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    last().drop();
    vi.advanceTimersByTime(retryDelay(1, 0.5));
    expect(sockets).toHaveLength(3);
    expect(retryDelay(1, 0.5)).toBeGreaterThan(retryDelay(0, 0.5));
    expect(retryDelay(40, 1)).toBe(18000);
    last().accept();
    expect(events).toEqual(["opened", "message {}", "lost", "lost", "opened"]);
  });

  it("gives up a socket that never opens and tries again", () => {
    const { link, sockets } = rig();
    link.start();
    vi.advanceTimersByTime(CONNECT_TIMEOUT_MS);
    expect([sockets[0].closed, link.status.value.kind]).toEqual([true, "waiting"]);
  });

  it("tries at once when the network is back, and again on a page woken from a long sleep", () => {
    const { link, sockets, events, last } = rig();
    link.start();
    last().accept();
    link.networkLost();
    expect([link.status.value.kind, events.at(-1)]).toEqual(["offline", "lost"]);
    link.networkBack();
    expect(sockets).toHaveLength(2);
    last().accept();

    link.pageHidden();
    vi.advanceTimersByTime(SLEEP_MS - 1000);
    link.pageShown();
    expect(sockets).toHaveLength(2);
    link.pageHidden();
    vi.advanceTimersByTime(SLEEP_MS);
    link.pageShown();
    // The socket that slept is not trusted: a fresh one joins again.
    expect([sockets.length, sockets[1].closed]).toEqual([3, true]);
  });

  it("stays down once stopped, whatever the page or the network does", () => {
    const { link, sockets, last } = rig();
    link.start();
    last().accept();
    link.stop();
    link.networkBack();
    link.pageShown();
    link.retryNow();
    vi.advanceTimersByTime(60_000);
    expect([sockets.length, link.status.value.kind]).toEqual([1, "stopped"]);
    link.start();
    expect(sockets).toHaveLength(2);
  });
});

describe("the phone's socket after the show ended", () => {
  it("looks for the show again with a growing pause, and reconnects as usual once it answers", () => {
    const { link, sockets, events, last } = rig();
    link.start();
    last().accept();
    link.seek();
    expect([sockets[0].closed, link.status.value.kind]).toEqual([true, "seeking"]);
    const pauses: number[] = [];
    let at = Date.now();
    for (let i = 0; i < 8; i++) {
      const before = sockets.length;
      while (sockets.length === before) vi.advanceTimersByTime(100);
      pauses.push(Date.now() - at);
      at = Date.now();
      last().drop();
    }
    expect(pauses).toEqual([0, 1, 2, 3, 4, 5, 5, 5].map((i) => Math.ceil(seekDelay(i, 0.5) / 100) * 100));
    expect(pauses[7]).toBeGreaterThan(pauses[0]);
    // Half an hour on, it still tries; the page woken or the singer's tap tries at once.
    vi.advanceTimersByTime(30 * 60_000);
    expect(link.status.value.kind).toBe("seeking");
    const tried = sockets.length;
    link.retryNow();
    expect(sockets.length).toBe(tried + 1);
    last().accept();
    expect([link.status.value.kind, events.at(-1)]).toEqual(["open", "opened"]);
    last().drop();
    expect(link.status.value).toMatchObject({ kind: "waiting", attempt: 1 });
  });

  it("stops looking after its hour, and starts again at once when asked", () => {
    const { link, sockets, last } = rig();
    link.start();
    last().accept();
    link.seek();
    for (let waited = 0; waited <= SEEK_FOR_MS + 60_000; waited += 1000) {
      vi.advanceTimersByTime(1000);
      if (last().readyState === 0) last().drop();
    }
    expect(link.status.value.kind).toBe("stopped");
    const tries = sockets.length;
    vi.advanceTimersByTime(10 * 60_000);
    expect(sockets.length).toBe(tries);
    link.seek(true);
    expect([sockets.length, link.status.value.kind]).toEqual([tries + 1, "connecting"]);
    last().drop();
    expect(link.status.value.kind).toBe("seeking");
  });
});

describe("the phone's identity", () => {
  it("makes a device id once, keeps it, and takes an account from the address", () => {
    const store = memoryStore();
    const first = loadIdentity(store, null);
    expect(first.deviceId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(loadIdentity(store, " acct-9 ")).toEqual({ name: "", deviceId: first.deviceId, accountId: "acct-9" });
    expect(loadIdentity(store, null).accountId).toBe("acct-9");
    expect(newDeviceId((b) => b.fill(0xff))).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
  });
});
