// The DJ inbox: singers' chat messages, replies, tips and song-buy requests, one conversation per
// singer, with the host's replies. Kept in the window's session storage per DJ profile, so a
// reload keeps it and the application's next start begins empty.
import { computed, signal } from "@preact/signals";

export const INBOX_KEY_PREFIX = "orvella-dj-inbox:";
export const REPLY_MAX = 2000;
export const EMOJIS = ["😀", "❤️", "🎤", "👏", "👍", "🎶", "😂", "🙏", "👩🏽‍🎤"] as const;

export interface DjMessage {
  message_id: string;
  sender_id: string;
  scope_id: string;
  singer_name: string;
  text: string;
  kind: string;
  artist: string | null;
  title: string | null;
  tip_amount: string | number | null;
  received_at: string;
  direction: "received" | "sent";
  read: boolean;
}

export interface InboxState {
  messages: DjMessage[];
  selected: string | null;
  drafts: Record<string, string>;
  opened: string[];
}

export interface Conversation {
  key: string;
  name: string;
  unread: number;
  messages: DjMessage[];
}

export interface InboxStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const empty = (): InboxState => ({ messages: [], selected: null, drafts: {}, opened: [] });

export const conversationKey = (m: Pick<DjMessage, "scope_id" | "sender_id">) =>
  JSON.stringify([m.scope_id, m.sender_id]);

export function storageKey(profile: string): string {
  return `${INBOX_KEY_PREFIX}local::${profile.trim().toLowerCase() || "default"}`;
}

