// What the phone keeps in the browser's local storage besides who it is: the thread with the
// host and the applause spent on the song on stage, so that a reload shows them as they were.
// None of it is a secret; what is read back is checked field by field and is only ever shown as
// text.
import type { KeyValueStore } from "./identity";
import { nameKey } from "./names";

export function readKey(store: KeyValueStore, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(store: KeyValueStore, key: string, value: string | null): void {
  try {
    if (value === null) store.removeItem(key);
    else store.setItem(key, value);
  } catch {
    // A browser that keeps nothing (private mode, storage full) still works; it just forgets.
  }
}

function readJson(store: KeyValueStore, key: string): unknown {
  const text = readKey(store, key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export interface ChatLine {
  id: string;
  from: "host" | "me";
  kind: "chat" | "tip" | "reply";
  text: string;
  amount: string | null;
  allowReply: boolean;
}

const CHAT_KEY = "orvella-phone-chat";
// The newest lines kept; an evening's thread is far shorter.
export const CHAT_KEPT = 200;

function chatLine(v: unknown): ChatLine | null {
  if (!isObj(v) || typeof v.id !== "string" || typeof v.text !== "string") return null;
  if (v.from !== "host" && v.from !== "me") return null;
  if (v.kind !== "chat" && v.kind !== "tip" && v.kind !== "reply") return null;
  const amount = typeof v.amount === "string" ? v.amount : null;
  return { id: v.id, from: v.from, kind: v.kind, text: v.text, amount, allowReply: v.allowReply === true };
}

export interface KeptChat {
  lines: ChatLine[];
  unread: number;
}

// The thread kept for this stage name; an empty one when the phone kept another singer's.
export function loadChat(store: KeyValueStore, name: string): KeptChat {
  const v = readJson(store, CHAT_KEY);
  if (!isObj(v) || typeof v.name !== "string" || !Array.isArray(v.lines)) return { lines: [], unread: 0 };
  if (!nameKey(name) || nameKey(v.name) !== nameKey(name)) return { lines: [], unread: 0 };
  const lines = v.lines.map(chatLine).filter((l): l is ChatLine => l !== null);
  const unread = typeof v.unread === "number" && Number.isInteger(v.unread) && v.unread > 0 ? v.unread : 0;
  return { lines, unread: Math.min(unread, lines.length) };
}

export function saveChat(store: KeyValueStore, name: string, chat: KeptChat): void {
  if (chat.lines.length === 0) return writeKey(store, CHAT_KEY, null);
  const lines = chat.lines.slice(-CHAT_KEPT);
  writeKey(store, CHAT_KEY, JSON.stringify({ name, lines, unread: Math.min(chat.unread, lines.length) }));
}

const APPLAUSE_KEY = "orvella-phone-applause";

// The taps this phone sent for one turn, named by the request id of the song on stage.
export interface KeptApplause {
  turn: string;
  taps: number;
}

export function loadApplause(store: KeyValueStore): KeptApplause | null {
  const v = readJson(store, APPLAUSE_KEY);
  if (!isObj(v) || typeof v.turn !== "string" || !v.turn) return null;
  if (typeof v.taps !== "number" || !Number.isInteger(v.taps) || v.taps <= 0) return null;
  return { turn: v.turn, taps: v.taps };
}

export function saveApplause(store: KeyValueStore, kept: KeptApplause | null): void {
  writeKey(store, APPLAUSE_KEY, kept ? JSON.stringify(kept) : null);
}
