// One deck panel: header with the track, key and tempo; the zoomed and overview waveforms; the
// time row with the beat LED; transport, tap, grid analysis and sync; the cue pads; the status
// line; and the pitch rail with its ranges and key lock.
import { useMemo } from "preact/hooks";
import { CuePads } from "./CuePads";
import type { Deck } from "./deck";
import { VFader } from "./VFader";
import { PITCH_RANGES, bpmTexts, clockText, pitchReadout, rangeLabel } from "./maths";
import { deckCues, deckWaveforms, djSnapshot, stableComputed } from "./stores";
import type { CuePoint, WaveformView } from "./types";
import { Waveform } from "./Waveform";

const NO_CUES: never[] = [];

export function DeckPanel({ d }: { d: Deck }) {
  // What changes when a track loads, starts or stops, not with every snapshot.
  const info = useMemo(
    () =>
      stableComputed(() => {
        const s = djSnapshot.value?.decks[d.deck] ?? null;
        return {
          state: s?.state ?? null,
          track: s && s.state !== "empty" ? s.track : null,
          rate: s?.rate ?? 1,
          keylock: !!s?.keylock,
        };
      }),
    [d],
  ).value;
  const track = info.track;
  const loaded = !!track;
  const playing = info.state === "playing";
  const path = track?.source_key ?? "";
  const view = path ? (deckWaveforms.value.get(path) ?? null) : null;
  const cues = (path && deckCues.value.get(path)) || NO_CUES;
  const duration = view?.duration_secs || track?.duration_secs || 0;
  const bpm = bpmTexts(track, info.rate);
  const L = d.letter;
  const tapped = !!track?.grid_manual;
  return (
    <section class={`dj-deck dj-deck-${L.toLowerCase()}`} aria-label={`Deck ${L}`}>
      <header class="dj-deck-head">
        <span class={`dj-badge${playing ? " lit" : ""}`}>{L}</span>
        <div class="dj-track">
          {track ? (
            <>
              <div class="dj-title-row">
                <span class="dj-title" title={track.title}>
                  {track.title}
                </span>
                <button
                  type="button"
                  class="dj-eject"
                  title={`Unload track from deck ${L}`}
                  aria-label={`Unload track from deck ${L}`}
                  onClick={() => void d.eject()}
                >
                  ⏏
                </button>
              </div>
              <div class="dj-artist">{track.artist || "—"}</div>
            </>
          ) : (
            <>
              <div class="dj-title dim">No track loaded</div>
              <div class="dj-artist">Send one from the browser: →{L}</div>
            </>
          )}
        </div>
        {track?.key_camelot && (
          <div class="dj-stat">
            <span class="dj-stat-k">KEY</span>
            <span class="dj-stat-v">{track.key_camelot}</span>
          </div>
        )}
        <div class="dj-stat">
          <span class="dj-stat-k">BPM</span>
          <span class="dj-stat-v" data-testid={`bpm-${L}`}>
            {bpm.main}
          </span>
          {bpm.base && <span class="dj-stat-sub">{bpm.base}</span>}
          {tapped && (
            <button
              type="button"
              class="dj-chip"
              title="Beatgrid was set by tapping — click to revert to automatic analysis"
              onClick={() => void d.clearManualGrid()}
            >
              TAPPED ✕
            </button>
          )}
        </div>
      </header>
      <div class="dj-deck-body">
        <div class="dj-main">
          <DeckLive
            d={d}
            loaded={loaded}
            view={view}
            cues={cues}
            duration={duration}
            anchor={track?.beat_anchor_secs ?? null}
            interval={track?.beat_interval_secs ?? null}
          />
          <div class="dj-transport">
            <button
              type="button"
              disabled={!loaded}
              title="Cue — pause and return to start"
              onClick={() => void d.cue()}
            >
              CUE
            </button>
            <button
              type="button"
              class={`dj-play${playing ? " on" : ""}`}
              disabled={!loaded}
              aria-label={playing ? `Pause deck ${L}` : `Play deck ${L}`}
              onClick={() => void d.playPause()}
            >
              {playing ? "⏸" : "▶"}
            </button>
            {([-1, 1] as const).map((dir) => (
              <button
                key={dir}
                type="button"
                disabled={!loaded}
                title={dir < 0 ? "Nudge back (hold)" : "Nudge forward (hold)"}
                onPointerDown={() => d.nudgeStart(dir)}
                onPointerUp={() => d.nudgeEnd()}
                onPointerLeave={() => d.nudgeEnd()}
                onPointerCancel={() => d.nudgeEnd()}
              >
                {dir < 0 ? "◀" : "▶"}
              </button>
            ))}
            <button
              type="button"
              disabled={!loaded}
              title="Tap the beat to correct this track's beatgrid (needs 4+ taps while playing)"
              onClick={() => void d.tap()}
            >
              TAP{d.taps.value > 0 && !tapped ? ` ${d.taps.value}` : ""}
            </button>
            <button
              type="button"
              disabled={!loaded || d.analyzing.value}
              title="Analyze this track's audio to (re)generate an automatic beatgrid — doesn't touch a manual (tapped) grid"
              onClick={() => void d.analyze()}
            >
              {d.analyzing.value ? "…" : "BG"}
            </button>
            <button type="button" disabled={!loaded} title="Sync to the other deck" onClick={() => void d.sync()}>
              SYNC
            </button>
          </div>
          <CuePads deck={d.deck} letter={L} path={path} cues={cues} enabled={loaded} report={(t) => d.status.show(t)} />
          <div class="dj-status" role="status">
            {d.status.text.value}
          </div>
        </div>
        <PitchRail d={d} keylock={info.keylock} />
      </div>
    </section>
  );
}

