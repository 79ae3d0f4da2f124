// Turn control on screen: the resume banner, the interrupt question and the lineup editor.
import { useConsole } from "../../services/console/context";
import { Modal } from "../common/Modal";
import { roundedClock } from "../common/text";

export function ResumeBanner() {
  const c = useConsole();
  const { turns } = c.show;
  const offer = c.store.resumeOffer.value;
  if (!offer) return null;
  const time = roundedClock(offer.position_secs);
  return (
    <div class="resume-banner" role="alert">
      <span>{turns.resumeText(offer)}</span>
      <button
        type="button"
        class="primary"
        disabled={!offer.has_file || turns.resumeBusy.value}
        title={offer.has_file ? undefined : "That song's file could not be found"}
        onClick={() => void turns.resume()}
      >
        {turns.resumeBusy.value ? "Resuming…" : `Resume at ${time}`}
      </button>
      <button type="button" class="mini" aria-label="Dismiss" onClick={() => void turns.dismissResume()}>
        ✕
      </button>
    </div>
  );
}

function InterruptDialog() {
  const c = useConsole();
  const { turns } = c.show;
  const i = turns.interrupt.value;
  if (!i) return null;
  const turn = c.store.startedTurn.value;
  const current = turn && turn.singer_names.length > 0 ? turn.singer_names.join(" + ") : "The current singer";
  const title = turn?.song_title ? ` (“${turn.song_title}”)` : "";
  return (
    <Modal label="Interrupt current song" onClose={turns.cancelInterrupt}>
      <h3>Interrupt current song?</h3>
      <p>
        {current} is still on the mic{title}. Starting <strong>{i.label}</strong>'s “{i.title}” now will stop it and
        mark it completed.
      </p>
      <div class="modal-actions">
        <button type="button" onClick={turns.cancelInterrupt}>
          Cancel
        </button>
        <button type="button" class="danger" onClick={() => turns.confirmInterrupt()}>
          Interrupt &amp; Play
        </button>
      </div>
    </Modal>
  );
}

function LineupEditor() {
  const c = useConsole();
  const { turns } = c.show;
  const l = turns.lineup.value;
  const turn = c.store.startedTurn.value;
  if (!l || !turn) return null;
  const candidates = turns.lineupCandidates(l.extras);
  return (
    <Modal label="Who's singing this song" onClose={turns.closeLineup}>
      <h3>Who's singing this song?</h3>
      <p>
        {turn.song_title || "Current song"}
        {turn.song_artist ? ` — ${turn.song_artist}` : ""}
      </p>
      <ul class="lineup">
        <li>
          🎤 {turn.singer_names[0] ?? ""} <span class="tag">lead</span>
        </li>
        {l.extras.map((n) => (
          <li key={n}>
            {n}
            <button
              type="button"
              class="mini"
              title="Remove from this song (they keep their seat, right behind the stage)"
              onClick={() => turns.removeExtra(n)}
            >
              ✕
            </button>
          </li>
        ))}
      </ul>
      {l.extras.length < 3 && candidates.length > 0 ? (
        <select
          value=""
          onChange={(e) => {
            const v = (e.currentTarget as HTMLSelectElement).value;
            if (v) turns.addExtra(v);
          }}
        >
          <option value="">+ Add a singer…</option>
          {candidates.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      ) : null}
      <div class="modal-actions">
        <button type="button" onClick={turns.closeLineup}>
          Cancel
        </button>
        <button type="button" class="primary" onClick={() => void turns.applyLineup()}>
          Apply
        </button>
      </div>
    </Modal>
  );
}

export function TurnDialogs() {
  return (
    <>
      <InterruptDialog />
      <LineupEditor />
    </>
  );
}
