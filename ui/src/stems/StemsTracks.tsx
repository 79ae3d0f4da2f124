// The tracks card of the stem tab: one row per track with its status and actions, and under a
// row its rename fields, the review panel, the preview chooser or the edit-and-downloads panel.
import type { ComponentChildren } from "preact";
import { TrackStudio } from "../studio/TrackStudio";
import type { StemsPage } from "./page";
import { PROGRESS, type Track, displayName, inProgress, statusText } from "./texts";

const value = (e: Event) => (e.currentTarget as HTMLInputElement).value;

export function TracksCard({ p }: { p: StemsPage }) {
  const list = p.tracks.value;
  return (
    <section class="settings-card stems-card" aria-label="Your tracks">
      <div class="stems-card-head">
        <div>
          <h4>02 / REVIEW &amp; SAVE</h4>
          <h3>Your tracks</h3>
        </div>
        <span class="badge">{list.length === 1 ? "1 track" : `${list.length} tracks`}</span>
      </div>
      {!p.connected.value ? (
        <p class="muted">Connect your account to see your tracks.</p>
      ) : !list.length ? (
        <p class="muted">Nothing yet. Upload a song above.</p>
      ) : (
        <table class="stems-tracks">
          <thead>
            <tr>
              <th>Track</th>
              <th>Status</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {list.map((t) => (
              <TrackRows key={t.id} p={p} t={t} />
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function TrackRows({ p, t }: { p: StemsPage; t: Track }) {
  const status = String(t.status);
  const local = p.local.value[t.id];
  const renaming = p.rename.value?.id === t.id ? p.rename.value : null;
  const n = p.names.value[t.id];
  const name = displayName(t, n);
  const percent = inProgress(status) ? PROGRESS[status] : null;
  const review = p.review.value?.id === t.id ? p.review.value : null;
  return (
    <>
      <tr class="stems-track" data-job={t.id}>
        <td class="stems-track-name">
          {renaming ? (
            <div class="stems-rename">
              <input
                type="text"
                aria-label="Artist"
                placeholder="Artist"
                value={renaming.artist}
                onInput={(e) => p.editRename({ artist: value(e) })}
                onKeyDown={(e) => e.key === "Enter" && void p.saveRename()}
              />
              <input
                type="text"
                aria-label="Title"
                placeholder="Title"
                value={renaming.title}
                onInput={(e) => p.editRename({ title: value(e) })}
                onKeyDown={(e) => e.key === "Enter" && void p.saveRename()}
              />
              <button type="button" class="primary" disabled={renaming.busy} onClick={() => void p.saveRename()}>
                {renaming.busy ? "…" : "Save"}
              </button>
              <button type="button" onClick={() => (p.rename.value = null)}>
                Cancel
              </button>
            </div>
          ) : (
            <>
              <span>{name.name}</span>
              {name.was ? <small class="muted stems-was">was {name.was}</small> : null}
            </>
          )}
        </td>
        <td class={`stems-status-cell ${status}`}>
          <span>{statusText(t, local)}</span>
          {t.error ? <span class="card-error stems-track-error">{t.error}</span> : null}
          {percent !== null ? (
            <div class="stems-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
              <div style={{ width: `${percent}%` }} />
            </div>
          ) : null}
        </td>
        <td class="stems-actions">
          <Actions p={p} t={t} renaming={!!renaming} />
        </td>
      </tr>
      {review ? (
        <Panel>
          <ReviewPanel p={p} />
        </Panel>
      ) : null}
      {p.preview.chooser.value === t.id ? (
        <Panel>
          <Chooser p={p} id={t.id} />
        </Panel>
      ) : null}
      {p.studioRow.value === t.id && status === "done" ? (
        <Panel>
          <TrackStudio
            jobId={t.id}
            seq={n?.seq ?? null}
            artist={n?.artist ?? ""}
            title={n?.title ?? ""}
            onRendered={() => void p.preview.afterRender(t.id)}
            onClose={() => (p.studioRow.value = null)}
          />
        </Panel>
      ) : null}
    </>
  );
}

function Panel({ children }: { children: ComponentChildren }) {
  return (
    <tr class="stems-panel-row">
      <td colSpan={3}>{children}</td>
    </tr>
  );
}

function Actions({ p, t, renaming }: { p: StemsPage; t: Track; renaming: boolean }) {
  const status = String(t.status);
  const busy = !!p.rowBusy.value[t.id];
  const local = p.local.value[t.id];
  if (status === "awaiting_review") {
    const reviewBusy = !!p.review.value?.busy;
    return (
      <div class="card-actions">
        <button type="button" class="primary" disabled={reviewBusy} onClick={() => void p.openReview(t.id, "title")}>
          Title Screen
        </button>
        <button type="button" disabled={reviewBusy} onClick={() => void p.openReview(t.id, "lyrics")}>
          Lyrics
        </button>
      </div>
    );
  }
  return (
    <div class="card-actions">
      {!renaming ? (
        <button type="button" onClick={() => p.startRename(t.id)}>
          Rename
        </button>
      ) : null}
      {status === "done" ? (
        <button type="button" onClick={() => p.toggleStudio(t.id)}>
          Edit &amp; downloads
        </button>
      ) : null}
      {status === "done" && local !== "library" ? (
        <>
          <button type="button" onClick={() => p.preview.toggleChooser(t.id)}>
            Review
          </button>
          <button type="button" class="primary" disabled={busy} onClick={() => void p.preview.addToLibrary(t.id)}>
            {busy ? "…" : "Add to library"}
          </button>
          {local === "pending" ? (
            <button type="button" disabled={busy} onClick={() => void p.preview.discard(t.id)}>
              Discard
            </button>
          ) : null}
        </>
      ) : null}
      {inProgress(status) ? (
        <button type="button" disabled={busy} onClick={() => void p.cancelJob(t.id)}>
          {busy ? "…" : "Cancel"}
        </button>
      ) : null}
    </div>
  );
}

function ReviewPanel({ p }: { p: StemsPage }) {
  const r = p.review.value!;
  return (
    <div class="stems-review" aria-label="Review">
      <div class="stems-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={r.tab === "title"}
          class={r.tab === "title" ? "active" : ""}
          onClick={() => void p.openReview(r.id, "title")}
        >
          Title Screen
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={r.tab === "lyrics"}
          class={r.tab === "lyrics" ? "active" : ""}
          onClick={() => void p.openReview(r.id, "lyrics")}
        >
          Lyrics
        </button>
      </div>
      {r.tab === "title" ? (
        <>
          <p class="muted">What the CDG title screen (and the track name) will say.</p>
          <div class="card-fields">
            <label>
              Artist
              <input type="text" value={r.artist} onInput={(e) => p.editReview({ artist: value(e) })} />
            </label>
            <label>
              Title
              <input type="text" value={r.title} onInput={(e) => p.editReview({ title: value(e) })} />
            </label>
          </div>
        </>
      ) : (
        <>
          <p class="muted">
            The transcribed lyrics — fix misheard words here. Keeping the same number of words keeps every timing exact;
            adding or removing words re-spreads timing around the change.
          </p>
          <textarea
            rows={10}
            aria-label="Lyrics"
            value={r.text}
            onInput={(e) => p.editReview({ text: (e.currentTarget as HTMLTextAreaElement).value })}
          />
        </>
      )}
      <div class="card-actions">
        <button type="button" class="primary" disabled={r.busy || r.loading} onClick={() => void p.generate()}>
          {r.busy ? "…" : "Generate"}
        </button>
        <button type="button" onClick={() => p.closeReview()}>
          Close
        </button>
        <button type="button" onClick={() => void p.cancelFromReview()}>
          Cancel track
        </button>
      </div>
    </div>
  );
}

function Chooser({ p, id }: { p: StemsPage; id: string }) {
  const pv = p.preview;
  const busy = !!p.rowBusy.value[id];
  const held = p.local.value[id] === "pending";
  const running = pv.running.value?.id === id ? pv.running.value : null;
  if (running)
    return (
      <div class="stems-chooser">
        <p>
          {running.mode === "headphones"
            ? "🎧 Previewing in your headphones (mini window)."
            : "▶ Previewing in the main window."}
        </p>
        <p class="muted">Happy with it? Add it to your library, or discard it.</p>
        <div class="card-actions">
          <button type="button" class="primary" disabled={busy} onClick={() => void pv.addToLibrary(id)}>
            Add to library
          </button>
          <button type="button" disabled={busy} onClick={() => void pv.discard(id)}>
            Discard
          </button>
          <button type="button" onClick={() => void pv.stop()}>
            ⏹ Stop preview
          </button>
        </div>
      </div>
    );
  return (
    <div class="stems-chooser">
      <p>
        Where do you want to preview it? The track is downloaded to a holding folder outside your library first, so
        singers can't see it yet.
      </p>
      {pv.interruptFor.value === id ? (
        <div class="card-actions stems-interrupt">
          <span class="card-warning">A song is playing — interrupt it to preview?</span>
          <button type="button" class="primary" onClick={() => void pv.interruptAndPlay(id)}>
            Interrupt and preview
          </button>
          <button type="button" onClick={() => pv.cancelInterrupt()}>
            Cancel
          </button>
        </div>
      ) : null}
      <div class="card-actions">
        <button type="button" class="primary" disabled={busy} onClick={() => void pv.headphones(id)}>
          {busy ? "…" : "Preview in headphones (mini window)"}
        </button>
        <button type="button" disabled={busy} onClick={() => void pv.main(id)}>
          Preview in main window
        </button>
        {held ? (
          <>
            <button type="button" disabled={busy} onClick={() => void pv.addToLibrary(id)}>
              Add to library
            </button>
            <button type="button" disabled={busy} onClick={() => void pv.discard(id)}>
              Discard
            </button>
          </>
        ) : null}
        <button type="button" onClick={() => pv.closeChooser()}>
          Close
        </button>
      </div>
    </div>
  );
}
