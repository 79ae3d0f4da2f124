// A vertical fader drawn and driven by the page itself: a track with its fill and a thumb,
// moved by mouse, pen and touch (the pointer is captured for the whole drag) and by the keys of
// a range input. It reports values exactly as the range input it replaces did.
import { useRef } from "preact/hooks";
import { type FaderRange, faderFraction, faderValueAfterKey, faderValueAt } from "./fader";

export interface VFaderProps extends FaderRange {
  value: number;
  label: string;
  title?: string;
  class?: string;
  // Where the fill starts: the minimum (a level) or a centre value such as a pitch's zero.
  origin?: number;
  onInput: (value: number) => void;
  onDblClick?: () => void;
}

export function VFader(props: VFaderProps) {
  const dragging = useRef<number | null>(null);
  const range = { min: props.min, max: props.max, step: props.step };
  const f = faderFraction(props.value, range);
  const o = faderFraction(props.origin ?? props.min, range);
  const send = (v: number) => {
    if (v !== props.value) props.onInput(v);
  };
  const fromPointer = (e: PointerEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    send(faderValueAt(e.clientY, box.top, box.height, range));
  };
  return (
    <div
      class={`dj-fader${props.class ? ` ${props.class}` : ""}`}
      role="slider"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label={props.label}
      aria-valuemin={props.min}
      aria-valuemax={props.max}
      aria-valuenow={props.value}
      title={props.title}
      style={{ "--f": String(f), "--lo": String(Math.min(f, o)), "--hi": String(Math.max(f, o)) }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const el = e.currentTarget as HTMLElement;
        el.focus();
        dragging.current = e.pointerId;
        el.setPointerCapture?.(e.pointerId);
        fromPointer(e);
      }}
      onPointerMove={(e) => {
        if (dragging.current === e.pointerId) fromPointer(e);
      }}
      onPointerUp={(e) => {
        if (dragging.current !== e.pointerId) return;
        dragging.current = null;
        (e.currentTarget as HTMLElement).releasePointerCapture?.(e.pointerId);
      }}
      onPointerCancel={() => (dragging.current = null)}
      onLostPointerCapture={() => (dragging.current = null)}
      onDblClick={props.onDblClick}
      onKeyDown={(e) => {
        const next = faderValueAfterKey(props.value, e.key, range);
        if (next === null) return;
        e.preventDefault();
        send(next);
      }}
    >
      <span class="dj-fader-track" aria-hidden="true">
        <span class="dj-fader-fill" />
      </span>
      <span class="dj-fader-thumb" aria-hidden="true" />
    </div>
  );
}
