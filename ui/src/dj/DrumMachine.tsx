// The drum sequencer tab: transport, tempo, swing, deck sync and presets; the step matrix with
// solo and mute; the live pads (keys Q-I) with quantised recording; the looper; the level.
import { useEffect } from "preact/hooks";
import { DRUM_EVENT, type DrumMachine, LIVE_PADS, PRESET_NAMES, STEPS } from "./drums";
import { padKeyAllowed } from "./keys";
import { LOOP_BARS, type Looper } from "./looper";

const num = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);

function Looper({ looper }: { looper: Looper }) {
  const state = looper.state.value;
  const layers = looper.layers.value;
  return (
    <section class="drum-looper" aria-label="Looper">
      <div class="drum-row">
        <strong class="drum-section">LOOPER</strong>
        <select
          title="Recording length"
          aria-label="Recording length"
          value={looper.bars.value}
          onChange={(e) => (looper.bars.value = Number((e.currentTarget as HTMLSelectElement).value))}
        >
          {LOOP_BARS.map((n) => (
            <option key={n} value={n}>
              {n === 1 ? "1 bar" : `${n} bars`}
            </option>
          ))}
        </select>
        <button type="button" class={state !== "idle" ? "on" : ""} onClick={() => void looper.record()}>
          {state === "idle" ? "● REC MIC" : state === "count-in" ? "…NEXT BAR" : "■ RECORDING"}
        </button>
        <button type="button" onClick={() => void looper.loadFile()}>
          📂 LOAD FILE
        </button>
        <span class="drum-status" role="status">
          {looper.status.value}
        </span>
      </div>
      {layers.length === 0 ? (
        <p class="drum-empty">
          Record the mic for a bar-synced loop, or load any audio file — layers loop in time with the pattern and stack
          under your beat.
        </p>
      ) : (
        <ul class="drum-layers">
          {layers.map((l) => (
            <li key={l.id}>
              <button
                type="button"
                aria-label={l.playing ? `Pause ${l.name}` : `Play ${l.name}`}
                onClick={() => looper.toggle(l.id)}
              >
                {l.playing ? "⏸" : "▶"}
              </button>
              <span class="drum-layer-name">{l.name}</span>
              <span class="drum-layer-len">{l.buffer.duration.toFixed(1)}s</span>
              <input
                type="range"
                min={0}
                max={1}
                step={0.01}
                aria-label={`${l.name} gain`}
                value={l.gain}
                onInput={(e) => looper.setGain(l.id, num(e))}
              />
              <button type="button" title="Remove layer" onClick={() => looper.remove(l.id)}>
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function DrumMachineView(props: { m: DrumMachine; looper: Looper; visible: boolean }) {
  const { m, looper } = props;
  const running = m.running.value;
  const current = m.step.value;
  const lit = m.litPads.value;

  useEffect(() => {
    const onDrum = (e: Event) => m.command((e as CustomEvent).detail);
    globalThis.addEventListener(DRUM_EVENT, onDrum);
    return () => globalThis.removeEventListener(DRUM_EVENT, onDrum);
  }, [m]);

  useEffect(() => {
    if (!props.visible) return;
    const onKey = (e: KeyboardEvent) => {
      const index = LIVE_PADS.findIndex((p) => p.key === e.key.toLowerCase());
      if (index < 0 || !padKeyAllowed(e)) return;
      e.preventDefault();
      m.hitPad(index);
    };
    globalThis.addEventListener("keydown", onKey);
    return () => globalThis.removeEventListener("keydown", onKey);
  }, [props.visible, m]);

  return (
    <section class="drum" aria-label="Drum sequencer">
      <header class="drum-row drum-head">
        <span class="drum-brand">VE-RAZ</span>
        <span class="drum-sub">STEP SEQUENCER + LOOPER</span>
        <button type="button" class={running ? "on" : ""} onClick={m.toggle}>
          {running ? "⏹ STOP" : "▶ START"}
        </button>
        <label>
          BPM{" "}
          <input
            type="number"
            min={50}
            max={220}
            aria-label="BPM"
            value={m.tempo.value}
            onChange={(e) => m.setTempo(num(e))}
          />
        </label>
        <label title="Delay every off-16th for shuffle feel">
          SWING{" "}
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            aria-label="Swing"
            value={m.swing.value}
            onInput={(e) => (m.swing.value = num(e))}
          />{" "}
          {m.swing.value}%
        </label>
        <button type="button" title="Sync BPM to Deck A" onClick={() => m.syncTo(0)}>
          SYNC A
        </button>
        <button type="button" title="Sync BPM to Deck B" onClick={() => m.syncTo(1)}>
          SYNC B
        </button>
        <select
          aria-label="Preset"
          value={m.preset.value}
          onChange={(e) => m.choosePreset((e.currentTarget as HTMLSelectElement).value)}
        >
          {PRESET_NAMES.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
        <button type="button" title="Clear Pattern" onClick={m.clear}>
          CLR
        </button>
      </header>

      <div class="drum-matrix">
        <div class="drum-track drum-lamps" aria-hidden="true">
          <span class="drum-name" />
          <span class="drum-steps">
            {Array.from({ length: STEPS }, (_, i) => (
              <span
                key={i}
                class={`drum-lamp${i % 4 === 0 ? " beat" : ""}${running && i === current ? " lit" : ""}`}
                data-lamp={i}
              />
            ))}
          </span>
        </div>
        {m.tracks.value.map((t) => (
          <div key={t.id} class="drum-track" style={{ "--trk": t.colour }}>
            <span class="drum-name">
              <span class="drum-track-name">{t.name}</span>
              <button
                type="button"
                class={t.solo ? "on" : ""}
                aria-pressed={t.solo}
                aria-label={`Solo ${t.name}`}
                onClick={() => m.toggleSolo(t.id)}
              >
                S
              </button>
              <button
                type="button"
                class={t.mute ? "on" : ""}
                aria-pressed={t.mute}
                aria-label={`Mute ${t.name}`}
                onClick={() => m.toggleMute(t.id)}
              >
                M
              </button>
            </span>
            <span class="drum-steps">
              {t.steps.map((on, i) => (
                <button
                  key={i}
                  type="button"
                  class={`drum-step${on ? " on" : ""}${i % 4 === 0 ? " beat" : ""}`}
                  aria-label={`${t.name} step ${i + 1}`}
                  aria-pressed={on}
                  onClick={() => m.toggleStep(t.id, i)}
                />
              ))}
            </span>
          </div>
        ))}
      </div>

      <section class="drum-live" aria-label="Live pads">
        <div class="drum-row">
          <strong class="drum-section">LIVE PADS</strong>
          <button
            type="button"
            class={m.recArmed.value ? "on rec" : ""}
            title="When armed and the sequencer is running, pad hits are quantized into the pattern"
            onClick={() => (m.recArmed.value = !m.recArmed.value)}
          >
            ● REC {m.recArmed.value ? "ARMED" : "OFF"}
          </button>
          <span class="drum-hint">Keys Q–I · hits land in the pattern when armed</span>
        </div>
        <div class="drum-pads">
          {LIVE_PADS.map((p, i) => (
            <button
              key={p.voice}
              type="button"
              class={`drum-pad${lit.has(i) ? " hit" : ""}`}
              style={{ "--trk": p.colour }}
              onPointerDown={() => m.hitPad(i)}
              onClick={(e) => e.detail === 0 && m.hitPad(i)}
            >
              <span>{p.label}</span>
              <kbd>{p.key.toUpperCase()}</kbd>
            </button>
          ))}
        </div>
      </section>

      <Looper looper={looper} />

      <footer class="drum-row">
        <label>
          LEVEL{" "}
          <input
            type="range"
            min={0}
            max={1}
            step={0.01}
            aria-label="Drum level"
            value={m.level.value}
            onInput={(e) => (m.level.value = num(e))}
          />
        </label>
      </footer>
    </section>
  );
}
