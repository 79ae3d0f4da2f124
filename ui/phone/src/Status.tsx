// The connection's state, always in the header, and the notices that come and go under it.
import type { Link, LinkStatus } from "./link";
import type { Stage } from "./session";
import type { Phone } from "./store";

export function statusText(s: LinkStatus, stage: Stage): { text: string; tone: "ok" | "busy" | "down" | "idle" } {
  switch (s.kind) {
    case "open":
      return stage === "joined" ? { text: "Connected", tone: "ok" } : { text: "Joining…", tone: "busy" };
    case "connecting":
      return { text: s.attempt > 0 ? "Reconnecting…" : "Connecting…", tone: "busy" };
    case "waiting":
      return { text: "Reconnecting…", tone: "down" };
    case "offline":
      return { text: "No network", tone: "down" };
    case "seeking":
      return { text: "Show ended", tone: "down" };
    case "stopped":
      return { text: "Not connected", tone: "down" };
    case "idle":
      return { text: "Not joined yet", tone: "idle" };
  }
}

export function StatusPill({ link, phone }: { link: Link; phone: Phone }) {
  const s = link.status.value;
  const { text, tone } = statusText(s, phone.stage.value);
  return (
    <div class="status" role="status" aria-live="polite">
      <span class={`pill pill-${tone}`} data-link={s.kind}>
        <span class="dot" aria-hidden="true" />
        {text}
      </span>
      {s.kind === "waiting" || s.kind === "offline" ? (
        <button type="button" class="link-button" onClick={() => link.retryNow()}>
          Retry now
        </button>
      ) : null}
    </div>
  );
}

export function Notices({ phone }: { phone: Phone }) {
  const list = phone.notices.value;
  if (list.length === 0) return null;
  return (
    <ul class="notices" aria-label="Notices">
      {list.map((n) => (
        <li key={n.id} class={`notice notice-${n.tone}`} role={n.tone === "bad" ? "alert" : "status"}>
          <span>{n.text}</span>
          <button type="button" class="icon-button" aria-label="Dismiss" onClick={() => phone.dismissNotice(n.id)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}
