// The mixer strip between the decks: per channel the EQ knobs with resets and kills, pre-listen
// and the fader with its meter; the master column with the LIMIT lamp; the crossfader with its
// curve and autofade; the headphone blend; the automix panel and the library pane tabs.
import { useRef } from "preact/hooks";
import { AutomixPanelView } from "./AutomixPanel";
import { VFader } from "./VFader";
import type { AutomixPanel } from "./automix";
import { BANDS, type Band, CROSSFADER_RANGE, CURVES, type Mixer } from "./mixer";
import { eqDialDegrees, eqFromDrag, eqFromKey, meterLevel, signedDb } from "./maths";
import { type LibraryPane, breakLibraryPane, djSnapshot, stableComputed } from "./stores";
import type { DjSnapshot, Vu } from "./types";
import { deckLetter } from "./types";

const value = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);

function Knob(props: { label: string; letter: string; gain: number; onChange: (db: number) => void }) {
  const drag = useRef<{ y: number; gain: number } | null>(null);
  const text = `${signedDb(props.gain)} dB`;
  return (
    <div
      class="dj-knob"
      role="slider"
      tabIndex={0}
      aria-label={`${props.label} EQ deck ${props.letter}`}
      aria-valuemin={-26}
      aria-valuemax={6}
      aria-valuenow={props.gain}
      aria-valuetext={text}
      title={`${props.label}: ${signedDb(props.gain)} dB — drag up/down, double-click to reset`}
      onPointerDown={(e) => {
        drag.current = { y: e.clientY, gain: props.gain };
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => drag.current && props.onChange(eqFromDrag(drag.current.gain, drag.current.y, e.clientY))}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onDblClick={() => props.onChange(0)}
      onKeyDown={(e) => {
        const next = eqFromKey(props.gain, e.key);
        if (next === null) return;
        e.preventDefault();
        props.onChange(next);
      }}
    >
      <span class="dj-knob-dial" style={{ transform: `rotate(${eqDialDegrees(props.gain)}deg)` }} />
    </div>
  );
}

function MeterBar({ rms, peak }: { rms: number; peak: number }) {
  return (
    <span class="dj-meter-bar">
      <span class="dj-meter-cover" style={{ height: `${100 - meterLevel(rms)}%` }} />
      <span class="dj-meter-peak" style={{ bottom: `${meterLevel(peak)}%` }} />
    </span>
  );
}

// Meters read the snapshot themselves so only they redraw with every one.
function Meter({ pick }: { pick: (snap: DjSnapshot) => Vu }) {
  const snap = djSnapshot.value;
  const vu = snap ? pick(snap) : null;
  return (
    <span class="dj-meter" aria-hidden="true">
      <MeterBar rms={vu?.rms_l ?? 0} peak={vu?.peak_l ?? 0} />
      <MeterBar rms={vu?.rms_r ?? 0} peak={vu?.peak_r ?? 0} />
    </span>
  );
}

type CueInfo = { configured: boolean; active: boolean; error: string | null } | null;

const cueInfo = stableComputed<CueInfo>(() => {
  const cue = djSnapshot.value?.cue;
  return cue ? { configured: !!cue.configured, active: !!cue.active, error: cue.error ?? null } : null;
});
const limiting = stableComputed(() => (djSnapshot.value?.limiter_gain_reduction_db ?? 0) > 0.1);
const overruns = stableComputed(() => djSnapshot.value?.overrun_blocks ?? 0);

function Channel({ m, deck, cue }: { m: Mixer; deck: 0 | 1; cue: CueInfo }) {
  const c = m.controls.value;
  const L = deckLetter(deck);
  const cueTitle = cue?.error
    ? `Cue device unavailable: ${cue.error}`
    : "Pre-listen deck " + L + " on headphones (PFL)";
  return (
    <div class="dj-channel" aria-label={`Channel ${L}`} role="group">
      <span class="dj-ch-name">{L}</span>
      {BANDS.map(({ band, label }) => (
        <div class="dj-eq" key={band}>
          <span class="dj-eq-label">{label}</span>
          <button
            type="button"
            class={`dj-eq-zero${c.eq[deck][band] === 0 ? " flat" : ""}`}
            title={`Reset ${label} EQ on deck ${L} to 0.0 dB`}
            aria-label={`Reset ${label} EQ on deck ${L} to 0.0 dB (now ${signedDb(c.eq[deck][band])} dB)`}
            onClick={() => m.setEq(deck, band as Band, 0)}
          >
            {signedDb(c.eq[deck][band])}
          </button>
          <Knob label={label} letter={L} gain={c.eq[deck][band]} onChange={(db) => m.setEq(deck, band, db)} />
          <button
            type="button"
            class={`dj-kill${c.kills[deck][band] ? " on" : ""}`}
            aria-pressed={c.kills[deck][band]}
            title={`Kill the ${label} band on deck ${L}`}
            onClick={() => m.toggleKill(deck, band)}
          >
            KILL
          </button>
        </div>
      ))}
      {cue?.configured && (
        <button
          type="button"
          class={`dj-pfl${c.pfl[deck] ? " on" : ""}${cue.active ? "" : " dim"}`}
          aria-pressed={c.pfl[deck]}
          title={cueTitle}
          onClick={() => void m.togglePfl(deck)}
        >
          🎧 CUE
        </button>
      )}
      <div class="dj-fader-row">
        <VFader
          class="dj-vfader"
          min={0}
          max={1}
          step={0.01}
          value={c.faders[deck]}
          label={`Channel fader deck ${L}`}
          onInput={(v) => m.setFader(deck, v)}
        />
        <Meter pick={(x) => x.decks[deck].vu} />
      </div>
    </div>
  );
}

function Master({ m }: { m: Mixer }) {
  const c = m.controls.value;
  return (
    <div class="dj-master" role="group" aria-label="Master">
      <span class="dj-ch-name">MASTER</span>
      <span class={`dj-limit${limiting.value ? " lit" : ""}`} title="Lit while the master limiter is reducing gain">
        LIMIT
      </span>
      {overruns.value > 0 && (
        <span
          class="dj-overruns"
          role="status"
          title="Audio blocks the engine could not finish in time since it started (heard as drop-outs)"
        >
          {overruns.value} late
        </span>
      )}
      <div class="dj-master-meter">
        <Meter pick={(x) => x.master_vu} />
        <span class="dj-lr">
          <span>L</span>
          <span>R</span>
        </span>
      </div>
      <VFader
        class="dj-vfader"
        min={0}
        max={1.5}
        step={0.01}
        value={c.master}
        title="Master gain — double-click to reset"
        label="Master gain"
        onInput={(v) => m.setMaster(v)}
        onDblClick={() => m.setMaster(1)}
      />
      <span class="dj-readout">{Math.round(c.master * 100)}%</span>
    </div>
  );
}

export function MixerStrip({
  m,
  automix,
  onPane,
}: {
  m: Mixer;
  automix: AutomixPanel;
  onPane: (pane: LibraryPane) => void;
}) {
  const c = m.controls.value;
  const cue = cueInfo.value;
  const pane = breakLibraryPane.value;
  return (
    <section class="dj-mixer" aria-label="Mixer">
      <div class="dj-channels">
        <Channel m={m} deck={0} cue={cue} />
        <Master m={m} />
        <Channel m={m} deck={1} cue={cue} />
      </div>
      <div class="dj-xfade">
        <span>A</span>
        <input
          type="range"
          min={CROSSFADER_RANGE.min}
          max={CROSSFADER_RANGE.max}
          step={CROSSFADER_RANGE.step}
          value={c.crossfader}
          title="Crossfader — double-click to center"
          aria-label="Crossfader"
          onInput={(e) => m.setCrossfader(value(e))}
          onDblClick={() => m.setCrossfader(0.5)}
          onKeyDown={(e) => {
            if (e.ctrlKey || e.metaKey || e.altKey) return;
            if (m.crossfaderKey(e.key)) e.preventDefault();
          }}
        />
        <span>B</span>
        <button type="button" title="AutoFade — animate the crossfader to the other deck" onClick={() => m.autofade()}>
          AF
        </button>
      </div>
      <label class="dj-curve">
        Curve
        <select value={c.curve} onChange={(e) => m.setCurve((e.currentTarget as HTMLSelectElement).value)}>
          {CURVES.map((o) => (
            <option key={o.curve} value={o.curve}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      {cue?.configured && (
        <div
          class={`dj-blend${cue.active ? "" : " dim"}`}
          title={
            cue.error
              ? `Cue device unavailable: ${cue.error}`
              : "Headphone mix: full left hears only cued decks, full right hears the master"
          }
        >
          <span>CUE</span>
          <input
            type="range"
            min={0}
            max={1}
            step={0.01}
            value={c.blend}
            aria-label="Cue/master headphone blend"
            onInput={(e) => m.setBlend(value(e))}
          />
          <span>MASTER</span>
        </div>
      )}
      {/* Below the controls, which always stay in view, this part scrolls on its own. */}
      <div class="dj-mixer-more">
        <div class="dj-status" role="status">
          {m.status.text.value}
        </div>
        <AutomixPanelView a={automix} />
        <div class="dj-panes" role="tablist" aria-label="Library pane">
          {(["search", "explorer"] as const).map((p) => (
            <button
              key={p}
              type="button"
              role="tab"
              aria-selected={pane === p}
              class={pane === p ? "on" : ""}
              onClick={() => onPane(p)}
            >
              {p === "search" ? "Search" : "Explorer"}
            </button>
          ))}
        </div>
      </div>
    </section>
  );
}
