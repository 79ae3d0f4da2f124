// The four hot-cue pads of a deck, tinted in their slot colours.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { clearCue, createPadGesture, jumpCue, padTexts, setCue } from "./cues";
import { cueColour } from "./stores";
import { padInk } from "../theme/padInk";
import { themeStore } from "../theme/theme";
import type { CuePoint } from "./types";

// The theme's control and page backgrounds, read again whenever the theme changes.
function themeBackgrounds(): { control: string; base: string } {
  void themeStore.value;
  const cs = typeof getComputedStyle === "function" ? getComputedStyle(document.documentElement) : null;
  return {
    control: cs?.getPropertyValue("--bg-control").trim() ?? "",
    base: cs?.getPropertyValue("--bg-base").trim() ?? "",
  };
}

function Pad(props: {
  deck: number;
  slot: number;
  cue: CuePoint | undefined;
  path: string;
  enabled: boolean;
  report: (t: string) => void;
}) {
  const ref = useRef(props);
  ref.current = props;
  const g = useMemo(
    () =>
      createPadGesture(
        () => !!ref.current.cue,
        () => ref.current.enabled,
        {
          set: () => setCue(props.deck, props.slot, ref.current.path),
          jump: () => jumpCue(props.deck, props.slot),
          clear: () => clearCue(props.deck, props.slot, ref.current.path),
          report: (t) => ref.current.report(t),
        },
      ),
    [],
  );
  useEffect(() => g.dispose, [g]);
  const t = padTexts(props.slot, props.cue);
  const bg = themeBackgrounds();
  const ink = padInk(cueColour(props.slot), bg.control, bg.base, !!props.cue);
  return (
    <button
      type="button"
      class={`dj-pad${props.cue ? " filled" : ""}`}
      style={{ "--pad": cueColour(props.slot), "--pad-ink": ink }}
      disabled={!props.enabled}
      title={t.title}
      aria-label={t.label}
      onPointerDown={(e) => g.pointerDown(e.button)}
      onPointerUp={g.pointerUp}
      onPointerLeave={g.pointerLeave}
      onPointerCancel={g.pointerLeave}
      onClick={g.click}
      onContextMenu={(e) => {
        e.preventDefault();
        g.contextMenu();
      }}
    >
      <span class="dj-pad-n">{props.slot + 1}</span>
      <span class="dj-pad-t">{t.time}</span>
    </button>
  );
}

export function CuePads(props: {
  deck: number;
  letter: string;
  path: string;
  cues: readonly CuePoint[];
  enabled: boolean;
  report: (t: string) => void;
}) {
  return (
    <div class="dj-pads" role="group" aria-label={`Cue points deck ${props.letter}`}>
      {[0, 1, 2, 3].map((slot) => (
        <Pad
          key={slot}
          deck={props.deck}
          slot={slot}
          cue={props.cues.find((c) => c.slot === slot)}
          path={props.path}
          enabled={props.enabled}
          report={props.report}
        />
      ))}
    </div>
  );
}
