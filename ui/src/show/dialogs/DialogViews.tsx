// The rotation view's singer and slot dialogs: remove, message, photo moderation, change song,
// quarantine, and the group or band song.
import { useConsole } from "../../services/console/context";
import { Modal, inputValue } from "../common/Modal";
import { slotLabel } from "../rotation/rows";
import { REPORT_MAX } from "./dialogs";
import { NEW_SINGER } from "./groupSong";

function RemoveDialog() {
  const { dialogs } = useConsole().show;
  const slot = dialogs.remove.value;
  if (!slot) return null;
  const close = () => dialogs.close("remove");
  return (
    <Modal label="Remove from the line" onClose={close} fade>
      <h3>Remove {slotLabel(slot)}?</h3>
      <p>Their seat and every queued song go with them. This can't be undone.</p>
      <div class="modal-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button type="button" class="danger" onClick={() => void dialogs.confirmRemove()}>
          Remove
        </button>
      </div>
    </Modal>
  );
}

function MessageDialog() {
  const { dialogs } = useConsole().show;
  const m = dialogs.message.value;
  if (!m) return null;
  const close = () => dialogs.close("message");
  return (
    <Modal label={`Message ${m.name}`} onClose={close}>
      <h3>✉ Message {m.name}</h3>
      <p>This will pop up an alert on their phone with a reply option.</p>
      <textarea
        rows={3}
        placeholder={`Type your message to ${m.name}…`}
        value={m.text}
        onInput={(e) => dialogs.setMessageText(inputValue(e))}
      />
      <div class="modal-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          class="primary"
          disabled={m.busy || !m.text.trim()}
          onClick={() => void dialogs.sendMessage()}
        >
          {m.busy ? "Sending…" : "Send Message"}
        </button>
      </div>
    </Modal>
  );
}

function PhotoDialog() {
  const { dialogs, env } = useConsole().show;
  const p = dialogs.photo.value;
  if (!p) return null;
  const close = () => dialogs.close("photo");
  const always = env.cloud.alwaysHidden().includes(p.accountId);
  const choice = (value: "tonight" | "always" | "report", title: string, note: string) => (
    <label class="choice">
      <input
        type="radio"
        name="photo-choice"
        checked={p.choice === value}
        onChange={() => dialogs.choosePhoto(value)}
      />
      <span>
        <strong>{title}</strong> <span class="muted">{note}</span>
      </span>
    </label>
  );
  return (
    <Modal label={`Profile photo of ${p.name}`} onClose={close}>
      <h3>🖼 Profile Photo: {p.name}</h3>
      <p>Choose how to moderate this singer's avatar. Their stored photo is never deleted or changed.</p>
      {choice("tonight", "Hide tonight", "(this show only)")}
      {always
        ? choice("always", "Unhide at my shows", "(photo is currently hidden at every show you run)")
        : choice("always", "Always hide at my shows", "(saved to your account, applies to every show)")}
      {choice("report", "Report photo to Orvella", "(we review it; you can also hide it above)")}
      {p.choice === "report" ? (
        <textarea
          rows={3}
          maxLength={REPORT_MAX}
          placeholder="What's wrong with this photo? (optional)"
          value={p.reason}
          onInput={(e) => dialogs.setPhotoReason(inputValue(e))}
        />
      ) : null}
      <div class="modal-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button type="button" class="primary" disabled={p.busy} onClick={() => void dialogs.applyPhoto()}>
          {p.busy ? "Working…" : p.choice === "report" ? "Send report" : "Apply"}
        </button>
      </div>
    </Modal>
  );
}

