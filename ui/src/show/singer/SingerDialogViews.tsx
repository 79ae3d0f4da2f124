// The console's singer dialogs: past singers, rename, merge, and the queue's change-song choice.
import { useConsole } from "../../services/console/context";
import { Modal, inputValue } from "../common/Modal";
import { localDate } from "../common/text";

function PastSingers() {
  const { singerDialogs: d } = useConsole().show;
  const p = d.past.value;
  if (!p) return null;
  const rows = d.pastRows.value;
  return (
    <Modal label="Past singers" onClose={d.closePast}>
      <div class="modal-head">
        <h3>📖 Past Singers</h3>
        <button type="button" class="mini" aria-label="Close" onClick={d.closePast}>
          ✕
        </button>
      </div>
      <input
        type="search"
        placeholder="Search past singers..."
        value={p.query}
        onInput={(e) => d.setPastQuery(inputValue(e))}
      />
      {p.rows.length === 0 ? (
        <div class="empty-block">
          <strong>No past singers yet</strong>
          <span>Singers you add are remembered here across shows.</span>
        </div>
      ) : rows.length === 0 ? (
        <div class="empty-block">
          <strong>No matches</strong>
          <span>No past singer matches "{p.query}".</span>
        </div>
      ) : (
        <ul class="past-list">
          {rows.map((r) => {
            const inLine = d.inLine(r.name);
            return (
              <li
                key={r.name}
                tabIndex={0}
                title={inLine ? "Already in tonight's rotation" : "Double-click to add to the rotation"}
                onDblClick={() => void d.addPast(r)}
                onKeyDown={(e) => e.key === "Enter" && void d.addPast(r)}
              >
                <strong>{r.name}</strong>
                {inLine ? <span class="tag">in rotation</span> : null}
                <span class="muted">
                  {r.times_seen} visit{r.times_seen === 1 ? "" : "s"} · last {localDate(r.last_seen)}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <p class="muted small">Double-click a singer to add them to tonight's rotation.</p>
    </Modal>
  );
}

function RenameDialog() {
  const { singerDialogs: d } = useConsole().show;
  const r = d.rename.value;
  if (!r) return null;
  if (!r.chosen)
    return (
      <Modal label="Rename which singer" onClose={d.closeRename}>
        <h3>Rename which singer?</h3>
        <div class="modal-actions column">
          {r.ids.map((id) => (
            <button key={id} type="button" onClick={() => d.chooseRename(id)}>
              {d.nameOf(id) ?? "Unknown"}
            </button>
          ))}
          <button type="button" onClick={d.closeRename}>
            Cancel
          </button>
        </div>
      </Modal>
    );
  return (
    <Modal label="Rename singer" onClose={d.closeRename}>
      <h3>Rename Singer</h3>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void d.submitRename();
        }}
      >
        <input
          type="text"
          placeholder="New stage name"
          value={r.name}
          onInput={(e) => d.setRenameText(inputValue(e))}
          autoFocus
        />
        <div class="modal-actions">
          <button type="button" onClick={d.closeRename}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={!r.name.trim()}>
            Rename
          </button>
        </div>
      </form>
    </Modal>
  );
}

function MergeDialog() {
  const c = useConsole();
  const d = c.show.singerDialogs;
  const m = d.merge.value;
  if (!m) return null;
  return (
    <Modal label="Merge singers" onClose={d.closeMerge}>
      <h3>Merge {d.nameOf(m.id) ?? ""} into…</h3>
      <p class="muted">
        Same person, duplicate entry. The chosen singer keeps their name and the longest-waiting spot; song queues
        combine. Works when the target is inside a group.
      </p>
      <select value={m.survivor} onChange={(e) => d.chooseSurvivor((e.currentTarget as HTMLSelectElement).value)}>
        <option value="" disabled>
          Pick the singer to keep
        </option>
        {c.store.singers.value
          .filter((s) => s.id !== m.id)
          .map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))}
      </select>
      <div class="modal-actions">
        <button type="button" onClick={d.closeMerge}>
          Cancel
        </button>
        <button type="button" class="primary" disabled={!m.survivor} onClick={() => void d.submitMerge()}>
          Merge
        </button>
      </div>
    </Modal>
  );
}

function QueueChangeSong() {
  const c = useConsole();
  const { singer, replace, label } = c.show;
  const e = singer.changeSong.value;
  if (!e) return null;
  const close = () => (singer.changeSong.value = null);
  const others = singer.queue.value.some((q) => q.request_id !== e.request_id && q.status === "Queued" && !q.is_group);
  const start = (source: "search" | "queue" | "history") => {
    close();
    replace.start(
      {
        requestId: e.is_group ? null : e.request_id,
        title: e.song_title.trim() || "this song",
        artist: e.song_artist.trim(),
        singerIds: c.store.selectedSingerIds.value,
        label: label.value,
      },
      source,
    );
  };
  const choice = (source: "search" | "queue" | "history", icon: string, title: string, note: string) => (
    <button type="button" class="big-choice" onClick={() => start(source)}>
      <span class="choice-icon">{icon}</span>
      <span>
        <strong>{title}</strong>
        <span class="muted">{note}</span>
      </span>
    </button>
  );
  return (
    <Modal label="Change Song in Queue" onClose={close}>
      <h3>🔄 Change Song: {e.song_title}</h3>
      <p>For: {label.value}</p>
      {choice("search", "🔍", "Search library for a new song", "Pick any track — it takes this song's place")}
      {others ? choice("queue", "📥", "Pull from their queue", "Move another queued song into this one's place") : null}
      {singer.history.value.length > 0
        ? choice("history", "📋", "Pick from their history", "Choose a previously sung song")
        : null}
      <div class="modal-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

export function SingerDialogViews() {
  return (
    <>
      <PastSingers />
      <RenameDialog />
      <MergeDialog />
      <QueueChangeSong />
    </>
  );
}
