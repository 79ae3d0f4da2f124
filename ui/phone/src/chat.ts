// The thread with the host: the host's messages (a buzz for each, counted until read) and the
// singer's messages, replies and tip notes, kept on the phone for the singer it is for; and the
// host's thanks for a tip.
import { signal } from "@preact/signals";
import { type ChatLine, loadChat, saveChat } from "./memory";
import type { PhoneMessage } from "./protocol";
import type { Shared } from "./shared";

export function createChat(shared: Shared) {
  const { send, name, mine, storage } = shared;
  const kept = loadChat(storage, name.value);
  const chat = signal<ChatLine[]>(kept.lines);
  const unread = signal(kept.unread);
  // The singer's own lines are numbered on from those kept.
  let seq = Math.max(0, ...chat.value.map((l) => Number(/^me-(\d+)$/.exec(l.id)?.[1] ?? 0)));

  const setChat = (lines: ChatLine[], unreadCount: number) => {
    chat.value = lines;
    unread.value = unreadCount;
    saveChat(storage, name.value, { lines, unread: unreadCount });
  };
  const ownLine = (line: Omit<ChatLine, "id" | "from">) =>
    setChat([...chat.value, { id: `me-${++seq}`, from: "me", ...line }], unread.value);
  const toHost = (text: string, kind: "chat" | "tip", tip: string | null): PhoneMessage => ({
    type: "send_message_to_host",
    singer_name: name.value,
    text,
    kind,
    artist: null,
    title: null,
    tip_amount: tip,
  });

  shared.follow({
    direct_message_from_host(m) {
      if (!mine(m.singer_name) || chat.value.some((l) => l.from === "host" && l.id === m.message_id)) return;
      const line: ChatLine = {
        id: m.message_id,
        from: "host",
        kind: "chat",
        text: m.text,
        amount: null,
        allowReply: m.allow_reply,
      };
      setChat([...chat.value, line], unread.value + 1);
      shared.buzz([100]);
    },
    tip_thank_you(m) {
      if (mine(m.singer_name)) shared.notify(`The host thanks you for your tip of ${m.amount}!`, "good");
    },
  });

  return {
    chat,
    unread,
    message(text: string): boolean {
      const t = text.trim();
      if (!t || !send(toHost(t, "chat", null))) return false;
      ownLine({ kind: "chat", text: t, amount: null, allowReply: false });
      return true;
    },
    // The amount in dollars, as the host's inbox shows it ("Tip: $5"): a "$" typed before it is
    // not sent twice.
    tipNote(amount: string, note: string): boolean {
      const a = amount.trim().replace(/^\$\s*/, "");
      if (!a || !send(toHost(note.trim(), "tip", a))) return false;
      ownLine({ kind: "tip", text: note.trim(), amount: a, allowReply: false });
      return true;
    },
    reply(messageId: string, text: string): boolean {
      const t = text.trim();
      if (!t || !send({ type: "reply_to_host_message", singer_name: name.value, reply_to_id: messageId, text: t }))
        return false;
      ownLine({ kind: "reply", text: t, amount: null, allowReply: false });
      return true;
    },
    readChat(): void {
      if (unread.value > 0) setChat(chat.value, 0);
    },
    // The thread kept for another singer who joins on this phone.
    threadOf(next: string): void {
      const thread = loadChat(storage, next);
      chat.value = thread.lines;
      unread.value = thread.unread;
    },
    // The thread, kept under the singer's new name.
    keepAs(newName: string): void {
      saveChat(storage, newName, { lines: chat.value, unread: unread.value });
    },
    forget: () => setChat([], 0),
  };
}
