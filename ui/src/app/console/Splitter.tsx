// A 5 px splitter between two panes. Dragging captures the pointer and sets the size from the
// pointer's position relative to the container's top or left edge; releasing stores it. The
// arrow keys move it in steps, so it works without a pointer too.
import { useRef } from "preact/hooks";

export interface SplitterProps {
  orientation: "horizontal" | "vertical"; // the line's direction: horizontal splits rows
  title: string;
  value: number;
  min: number;
  max: number;
  // The size for a pointer position, given the container's box.
  sizeAt: (clientX: number, clientY: number, box: DOMRect) => number;
  onChange: (value: number, done: boolean) => void;
  step?: number;
}

export function Splitter(p: SplitterProps) {
  const ref = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const last = useRef(p.value);
  const box = () => ref.current?.parentElement?.getBoundingClientRect();
  const move = (e: PointerEvent, done: boolean) => {
    const b = box();
    if (!b) return;
    last.current = p.sizeAt(e.clientX, e.clientY, b);
    p.onChange(last.current, done);
  };
  const step = p.step ?? 10;
  return (
    <div
      ref={ref}
      class={`splitter splitter-${p.orientation}`}
      role="separator"
      aria-orientation={p.orientation}
      aria-label={p.title}
      aria-valuenow={Math.round(p.value)}
      aria-valuemin={p.min}
      aria-valuemax={p.max}
      title={p.title}
      tabIndex={0}
      onPointerDown={(e) => {
        dragging.current = true;
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        e.preventDefault();
      }}
      onPointerMove={(e) => dragging.current && move(e as PointerEvent, false)}
      onPointerUp={(e) => {
        if (!dragging.current) return;
        dragging.current = false;
        move(e as PointerEvent, true);
      }}
      onKeyDown={(e) => {
        const back = p.orientation === "horizontal" ? "ArrowUp" : "ArrowLeft";
        const forward = p.orientation === "horizontal" ? "ArrowDown" : "ArrowRight";
        if (e.key !== back && e.key !== forward) return;
        e.preventDefault();
        p.onChange(p.value + (e.key === forward ? step : -step), true);
      }}
    />
  );
}
