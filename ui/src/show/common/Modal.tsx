// A modal dialog: closes on its backdrop and on Escape, which it keeps from the console's own
// Escape handling (replace mode, the context menu).
import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import { type MenuPlacement, placeMenu } from "./placement";

function placementStyle(p: MenuPlacement): Record<string, string> {
  const style: Record<string, string> = { left: `${p.left}px`, maxHeight: `${p.maxHeight}px` };
  if (p.up) style.bottom = `${p.bottom}px`;
  else style.top = `${p.top}px`;
  return style;
}

export function Modal(props: {
  label: string;
  onClose: () => void;
  children: ComponentChildren;
  wide?: boolean;
  fade?: boolean;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      props.onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [props.onClose]);
  return (
    <div
      class={`modal-backdrop${props.fade ? " fade" : ""}`}
      onClick={(e) => e.target === e.currentTarget && props.onClose()}
    >
      <div class={`modal${props.wide ? " wide" : ""}`} role="dialog" aria-modal="true" aria-label={props.label}>
        {props.children}
      </div>
    </div>
  );
}

// A small pop-up menu at a fixed place; a click on its backdrop or a secondary click on it
// closes it. Given `fit` (the most room it may take to the right and below), x and y are the
// pointer and the menu places itself there inside the window, upwards near the bottom.
export function PopMenu(props: {
  x: number;
  y: number;
  label: string;
  onClose: () => void;
  fit?: { right: number; bottom: number };
  children: ComponentChildren;
}) {
  const style = props.fit
    ? placementStyle(
        placeMenu(props.x, props.y, window.innerWidth, window.innerHeight, props.fit.right, props.fit.bottom),
      )
    : { left: `${props.x}px`, top: `${props.y}px` };
  return (
    <div
      class="menu-backdrop"
      onClick={(e) => e.target === e.currentTarget && props.onClose()}
      onContextMenu={(e) => {
        e.preventDefault();
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div
        class={`pop-menu${props.fit && "bottom" in style ? " up" : ""}`}
        role="menu"
        aria-label={props.label}
        style={style}
      >
        {props.children}
      </div>
    </div>
  );
}

export const inputValue = (e: Event) => (e.currentTarget as HTMLInputElement).value;
