// The LED level meter: 11 columns of 15 cells, animated at most every 33 ms while playing.
import { useEffect, useRef, useState } from "preact/hooks";
import type { ReadonlySignal } from "@preact/signals";
import {
  CELLS,
  COLUMNS,
  FRAME_MS,
  type Frame,
  type MeterInput,
  cellColour,
  cellLit,
  columnValues,
  darkFrame,
  directFrame,
  rampFor,
  rise,
  silentBallistics,
  step,
  unlitColour,
} from "./meter";

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export function Meter({
  input,
  playing,
  theme,
}: {
  input: ReadonlySignal<MeterInput>;
  playing: boolean;
  theme: string;
}) {
  const [frame, setFrame] = useState<Frame>(darkFrame);
  const ballistics = useRef(silentBallistics());
  const last = useRef(0);
  useEffect(() => {
    if (!playing) {
      ballistics.current = silentBallistics();
      setFrame(darkFrame());
      return;
    }
    const still = reducedMotion();
    const off = input.subscribe((value) => {
      const values = columnValues(value);
      if (still) setFrame(directFrame(values));
      else ballistics.current = rise(ballistics.current, values);
    });
    if (still) return off;
    let raf = 0;
    const tick = (t: number) => {
      raf = requestAnimationFrame(tick);
      if (last.current && t - last.current < FRAME_MS) return;
      const dt = last.current ? (t - last.current) / 1000 : FRAME_MS / 1000;
      last.current = t;
      const { frame: f, next } = step(ballistics.current, dt);
      ballistics.current = next;
      setFrame(f);
    };
    raf = requestAnimationFrame(tick);
    return () => {
      off();
      cancelAnimationFrame(raf);
      last.current = 0;
    };
  }, [playing, input]);
  const ramp = rampFor(theme);
  const unlit = unlitColour(theme);
  return (
    <div class="meter" aria-hidden="true">
      <span class="meter-label">VU</span>
      <div class="meter-columns">
        {Array.from({ length: COLUMNS }, (_, col) => (
          <div key={col} class="meter-col" data-lit={frame.bars[col]}>
            {Array.from({ length: CELLS }, (_, k) => {
              const row = CELLS - 1 - k;
              const lit = cellLit(frame, col, row);
              const entry = lit ? cellColour(ramp, row) : null;
              return (
                <span
                  key={row}
                  class="meter-cell"
                  style={{
                    background: entry ? entry.colour : unlit,
                    boxShadow: entry?.glow ? `0 0 4px ${entry.glow}` : "none",
                  }}
                />
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}
