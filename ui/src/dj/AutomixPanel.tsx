// The automix panel inside the mixer strip: plan, start, resume and undo while stopped; the live
// set's countdown, SKIP / STOP / PANIC and its NOW / NEXT rows while running.
import {
  type AutomixPanel,
  bareName,
  countdown,
  nextTrackText,
  planSummary,
  trackText,
  transitionGlyph,
} from "./automix";
import { automixState, djSnapshot } from "./stores";
import { deckLetter } from "./types";

export function AutomixPanelView({ a }: { a: AutomixPanel }) {
  const state = automixState.value;
  const running = !!state?.running;
  const status = a.statusLine(state);
  return (
    <div class={`dj-automix${running ? " running" : ""}`} aria-label="Automix" role="group">
      {running && state ? <Running a={a} /> : <Stopped a={a} resumable={!!state?.resumable} />}
      {status && (
        <div class="dj-status" role="status">
          {status}
        </div>
      )}
    </div>
  );
}

function Stopped({ a, resumable }: { a: AutomixPanel; resumable: boolean }) {
  const plan = a.plan.value;
  const summary = plan ? planSummary(plan) : null;
  return (
    <>
      <div class="dj-am-buttons">
        {resumable && (
          <button
            type="button"
            disabled={a.resuming.value}
            title="Pick the stopped set back up from the track on the mic — the playlist minus what already played"
            onClick={() => void a.resume()}
          >
            ▶ RESUME
          </button>
        )}
        <button
          type="button"
          class="dj-am-main"
          disabled={a.planning.value}
          title="Re-order the Lullmix playlist into an automatic set (new random mix each time)"
          onClick={() => void a.makePlan()}
        >
          AUTOMIX
        </button>
        <button
          type="button"
          disabled={a.starting.value}
          title="Run the playlist in its current order"
          onClick={() => void a.start()}
        >
          ▶ Start
        </button>
        {plan && (
          <button
            type="button"
            disabled={a.planning.value}
            title="Re-order the playlist again with a fresh random seed"
            onClick={() => void a.makePlan()}
          >
            🎲 New mix
          </button>
        )}
        {a.canUndo.value && (
          <button
            type="button"
            title="Put the playlist back in the order it had before the last Automix / New mix"
            onClick={() => void a.undo()}
          >
            Undo reorder
          </button>
        )}
      </div>
      <label
        class="dj-am-check"
        title="Off (default): the same artist never plays back to back unless only their tracks remain. Artists are spread through the set either way."
      >
        <input
          type="checkbox"
          checked={a.allowSameArtist.value}
          onChange={(e) => a.setAllowSameArtist((e.currentTarget as HTMLInputElement).checked)}
        />
        Allow same artist back-to-back
      </label>
      {a.stale.value && (
        <div class="dj-am-stale">
          Applies to the next plan.
          <button
            type="button"
            disabled={a.planning.value}
            title="Re-order the playlist again with a fresh random seed"
            onClick={() => void a.makePlan()}
          >
            🎲 New mix
          </button>
        </div>
      )}
      {summary && (
        <div class="dj-am-summary">
          {summary.seed && <span class="dj-am-seed">{summary.seed}</span>}
          <span>{summary.count}</span>
          <span title="Beat-locked transitions in this mix">{summary.locked}</span>
        </div>
      )}
    </>
  );
}

function Running({ a }: { a: AutomixPanel }) {
  const state = automixState.value!;
  const snap = djSnapshot.value;
  const plan = a.plan.value;
  const cd = countdown(state, snap, plan);
  const deck = state.current_deck;
  const nowTrack = deck === 0 || deck === 1 ? snap?.decks[deck]?.track : null;
  const nowText = nowTrack
    ? trackText(nowTrack) || "—"
    : state.current_filepath
      ? bareName(state.current_filepath)
      : "—";
  return (
    <>
      <div class="dj-am-live">
        <span class="dj-live-dot" aria-hidden="true" />
        <span class="dj-am-name">AUTOMIX</span>
        <span class="dj-am-count" data-testid="automix-countdown">
          {cd?.text ?? ""}
          {cd?.bar != null && (
            <span class="dj-am-bar">
              <span style={{ width: `${cd.bar * 100}%` }} />
            </span>
          )}
        </span>
        <div class="dj-am-buttons">
          <button type="button" title="Transition to the next track now" onClick={() => void a.skip()}>
            SKIP
          </button>
          <button type="button" title="Stop automix (music keeps playing)" onClick={() => void a.stop()}>
            STOP
          </button>
          <button
            type="button"
            class="danger"
            title="Instant clean cut to the current track"
            onClick={() => void a.panic()}
          >
            PANIC
          </button>
        </div>
      </div>
      <div class="dj-am-row" data-testid="automix-now">
        <span class="dj-am-tag">NOW</span>
        <span class="dj-am-text">{nowText}</span>
        {deck !== null && <span class="dj-am-deck">Deck {deckLetter(deck)}</span>}
      </div>
      <div class="dj-am-row" data-testid="automix-next">
        <span class="dj-am-tag next">NEXT</span>
        <span class="dj-am-text">{nextTrackText(state, plan)}</span>
        <span class="dj-am-glyph">{transitionGlyph(state.transition)}</span>
      </div>
      <p class="dj-am-hint">
        The Lullmix playlist is the queue — add, move or remove rows and the set follows. Use ▶ next on a row to play it
        next.
      </p>
    </>
  );
}