export function parseState(text: string | null): InboxState {
  try {
    const v = JSON.parse(text ?? "null") as Partial<InboxState> | null;
    if (
      !v ||
      !Array.isArray(v.messages) ||
      !Array.isArray(v.opened) ||
      !v.drafts ||
      typeof v.drafts !== "object" ||
      Array.isArray(v.drafts)
    ) {
      return empty();
    }
    const selected = typeof v.selected === "string" || v.selected === null ? v.selected : null;
    return {
      messages: v.messages as DjMessage[],
      selected,
      drafts: v.drafts as Record<string, string>,
      opened: v.opened as string[],
    };
  } catch {
    return empty();
  }
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

// A "singer-message-received" payload as an inbox message.
export function messageFromPayload(payload: unknown, now: Date, uuid: () => string): DjMessage {
  const p = (payload ?? {}) as Record<string, unknown>;
  const name = text(p.singer_name)?.trim() || text(p.sender_name)?.trim() || "Unknown singer";
  const sender = text(p.sender_id) || text(p.account_id) || name;
  const tip = p.tip_amount;
  return {
    message_id: text(p.message_id) || uuid(),
    sender_id: String(sender),
    scope_id: text(p.scope_id) || "live-show",
    singer_name: name,
    text: text(p.text) ?? "",
    kind: text(p.kind) || "chat",
    artist: text(p.artist),
    title: text(p.title),
    tip_amount: typeof tip === "string" || typeof tip === "number" ? tip : null,
    received_at: now.toISOString(),
    direction: "received",
    read: false,
  };
}

export function arrivalNotice(m: Pick<DjMessage, "kind" | "singer_name" | "title" | "text">): string {
  const name = m.singer_name;
  if (m.kind === "tip") return `💖 Tip received from ${name}!`;
  if (m.kind === "buy_song") return `🎵 Song Buy Request from ${name}: "${m.title ?? ""}"`;
  if (m.kind === "reply") return `↩ ${name} replied: "${m.text}"`;
  return `💬 Message from ${name}: "${m.text}"`;
}

// Conversations in the order of their first message; the name is the latest message's.
export function conversations(messages: DjMessage[]): Conversation[] {
  const byKey = new Map<string, Conversation>();
  for (const m of messages) {
    const key = conversationKey(m);
    let c = byKey.get(key);
    if (!c) byKey.set(key, (c = { key, name: m.singer_name, unread: 0, messages: [] }));
    c.messages.push(m);
    if (m.direction === "received") c.name = m.singer_name;
    if (m.direction === "received" && !m.read) c.unread++;
  }
  return Array.from(byKey.values());
}

// Inserts at the caret (replacing the selection) unless the draft would grow past the limit;
// answers the new text and caret, or null when nothing fits.
export function insertAt(
  draft: string,
  start: number,
  end: number,
  insert: string,
): { text: string; caret: number } | null {
  const a = Math.max(0, Math.min(start, draft.length));
  const b = Math.max(a, Math.min(end, draft.length));
  const next = draft.slice(0, a) + insert + draft.slice(b);
  if (next.length > REPLY_MAX) return null;
  return { text: next, caret: a + insert.length };
}

export interface DjInboxDeps {
  storage: () => InboxStorage | null;
  // The active DJ profile's name ("" when none).
  profile: () => string;
  now: () => Date;
  uuid: () => string;
  send: (singerName: string, text: string) => Promise<unknown>;
}

export function createDjInbox(d: DjInboxDeps) {
  let scope = storageKey(d.profile());
  const read = (key: string) => {
    try {
      return parseState(d.storage()?.getItem(key) ?? null);
    } catch {
      return empty();
    }
  };
  const state = signal<InboxState>(read(scope));
  const open = signal(false);
  const sending = signal(false);
  const sendError = signal<string | null>(null);

  const save = () => {
    try {
      d.storage()?.setItem(scope, JSON.stringify(state.value));
    } catch (e) {
      console.error("Could not save the DJ inbox:", e);
    }
  };
  const update = (next: InboxState) => {
    state.value = next;
    save();
  };
  const markRead = (s: InboxState, key: string | null): InboxState => {
    if (key === null || !s.messages.some((m) => !m.read && conversationKey(m) === key)) return s;
    return {
      ...s,
      messages: s.messages.map((m) => (conversationKey(m) === key && !m.read ? { ...m, read: true } : m)),
    };
  };

  const list = computed(() => conversations(state.value.messages));
  const unread = computed(() => state.value.messages.filter((m) => m.direction === "received" && !m.read).length);

  return {
    state,
    open,
    sending,
    sendError,
    conversations: list,
    unread,
    selected: computed(() => list.value.find((c) => c.key === state.value.selected) ?? null),
    // Adds an arrival unless the same scope and id is there; answers the message as built.
    receive(payload: unknown): DjMessage {
      const m = messageFromPayload(payload, d.now(), d.uuid);
      const s = state.value;
      if (!s.messages.some((x) => x.scope_id === m.scope_id && x.message_id === m.message_id)) {
        let next: InboxState = { ...s, messages: [...s.messages, m] };
        // Messages into the open conversation are read at once.
        if (open.value) next = markRead(next, s.selected);
        update(next);
      }
      return m;
    },
    // The active profile changed: the current inbox is saved and the new one's loaded.
    switchProfile(): void {
      const next = storageKey(d.profile());
      if (next === scope) return;
      save();
      scope = next;
      state.value = read(scope);
      sendError.value = null;
    },
    scopeKey: () => scope,
    show(): void {
      open.value = true;
      state.value = markRead(state.value, state.value.selected);
      save();
    },
    close(): void {
      open.value = false;
      save();
    },
    select(key: string): void {
      sendError.value = null;
      update(markRead({ ...state.value, selected: key }, key));
    },
    setDraft(key: string, value: string): void {
      update({ ...state.value, drafts: { ...state.value.drafts, [key]: value.slice(0, REPLY_MAX) } });
    },
    clearHistory(): void {
      update({ ...state.value, messages: [] });
    },
    async reply(): Promise<void> {
      const c = list.value.find((x) => x.key === state.value.selected);
      if (!c || sending.value) return;
      const draft = (state.value.drafts[c.key] ?? "").trim();
      if (!draft) return;
      const first = c.messages[0];
      sending.value = true;
      sendError.value = null;
      try {
        await d.send(c.name, draft);
        const sent: DjMessage = {
          message_id: d.uuid(),
          sender_id: first.sender_id,
          scope_id: first.scope_id,
          singer_name: c.name,
          text: draft,
          kind: "chat",
          artist: null,
          title: null,
          tip_amount: null,
          received_at: d.now().toISOString(),
          direction: "sent",
          read: true,
        };
        const drafts = { ...state.value.drafts };
        delete drafts[c.key];
        update({ ...state.value, messages: [...state.value.messages, sent], drafts });
      } catch (e) {
        sendError.value = `Could not send reply to ${c.name}: ${typeof e === "string" ? e : e instanceof Error ? e.message : String(e)}`;
      } finally {
        sending.value = false;
      }
    },
  };
}

export type DjInbox = ReturnType<typeof createDjInbox>;
