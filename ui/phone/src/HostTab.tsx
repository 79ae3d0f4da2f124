// Talking to the host: messages and their replies, a tip note beside the host's tip links, and
// this phone's own settings (the stage name, a name claim, the theme).
import { useState } from "preact/hooks";
import type { Phone } from "./store";
import type { Theme, ThemeChoice } from "./theme";

// A tip link is followed only when it is a web address.
export const safeLink = (url: string): string | null => (/^https?:\/\//i.test(url.trim()) ? url.trim() : null);

export function HostTab({ phone, theme, online }: { phone: Phone; theme: Theme; online: boolean }) {
  return (
    <section class="tab" aria-label="Host">
      <Messages phone={phone} online={online} />
      <Tips phone={phone} online={online} />
      <Me phone={phone} theme={theme} online={online} />
    </section>
  );
}

function Messages({ phone, online }: { phone: Phone; online: boolean }) {
  const [text, setText] = useState("");
  const [replyTo, setReplyTo] = useState<string | null>(null);
  const lines = phone.chat.value;
  const kj = phone.rotation.value?.kj_name.trim() || "the host";
  const send = (e: Event) => {
    e.preventDefault();
    const ok = replyTo ? phone.reply(replyTo, text) : phone.message(text);
    if (ok) {
      setText("");
      setReplyTo(null);
    }
  };
  return (
    <div class="card">
      <h2 class="section">Messages with {kj}</h2>
      {lines.length === 0 ? <p class="muted">No messages yet.</p> : null}
      <ul class="chat" aria-label="Messages">
        {lines.map((l) => (
          <li key={l.id} class={l.from === "host" ? "msg from-host" : "msg from-me"}>
            {l.kind === "tip" ? <span class="badge">Tip note: ${l.amount}</span> : null}
            {l.text ? <p>{l.text}</p> : null}
            {l.from === "host" && l.allowReply ? (
              <button type="button" class="link-button" onClick={() => setReplyTo(l.id)}>
                Reply
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      <form class="composer" onSubmit={send}>
        <label class="field">
          <span>{replyTo ? "Your reply" : "Message to the host"}</span>
          <textarea rows={2} value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
        </label>
        <div class="row-buttons">
          {replyTo ? (
            <button type="button" onClick={() => setReplyTo(null)}>
              Not a reply
            </button>
          ) : null}
          <button type="submit" class="primary" disabled={!online || !text.trim()}>
            {replyTo ? "Send reply" : "Send"}
          </button>
        </div>
      </form>
    </div>
  );
}

function Tips({ phone, online }: { phone: Phone; online: boolean }) {
  const [amount, setAmount] = useState("");
  const [note, setNote] = useState("");
  const r = phone.rotation.value;
  const links = (r?.tip_methods ?? []).map((t) => ({ label: t.label, url: safeLink(t.url) })).filter((t) => t.url);
  const send = (e: Event) => {
    e.preventDefault();
    if (phone.tipNote(amount, note)) {
      setAmount("");
      setNote("");
    }
  };
  return (
    <div class="card">
      <h2 class="section">Tip the host</h2>
      {r?.kj_tip_message ? <p>{r.kj_tip_message}</p> : null}
      {links.length > 0 ? (
        <ul class="tip-links">
          {links.map((t) => (
            <li key={t.url}>
              <a class="button" href={t.url!} target="_blank" rel="noopener noreferrer">
                {t.label || "Tip link"}
              </a>
            </li>
          ))}
        </ul>
      ) : null}
      <form class="composer" onSubmit={send}>
        <p class="muted">Tipped? Let the host know.</p>
        <label class="field">
          <span>Amount ($)</span>
          <input
            type="text"
            inputMode="decimal"
            value={amount}
            onInput={(e) => setAmount((e.target as HTMLInputElement).value)}
          />
        </label>
        <label class="field">
          <span>Note (optional)</span>
          <input type="text" value={note} onInput={(e) => setNote((e.target as HTMLInputElement).value)} />
        </label>
        <button type="submit" class="primary" disabled={!online || !amount.trim()}>
          Send tip note
        </button>
      </form>
    </div>
  );
}

function Me({ phone, theme, online }: { phone: Phone; theme: Theme; online: boolean }) {
  const [newName, setNewName] = useState("");
  const [target, setTarget] = useState("");
  const error = phone.renameError.value;
  const choices: [ThemeChoice, string][] = [
    ["auto", "Auto"],
    ["light", "Light"],
    ["dark", "Dark"],
  ];
  return (
    <div class="card">
      <h2 class="section">You</h2>
      <form
        class="composer"
        onSubmit={(e) => {
          e.preventDefault();
          if (phone.rename(newName)) setNewName("");
        }}
      >
        <label class="field">
          <span>New stage name</span>
          <input type="text" value={newName} onInput={(e) => setNewName((e.target as HTMLInputElement).value)} />
        </label>
        {error ? (
          <p class="error" role="alert">
            {error}
          </p>
        ) : null}
        <button type="submit" disabled={!online || !newName.trim()}>
          Change my name
        </button>
      </form>
      {phone.accountId.value ? (
        <form
          class="composer"
          onSubmit={(e) => {
            e.preventDefault();
            if (phone.claim(target)) setTarget("");
          }}
        >
          <label class="field">
            <span>Claim a name the host already has for you</span>
            <input type="text" value={target} onInput={(e) => setTarget((e.target as HTMLInputElement).value)} />
          </label>
          <button type="submit" disabled={!online || !target.trim()}>
            Claim name
          </button>
        </form>
      ) : null}
      <fieldset class="choice inline">
        <legend>Theme</legend>
        {choices.map(([value, label]) => (
          <label key={value}>
            <input
              type="radio"
              name="theme"
              checked={theme.choice.value === value}
              onChange={() => theme.choose(value)}
            />
            {label}
          </label>
        ))}
      </fieldset>
      <button type="button" class="link-button" onClick={() => phone.leave()}>
        Join under another name
      </button>
    </div>
  );
}
