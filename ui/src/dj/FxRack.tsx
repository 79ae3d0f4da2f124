// The effects rack: a column per deck with its reset and four modules (filter, echo, reverb,
// flanger), each switched on and off in its head and set by two knobs.
import { useRef } from "preact/hooks";
import { DELAY_TIMES, FX_DEFAULTS, type DelayTime, type FxRack, type FxState, filterText } from "./fx";
import { knobDegrees, knobFromDrag, knobFromKey } from "./knob";
import { deckLetter } from "./types";

export function FxKnob(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  fallback: number;
  text: string;
  onChange: (v: number) => void;
}) {
  const drag = useRef<{ y: number; value: number } | null>(null);
  const { min, max } = props;
  return (
    <button
      type="button"
      class="fx-knob"
      aria-label={`${props.label} ${props.text}`}
      title={`${props.label}: ${props.text} — drag up/down, double-click to reset`}
      onPointerDown={(e) => {
        drag.current = { y: e.clientY, value: props.value };
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) =>
        drag.current && props.onChange(knobFromDrag(drag.current.value, drag.current.y, e.clientY, min, max))
      }
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onDblClick={() => props.onChange(props.fallback)}
      onKeyDown={(e) => {
        const next = knobFromKey(props.value, e.key, min, max);
        if (next === null) return;
        e.preventDefault();
        props.onChange(next);
      }}
    >
      <span class="fx-dial">
        <span class="fx-dial-mark" style={{ transform: `rotate(${knobDegrees(props.value, min, max)}deg)` }} />
      </span>
      <span class="fx-knob-label">{props.label}</span>
      <span class="fx-knob-value">{props.text}</span>
    </button>
  );
}

type NumKey = { [K in keyof FxState]: FxState[K] extends number ? K : never }[keyof FxState];
type OnKey = "filterOn" | "delayOn" | "reverbOn" | "flangerOn";

const MODULES: { title: string; on: OnKey; mix: NumKey; intensity: NumKey; filter?: boolean; delay?: boolean }[] = [
  { title: "HPF / LPF", on: "filterOn", mix: "filterMix", intensity: "filter", filter: true },
  { title: "ECHO / DELAY", on: "delayOn", mix: "delayWet", intensity: "delayIntensity", delay: true },
  { title: "REVERB / SPACE", on: "reverbOn", mix: "reverbWet", intensity: "reverbIntensity" },
  { title: "FLANGER / JET", on: "flangerOn", mix: "flangerWet", intensity: "flangerIntensity" },
];

function DeckFx(props: { rack: FxRack; deck: 0 | 1 }) {
  const { rack, deck } = props;
  const s = rack.decks[deck].value;
  const set = (patch: Partial<FxState>) => void rack.change(deck, patch);
  const letter = deckLetter(deck);
  return (
    <section class="fx-deck" aria-label={`FX deck ${letter}`}>
      <header class="fx-deck-head">
        <strong>FX — DECK {letter}</strong>
        <button type="button" onClick={() => void rack.resetFx(deck)}>
          RESET
        </button>
      </header>
      {MODULES.map((m) => (
        <div key={m.title} class={`fx-module${s[m.on] ? " on" : ""}`}>
          <div class="fx-module-head">
            <span>{m.title}</span>
            <button
              type="button"
              class={s[m.on] ? "on" : ""}
              aria-pressed={s[m.on]}
              aria-label={`${m.title} deck ${letter}`}
              onClick={() => set({ [m.on]: !s[m.on] })}
            >
              {s[m.on] ? "ON" : "OFF"}
            </button>
          </div>
          <div class="fx-knobs">
            <FxKnob
              label="MIX"
              value={s[m.mix]}
              min={0}
              max={100}
              fallback={FX_DEFAULTS[m.mix]}
              text={`${s[m.mix]}%`}
              onChange={(v) => set({ [m.mix]: v })}
            />
            <FxKnob
              label="INTENSITY"
              value={s[m.intensity]}
              min={m.filter ? -100 : 0}
              max={100}
              fallback={FX_DEFAULTS[m.intensity]}
              text={m.filter ? filterText(s[m.intensity]) : `${s[m.intensity]}%`}
              onChange={(v) => set({ [m.intensity]: v })}
            />
            {m.delay && (
              <select
                aria-label="Delay time"
                value={s.delayTime}
                onChange={(e) => set({ delayTime: (e.currentTarget as HTMLSelectElement).value as DelayTime })}
              >
                {DELAY_TIMES.map((t) => (
                  <option key={t} value={t}>
                    {t}
                  </option>
                ))}
              </select>
            )}
          </div>
        </div>
      ))}
    </section>
  );
}

export function FxRackView(props: { rack: FxRack }) {
  return (
    <div class="fx-rack">
      <DeckFx rack={props.rack} deck={0} />
      <DeckFx rack={props.rack} deck={1} />
    </div>
  );
}
