// The "💾 Session & Data" and "📖 Guides & Help" cards.
import { useEffect, useMemo, useState } from "preact/hooks";
import { errorText } from "../bridge";
import { core } from "../services/core";
import { INTERVAL_CHOICES } from "./backupSchedule";
import { type SessionCard as Card, createSessionCard } from "./session";

export function SessionDataCard(props: { card?: Card }) {
  const card = useMemo(() => props.card ?? createSessionCard(), []);
  useEffect(() => () => card.dispose(), [card]);
  const s = card.schedule.value;
  const b = card.inspection.value;
  const offer = card.update.value;
  return (
    <section class="settings-card" id="card-session" aria-label="Session & Data">
      <h3>💾 Session & Data</h3>
      <p class="muted">
        The show is saved continuously — closing or crashing the app restores singers, queues, and completed songs
        exactly as they were. Start fresh before a new night, and import singer histories from other karaoke software
        (OpenKJ database or CSV export with singer/artist/title columns).
      </p>
      <div class="controls-row wrap">
        <button type="button" class={card.freshArmed.value ? "danger" : ""} onClick={() => void card.freshSession()}>
          {card.freshArmed.value ? "Click again to confirm — clears the rotation" : "🆕 Start Fresh Session"}
        </button>
        <button
          type="button"
          class={card.clearArmed.value ? "danger" : ""}
          disabled={card.clearing.value}
          onClick={() => void card.clearLibrary()}
        >
          {card.clearing.value
            ? "Clearing…"
            : card.clearArmed.value
              ? "Click again to confirm — empties the song catalog"
              : "🗑️ Clear Song Library"}
        </button>
        <button type="button" onClick={() => void card.importFile()}>
          📥 Import History File
        </button>
        <button type="button" onClick={() => void card.importFolder()}>
          📂 Import History Folder (Karma)
        </button>
        <button type="button" onClick={() => void card.exportHistory("csv")}>
          📤 Export History (CSV)
        </button>
        <button type="button" onClick={() => void card.exportHistory("openkj")}>
          📤 Export History (OpenKJ)
        </button>
        <button type="button" onClick={() => void card.backUp()}>
          💾 Back Up My Data…
        </button>
        <button type="button" onClick={() => void card.chooseRestore()}>
          ♻️ Restore From Backup…
        </button>
        <button type="button" onClick={() => void card.checkUpdates()}>
          ⬆ Check for Updates
        </button>
      </div>
      <div class="settings-subpanel" aria-label="Automatic local backups">
        <label class="controls-row">
          <input
            type="checkbox"
            checked={s.enabled}
            onChange={(e) => void card.setEnabled((e.currentTarget as HTMLInputElement).checked)}
          />
          <strong>Automatic local backups</strong>
        </label>
        <p class="muted">Checked at app startup and hourly; a package is created only when due.</p>
        <div class="controls-row wrap">
          <button type="button" onClick={() => void card.chooseBackupFolder()}>
            📁 {s.folder ? "Change Folder…" : "Choose Folder…"}
          </button>
          <label>
            Every{" "}
            <select
              value={String(s.intervalHours)}
              onChange={(e) => card.setInterval(Number((e.currentTarget as HTMLSelectElement).value))}
            >
              {INTERVAL_CHOICES.map((c) => (
                <option key={c.hours} value={String(c.hours)}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
          <label>
            Keep{" "}
            <input
              type="number"
              min="1"
              max="100"
              value={s.retention}
              aria-label="Backups to keep"
              style={{ width: "4.5em" }}
              onChange={(e) => card.setRetention((e.currentTarget as HTMLInputElement).value)}
            />{" "}
            backups
          </label>
          <button
            type="button"
            disabled={!s.folder || card.checkingBackup.value}
            onClick={() => void card.checkSchedule()}
          >
            Check Schedule Now
          </button>
        </div>
        <div>
          <strong>Folder:</strong> {s.folder || "Not selected"}
        </div>
        <div data-testid="backup-status">
          <strong>Status:</strong> {card.backupStatus.value}
        </div>
        <p class="muted">
          Backups include the catalog, live session, and an allowlisted set of display/rig preferences.
        </p>
        <p class="muted">
          Retention deletes only older, checksum-valid Orvella backup folders; unrelated or damaged folders are left
          untouched.
        </p>
      </div>
      {b ? (
        <div class="settings-confirm" role="group" aria-label="Restore confirmation">
          <p>
            <strong>Restore this backup?</strong>
            {card.summary(b)}
          </p>
          <p class="muted">{restoreHintText(b.has_session)}</p>
          <div class="controls-row">
            <button type="button" class="danger" disabled={card.restoring.value} onClick={() => void card.restore()}>
              {card.restoring.value ? "Restoring…" : "Yes, Restore and Restart"}
            </button>
            <button type="button" onClick={card.cancelRestore}>
              Cancel
            </button>
          </div>
        </div>
      ) : null}
      {card.status.value ? (
        <p class="settings-status" role="status" data-testid="session-status">
          {card.status.value}
        </p>
      ) : null}
      {card.updateLine.value ? (
        <p class="settings-status" data-testid="update-line">
          {card.updateLine.value}
          {card.waiting.value ? (
            <button type="button" onClick={card.cancelWait}>
              Cancel
            </button>
          ) : null}
        </p>
      ) : null}
      {offer ? (
        <div class="settings-subpanel" aria-label="Update">
          {offer.notes ? <pre class="release-notes">{offer.notes}</pre> : null}
          <button
            type="button"
            class="primary"
            disabled={card.installing.value || card.waiting.value}
            onClick={() => void card.startInstall()}
          >
            {card.installing.value ? "Installing…" : "⬇ Install & restart"}
          </button>
        </div>
      ) : null}
      {card.askPlaying.value && offer ? <PlayingModal version={offer.version} card={card} /> : null}
      <p class="muted">
        Bring your singer histories with you: OpenKJ databases import natively, any SQLite-based host is auto-detected
        whatever its schema, Karma's Singer History folder imports file-per-singer, and CSV/TSV exports work from
        CompuHost (History → Export to CSV — verified), Siglos (Export History), Karaoki, Karma, or anything else. Your
        history is never locked in — take it back out anytime as CSV or an OpenKJ-format database.
      </p>
    </section>
  );
}

function restoreHintText(session: boolean): string {
  return `This replaces your current song catalog${session ? " and live show" : ""}. A snapshot of your current data is saved first (pre-restore folder next to the catalog), and Orvella restarts when the restore finishes.`;
}

function PlayingModal(props: { version: string; card: Card }) {
  const { card } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") card.closeAsk();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [card]);
  return (
    <div class="modal-backdrop">
      <div class="modal" role="dialog" aria-modal="true" aria-label="A song is playing">
        <h3>A song is playing. Restart now anyway?</h3>
        <p>
          Installing version {props.version} restarts Orvella and will cut off the current song. You can let it finish
          first and the update will install automatically once playback stops.
        </p>
        <div class="controls-row">
          <button type="button" class="danger" onClick={() => void card.install()}>
            Restart now
          </button>
          <button type="button" class="primary" onClick={card.waitForSongEnd}>
            Wait until the song ends
          </button>
        </div>
      </div>
    </div>
  );
}

// The vendor's online documentation: the docs folder of the singer web site.
export const DOCS_BASE = "https://sing.orvella.com/docs/";

export const GUIDES: readonly { label: string; page: string }[] = [
  { label: "📘 User Guide", page: "user-guide.html" },
  { label: "🛟 Help & Troubleshooting", page: "help.html" },
  { label: "💬 FAQ", page: "faq.html" },
  { label: "🚶 Walkthroughs", page: "walkthroughs.html" },
  { label: "🗺️ Field Manual (every tab, with screenshots)", page: "field-manual/index.html" },
  { label: "🌐 Online Dashboard Guide", page: "dashboard-guide.html" },
  { label: "🖨️ Singer Sheet (printable)", page: "singer-guide.html" },
  { label: "📱 Singer App FAQ", page: "singer-faq.html" },
  { label: "🖥️ Kiosk Guide", page: "kiosk-guide.html" },
];

export function GuidesCard() {
  const [error, setError] = useState("");
  const open = async (page: string) => {
    const address = DOCS_BASE + page;
    try {
      await core.openExternal(address);
      setError("");
    } catch (e) {
      setError(`Couldn't open the browser (${errorText(e)}). The guide lives at ${address}`);
    }
  };
  return (
    <section class="settings-card" aria-label="Guides & Help">
      <h3>📖 Guides & Help</h3>
      <p class="muted">
        The user guide, an illustrated field manual of every tab, quick answers, walkthroughs of a whole night and a
        printable one-page sheet for singers. Singers, venue tablets and your online dashboard at orvella.com have
        guides of their own.
      </p>
      <div class="controls-row wrap">
        {GUIDES.map((g) => (
          <button key={g.page} type="button" onClick={() => void open(g.page)}>
            {g.label}
          </button>
        ))}
      </div>
      {error ? <p class="card-error">⚠ {error}</p> : null}
    </section>
  );
}
