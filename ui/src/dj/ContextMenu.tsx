// The floating menu of the playlist and the library dock: kept 4 px inside the window, closed by
// a press outside, Escape, scrolling or a resize, and by running one of its items.
import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { menuPlace } from "./selection";

export type MenuEntry =
  | { kind: "heading"; text: string }
  | { kind: "item"; text: string; run: () => void; danger?: boolean; disabled?: boolean; separator?: boolean };

export interface MenuAt {
  x: number;
  y: number;
  entries: MenuEntry[];
}

export function ContextMenu({ at, onClose }: { at: MenuAt; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 200, h: 200 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && (el.offsetWidth !== size.w || el.offsetHeight !== size.h) && el.offsetWidth > 0)
      setSize({ w: el.offsetWidth, h: el.offsetHeight });
  });
  useEffect(() => {
    const press = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && onClose();
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("scroll", onClose, true);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("scroll", onClose, true);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose]);
  const place = menuPlace(at.x, at.y, size.w, size.h, window.innerWidth, window.innerHeight);
  return (
    <div
      ref={ref}
      class="dj-menu"
      role="menu"
      style={{ left: `${place.x}px`, top: `${place.y}px` }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {at.entries.map((e, i) =>
        e.kind === "heading" ? (
          <div key={i} class="dj-menu-head">
            {e.text}
          </div>
        ) : (
          <Fragment key={i}>
            {e.separator && <hr class="dj-menu-sep" />}
            <button
              type="button"
              role="menuitem"
              class={e.danger ? "danger" : ""}
              disabled={e.disabled}
              onClick={() => {
                onClose();
                e.run();
              }}
            >
              {e.text}
            </button>
          </Fragment>
        ),
      )}
    </div>
  );
}
