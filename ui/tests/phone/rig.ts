// A phone store over a fake link and a memory storage, with fake timers from vitest: what it
// sends is kept as parsed messages, and the server's messages are handed in as objects.
import type { KeyValueStore } from "../../phone/src/identity";
import type { Song } from "../../phone/src/protocol";
import { type Phone, createPhone } from "../../phone/src/store";

export const DEVICE = "0f6c2a9e-6d0e-4d8b-9a51-3c1f7e2b4d10";

export function memoryStore(init: Record<string, string> = {}): KeyValueStore & { data: Map<string, string> } {
  const data = new Map(Object.entries(init));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

export interface Rig {
  phone: Phone;
  sent: Record<string, unknown>[];
  link: { open: boolean; starts: number; stops: number; resets: number; seeks: boolean[] };
  storage: ReturnType<typeof memoryStore>;
  buzzes: number[][];
  // The server's message to the phone.
  server(message: Record<string, unknown>): void;
  // The last message sent of that type.
  lastSent(type: string): Record<string, unknown> | undefined;
}

// `storage` stands for what the browser kept from an earlier page of this phone (a reload).
export function phoneRig(
  options: { name?: string; accountId?: string | null; storage?: ReturnType<typeof memoryStore> } = {},
): Rig {
  const link = { open: false, starts: 0, stops: 0, resets: 0, seeks: [] as boolean[] };
  const sent: Record<string, unknown>[] = [];
  const storage = options.storage ?? memoryStore();
  const buzzes: number[][] = [];
  const phone = createPhone({
    link: {
      start: () => void link.starts++,
      stop: () => void link.stops++,
      seek: (now = false) => void link.seeks.push(now),
      reset: () => void link.resets++,
      send: (text) => {
        if (!link.open) return false;
        sent.push(JSON.parse(text) as Record<string, unknown>);
        return true;
      },
    },
    storage,
    identity: { name: options.name ?? "", deviceId: DEVICE, accountId: options.accountId ?? null },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    buzz: (p) => void buzzes.push(p),
  });
  return {
    phone,
    sent,
    link,
    storage,
    buzzes,
    server: (m) => phone.receive(JSON.stringify(m)),
    lastSent: (type) => [...sent].reverse().find((m) => m.type === type),
  };
}

// A phone that joined the show as `name` over an open link.
export function joinedRig(
  name = "Dee",
  accountId: string | null = null,
  storage?: ReturnType<typeof memoryStore>,
): Rig {
  const rig = phoneRig({ accountId, storage });
  rig.phone.join(name);
  rig.link.open = true;
  rig.phone.opened();
  rig.server({
    type: "show_connected",
    show_name: "Local Show",
    accepting_requests: true,
    venue_lat: null,
    venue_lng: null,
    show_code: null,
  });
  return rig;
}

export const song = (id: number, title: string, artist: string, is_taken = false): Song => ({
  id,
  title,
  artist,
  is_taken,
});

export function rotation(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    type: "rotation_update",
    line: [],
    pause_queue: [],
    is_playing: false,
    singer_queues: [],
    show_applause: false,
    hidden_avatar_accounts: [],
    on_deck_message: "",
    tip_methods: [],
    kj_name: "",
    max_singers: 4,
    kj_tip_message: "",
    theme: "",
    ...over,
  };
}

export const slot = (names: string[], extra: Record<string, unknown> = {}) => ({
  names,
  is_group: names.length > 1,
  paused: false,
  band_name: null,
  night_applause: names.map(() => 0),
  account_ids: names.map(() => null),
  wait_secs: null,
  ...extra,
});

export const queueRow = (singer: string, id: string, title: string, artist: string, status = "Queued") => ({
  singer_name: singer,
  request_id: id,
  status,
  is_group: false,
  group_ready: null,
  group_waiting_on: [],
  song_title: title,
  song_artist: artist,
});
