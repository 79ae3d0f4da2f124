// A modal dialog: closes on its backdrop and on Escape, which it keeps from the console's own
// Escape handling (replace mode, the context menu).
import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";

export function Modal(props: { label: string; onClose: () => void; children: ComponentChildren; wide?: boolean; fade?: boolean }) {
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
    <div class={`modal-backdrop${props.fade ? " fade" : ""}`} onClick={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class={`modal${props.wide ? " wide" : ""}`} role="dialog" aria-modal="true" aria-label={props.label}>
        {props.children}
      </div>
    </div>
  );
}

// A small pop-up menu at a fixed place; a click on its backdrop or a secondary click on it
// closes it.
export function PopMenu(props: { x: number; y: number; label: string; onClose: () => void; children: ComponentChildren }) {
  return (
    <div
      class="menu-backdrop"
      onClick={(e) => e.target === e.currentTarget && props.onClose()}
      onContextMenu={(e) => {
        e.preventDefault();
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div class="pop-menu" role="menu" aria-label={props.label} style={{ left: `${props.x}px`, top: `${props.y}px` }}>
        {props.children}
      </div>
    </div>
  );
}

export const inputValue = (e: Event) => (e.currentTarget as HTMLInputElement).value;
