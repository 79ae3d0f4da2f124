// The Inbox tab: the two switches, then departure alerts, account claims and the request cards.
// Every text a phone sent is rendered as text.
import { useState } from "preact/hooks";
import { useConsole } from "../../services/console/context";
import { sameName } from "../common/text";
import type { DepartureAlert, InboxEntry } from "./entry";
import { approveLabel, badgeText, versionOptionText } from "./entry";
import type { Inbox } from "./inbox";

const DRAG_TYPE = "application/x-inbox-index";

function Switch(props: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label class="switch">
      <input
        type="checkbox"
        role="switch"
        checked={props.on}
        onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span>{props.label}</span>
    </label>
  );
}

function DepartureCard({ inbox, alert }: { inbox: Inbox; alert: DepartureAlert }) {
  const [asking, setAsking] = useState(false);
  const error = inbox.departureErrors.value[alert.singer_id];
  return (
    <article class="inbox-card departure" aria-label={`Departure of ${alert.name}`}>
      <div class="card-badge">📍 {alert.name}</div>
      <p>
        left the area <strong>45+ minutes ago</strong> (phone reported &gt;200m from the venue). Remove them from the
        line?
      </p>
      {error ? <p class="card-error">⚠️ {error}</p> : null}
      <div class="card-actions">
        {asking ? (
          <>
            <span>Remove {alert.name} and their queued songs?</span>
            <button type="button" class="danger" onClick={() => void inbox.removeDeparted(alert)}>
              Yes, remove
            </button>
            <button type="button" onClick={() => setAsking(false)}>
              Cancel
            </button>
          </>
        ) : (
          <>
            <button type="button" class="danger" onClick={() => setAsking(true)}>
              Remove from line
            </button>
            <button type="button" onClick={() => void inbox.keepDeparted(alert)}>
              Keep them
            </button>
          </>
        )}
      </div>
    </article>
  );
}

function RequestCard({ inbox, entry, index }: { inbox: Inbox; entry: InboxEntry; index: number }) {
  const { store } = useConsole();
  const others = store.singers.value.filter((s) => !sameName(s.name, entry.singer_name));
  return (
    <article
      class="inbox-card request"
      draggable
      title="Drag to reorder the inbox"
      aria-label={`Request from ${entry.singer_name}`}
      onDragStart={(e) => e.dataTransfer?.setData(DRAG_TYPE, String(index))}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        const from = Number(e.dataTransfer?.getData(DRAG_TYPE));
        if (Number.isInteger(from)) inbox.move(from, index);
      }}
    >
      <div class="card-badge">{badgeText(entry)}</div>
      <div class="card-song">
        <strong class="card-title">{entry.title}</strong>
        <span class="card-artist">{entry.artist}</span>
      </div>
      <div class="card-fields">
        {entry.versions.length > 1 ? (
          <label>
            Version
            <select
              value={entry.selectedFilepath}
              onChange={(e) => inbox.chooseVersion(entry.key, (e.currentTarget as HTMLSelectElement).value)}
            >
              {entry.versions.map((v) => (
                <option key={v.filepath} value={v.filepath}>
                  {versionOptionText(v)}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <label>
          Assign to
          <select
            value={entry.assignTo}
            onChange={(e) => inbox.assign(entry.key, (e.currentTarget as HTMLSelectElement).value)}
          >
            <option value={entry.singer_name}>{entry.singer_name} (requester)</option>
            {others.map((s) => (
              <option key={s.id} value={s.name}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div class="card-actions">
        <button type="button" class="primary" onClick={() => void inbox.approve(entry.key)}>
          {approveLabel(entry)}
        </button>
        <button type="button" onClick={() => void inbox.reject(entry.key)}>
          Reject
        </button>
      </div>
    </article>
  );
}

export function InboxTab() {
  const c = useConsole();
  const inbox = c.show.inbox;
  const pending = inbox.pending.value;
  const claims = inbox.claims.value;
  return (
    <div class="inbox-tab">
      <div class="inbox-head">
        <h2>📥 Singer Request Inbox</h2>
        <div class="inbox-switches">
          <Switch label="Auto-Approve" on={c.store.autoApprove.value} onChange={inbox.setAutoApprove} />
          <Switch
            label="Accept Requests Online"
            on={c.store.acceptingRequests.value}
            onChange={(on) => void inbox.setAccepting(on)}
          />
        </div>
      </div>
      <div class="inbox-list">
        {inbox.departures.value.map((d) => (
          <DepartureCard key={d.singer_id} inbox={inbox} alert={d} />
        ))}
        {claims.map((cl) => (
          <article
            key={`${cl.account_id}|${cl.target_name}`}
            class="inbox-card claim"
            aria-label={`Claim by ${cl.account_name}`}
          >
            <div class="card-badge">🪪 {cl.account_name}</div>
            <p>
              wants to claim the unclaimed singer <strong>"{cl.target_name}"</strong> — their songs and spot in line
              transfer to the account.
            </p>
            <div class="card-actions">
              <button type="button" class="primary" onClick={() => void inbox.approveClaim(cl)}>
                Approve
              </button>
              <button type="button" onClick={() => void inbox.denyClaim(cl)}>
                Deny
              </button>
            </div>
          </article>
        ))}
        {pending.map((e, i) => (
          <RequestCard key={e.key} inbox={inbox} entry={e} index={i} />
        ))}
        {pending.length === 0 && claims.length === 0 ? (
          <div class="empty-block">
            <strong>No pending requests</strong>
            <span>Requests sent by singers via the mobile PWA will appear here.</span>
          </div>
        ) : null}
      </div>
    </div>
  );
}
