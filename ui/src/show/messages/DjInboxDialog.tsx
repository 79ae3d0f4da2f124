// The DJ inbox dialog: conversations on the left, the open one with its reply form on the right.
// Singers' names and texts are rendered as text.
import { useRef, useState } from "preact/hooks";
import { Modal } from "../common/Modal";
import { type DjInbox, type DjMessage, EMOJIS, REPLY_MAX, insertAt } from "./djInbox";

const hhmm = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime())
    ? ""
    : `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

function Message({ m }: { m: DjMessage }) {
  const sent = m.direction === "sent";
  return (
    <li class={`dj-message${sent ? " outgoing" : ""}`}>
      <div class="dj-message-head">
        <strong>{sent ? "You" : m.singer_name}</strong>
        <time>{hhmm(m.received_at)}</time>
      </div>
      {m.kind === "buy_song" ? (
        <div class="dj-message-meta">{`Song buy request: ${m.title || "—"} — ${m.artist || "—"}`}</div>
      ) : null}
      {m.tip_amount !== null && m.tip_amount !== "" ? (
        <div class="dj-message-meta">{`Tip: $${m.tip_amount}`}</div>
      ) : null}
      {m.text ? <p>{m.text}</p> : null}
    </li>
  );
}

export function DjInboxDialog({ inbox }: { inbox: DjInbox }) {
  const [picker, setPicker] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  if (!inbox.open.value) return null;
  const state = inbox.state.value;
  const list = inbox.conversations.value;
  const current = inbox.selected.value;
  const draft = current ? (state.drafts[current.key] ?? "") : "";
  const insert = (emoji: string) => {
    if (!current) return;
    const el = field.current;
    const at = insertAt(draft, el?.selectionStart ?? draft.length, el?.selectionEnd ?? draft.length, emoji);
    setPicker(false);
    if (!at) return;
    inbox.setDraft(current.key, at.text);
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.setSelectionRange(at.caret, at.caret);
    });
  };
  return (
    <Modal label="DJ Inbox" onClose={() => inbox.close()} wide>
      <div class="dj-inbox">
        <header class="modal-head dj-inbox-head">
          <div>
            <h2>DJ Inbox</h2>
            <p class="muted">One conversation per singer · replies stay in this thread</p>
          </div>
          <div class="card-actions">
            <button type="button" disabled={state.messages.length === 0} onClick={() => inbox.clearHistory()}>
              Clear history
            </button>
            <button type="button" aria-label="Close inbox" onClick={() => inbox.close()}>
              ✕
            </button>
          </div>
        </header>
        <div class="dj-inbox-body">
          <section class="dj-conversations" aria-label="Singer conversations">
            <h3>Singer conversations</h3>
            {list.length === 0 ? (
              <p class="muted">No conversations yet.</p>
            ) : (
              list.map((c) => {
                const last = c.messages[c.messages.length - 1];
                return (
                  <button
                    key={c.key}
                    type="button"
                    class={`dj-conversation${current?.key === c.key ? " active" : ""}`}
                    aria-pressed={current?.key === c.key}
                    onClick={() => inbox.select(c.key)}
                  >
                    <span class="dj-conversation-name">
                      {c.name}
                      {c.unread > 0 ? (
                        <span class="count-badge" aria-label={`${c.unread} unread`}>
                          {c.unread}
                        </span>
                      ) : null}
                    </span>
                    <span class="dj-conversation-last">{last?.text ?? ""}</span>
                  </button>
                );
              })
            )}
          </section>
          <section class="dj-thread" aria-label="Selected conversation">
            {!current ? (
              <p class="muted">Select a singer on the left to read and reply.</p>
            ) : (
              <>
                <h3>{current.name}</h3>
                <ul class="dj-messages" aria-label={`Messages with ${current.name}`}>
                  {current.messages.map((m) => (
                    <Message key={`${m.scope_id}:${m.message_id}`} m={m} />
                  ))}
                </ul>
                <form
                  class="dj-reply"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void inbox.reply();
                  }}
                >
                  <textarea
                    ref={field}
                    rows={3}
                    maxLength={REPLY_MAX}
                    aria-label={`Reply to ${current.name}`}
                    value={draft}
                    onInput={(e) => inbox.setDraft(current.key, (e.currentTarget as HTMLTextAreaElement).value)}
                  />
                  <div class="dj-reply-tools">
                    <button
                      type="button"
                      aria-label="Choose emoji"
                      aria-expanded={picker}
                      onClick={() => setPicker(!picker)}
                    >
                      😀
                    </button>
                    {picker ? (
                      <span class="dj-emoji-row">
                        {EMOJIS.map((e) => (
                          <button key={e} type="button" aria-label={`Insert ${e}`} onClick={() => insert(e)}>
                            {e}
                          </button>
                        ))}
                      </span>
                    ) : null}
                    <button type="submit" class="primary" disabled={inbox.sending.value || draft.trim() === ""}>
                      {inbox.sending.value ? "Sending…" : "Send reply"}
                    </button>
                  </div>
                  {inbox.sendError.value ? (
                    <p role="alert" class="notice error">
                      {inbox.sendError.value}
                    </p>
                  ) : null}
                </form>
              </>
            )}
          </section>
        </div>
      </div>
    </Modal>
  );
}