function ChangeSongDialog() {
  const { dialogs } = useConsole().show;
  const t = dialogs.changeSong.value;
  if (!t) return null;
  const close = () => dialogs.close("changeSong");
  const choice = (source: "search" | "queue" | "history", icon: string, title: string, note: string) => (
    <button type="button" class="big-choice" onClick={() => dialogs.chooseChangeSong(source)}>
      <span class="choice-icon">{icon}</span>
      <span>
        <strong>{title}</strong>
        <span class="muted">{note}</span>
      </span>
    </button>
  );
  return (
    <Modal label="Change song" onClose={close}>
      <h3>🔄 Change Song: {t.label}</h3>
      <p>
        Current: <strong>{t.title}</strong> — {t.artist || "Unknown"}
      </p>
      {choice("search", "🔍", "Search for new song", "Open the song library to choose any track")}
      {choice("queue", "📥", "Pull from singer's queue", "Select another song from their pocket list")}
      {choice("history", "📋", "Pick from singer's history", "Select from their past performances")}
      <div class="modal-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

function QuarantineDialog() {
  const { dialogs } = useConsole().show;
  const q = dialogs.quarantine.value;
  if (!q) return null;
  const close = () => dialogs.close("quarantine");
  return (
    <Modal label="Quarantine file" onClose={close}>
      <h3>☣️ Quarantine File?</h3>
      <p>
        Are you sure you want to quarantine <strong>{q.title}</strong>?
      </p>
      <p class="muted">
        {q.loading
          ? "Finding the file…"
          : q.song
            ? `File: ${q.song.filename}`
            : q.failure
              ? `Couldn't look up the file for this request: ${q.failure}`
              : "Couldn't find the file for this request."}
      </p>
      <p>
        The file and its CDG will be safely moved to the <code>Library - Quarantine/host-quarantined</code> folder and
        removed from the catalog.
      </p>
      <div class="modal-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          class="danger"
          disabled={q.loading || !q.song}
          onClick={() => void dialogs.confirmQuarantine()}
        >
          Quarantine Track
        </button>
      </div>
    </Modal>
  );
}

function GroupSongDialog() {
  const c = useConsole();
  const g = c.show.groupSong;
  const s = g.state.value;
  if (!s) return null;
  return (
    <Modal label="Group or band song" onClose={g.close} fade wide>
      <h3>👥 Group / Band Song</h3>
      <div class="field-row">
        <span>How many singers?</span>
        {[2, 3, 4].map((n) => (
          <button
            key={n}
            type="button"
            class={s.size === n ? "active" : ""}
            aria-pressed={s.size === n}
            onClick={() => g.setSize(n)}
          >
            {n}
          </button>
        ))}
      </div>
      {s.mics.slice(0, s.size).map((m, i) => (
        <div key={i} class="field-row">
          <label>
            Mic {i + 1}
            <select
              value={m.pick}
              onChange={(e) => g.setMic(i, { pick: (e.currentTarget as HTMLSelectElement).value })}
            >
              <option value="">— pick a singer —</option>
              {c.store.singers.value.map((x) => (
                <option key={x.id} value={x.id}>
                  {x.name}
                </option>
              ))}
              <option value={NEW_SINGER}>+ Add new singer…</option>
            </select>
          </label>
          {m.pick === NEW_SINGER ? (
            <input
              type="text"
              placeholder="New singer's name"
              value={m.newName}
              onInput={(e) => g.setMic(i, { newName: inputValue(e) })}
            />
          ) : null}
        </div>
      ))}
      <label class="field-col">
        <span>
          Band name <span class="muted">(optional)</span>
        </span>
        <input
          type="text"
          placeholder="Called up by this name instead"
          value={s.band}
          onInput={(e) => g.setBand(inputValue(e))}
        />
      </label>
      <div class="field-col">
        <span>Song</span>
        {s.song ? (
          <span>
            {s.song.title} — {s.song.artist}{" "}
            <button type="button" class="link" onClick={() => g.pickSong(null)}>
              change
            </button>
          </span>
        ) : (
          <>
            <input
              type="text"
              placeholder="Search the library…"
              value={s.query}
              onInput={(e) => g.setQuery(inputValue(e))}
            />
            <div class="song-picks">
              {s.results.map((r) => (
                <button key={r.id} type="button" onClick={() => g.pickSong(r)}>
                  {r.title} — {r.artist}
                </button>
              ))}
            </div>
          </>
        )}
      </div>
      {s.error ? (
        <p class="control-error" role="alert">
          {s.error}
        </p>
      ) : null}
      <div class="modal-actions">
        <button type="button" onClick={g.close}>
          Cancel
        </button>
        <button type="button" class="primary" disabled={s.busy} onClick={() => void g.submit()}>
          {s.busy ? "Adding…" : "Add to their queues"}
        </button>
      </div>
      <p class="muted small">
        The song joins each member's own queue and sings when it reaches the top of all of them.
      </p>
    </Modal>
  );
}

export function DialogViews() {
  return (
    <>
      <RemoveDialog />
      <MessageDialog />
      <PhotoDialog />
      <ChangeSongDialog />
      <QuarantineDialog />
      <GroupSongDialog />
    </>
  );
}