// The parts that move with every snapshot: the waveforms and the time row.
function DeckLive(props: {
  d: Deck;
  loaded: boolean;
  view: WaveformView | null;
  cues: readonly CuePoint[];
  duration: number;
  anchor: number | null;
  interval: number | null;
}) {
  const { d, view, cues, duration } = props;
  const s = djSnapshot.value?.decks[d.deck] ?? null;
  const position = s?.position_secs ?? 0;
  const phase = s?.beat_phase;
  const L = d.letter;
  return (
    <>
      {props.loaded ? (
        <div class="dj-waves">
          <Waveform
            mode="zoom"
            view={view}
            durationSecs={duration}
            positionSecs={position}
            cues={cues}
            beatAnchorSecs={props.anchor}
            beatIntervalSecs={props.interval}
          />
          <Waveform
            view={view}
            durationSecs={duration}
            positionSecs={position}
            cues={cues}
            onSeek={(secs) => void d.seek(secs)}
          />
        </div>
      ) : (
        <div class="dj-waves dj-empty-deck">empty deck</div>
      )}
      <div class="dj-time">
        <span class="dj-elapsed" data-testid={`elapsed-${L}`}>
          {clockText(position)}
        </span>
        <span
          class={`dj-led${phase != null && phase < 0.15 ? " lit" : ""}${phase == null ? " off" : ""}`}
          aria-hidden="true"
        />
        <span class="dj-state" data-testid={`state-${L}`}>
          {s?.state ?? "empty"}
        </span>
        <span class="dj-remaining">-{clockText(Math.max(0, duration - position))}</span>
      </div>
    </>
  );
}

function PitchRail({ d, keylock }: { d: Deck; keylock: boolean }) {
  const range = d.range.value;
  const pos = d.position.value;
  const pct = Math.abs(pos * range * 100);
  return (
    <div class="dj-pitch">
      <div class="dj-ranges">
        {PITCH_RANGES.map((r) => (
          <button
            key={r}
            type="button"
            class={r === range ? "on" : ""}
            aria-pressed={r === range}
            onClick={() => d.setRange(r)}
          >
            {rangeLabel(r)}
          </button>
        ))}
      </div>
      <VFader
        class="dj-pitch-fader"
        min={-1}
        max={1}
        step={0.001}
        origin={0}
        value={pos}
        label={`Pitch fader deck ${d.letter}`}
        onInput={(v) => d.setPitch(v)}
      />
      <span class={`dj-pitch-read${pct < 0.05 ? " flat" : ""}`}>{pitchReadout(pos, range)}</span>
      <button
        type="button"
        class={`dj-keylock${keylock ? " on" : ""}`}
        aria-pressed={keylock}
        title={
          keylock
            ? "Keylock on — pitch stays true while tempo changes"
            : "Keylock off — rate changes shift pitch (vinyl style)"
        }
        onClick={() => void d.toggleKeylock()}
      >
        KEY
      </button>
    </div>
  );
}
