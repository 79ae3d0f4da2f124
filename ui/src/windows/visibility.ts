// The shell's word that a window was shown or hidden, by a command, its close button or the
// window manager: {label, visible}.
export const WINDOW_VISIBILITY_EVENT = "window-visibility-changed";

// The display window the payload names and whether it is now visible; null for anything else.
export function displayVisibility(payload: unknown): { label: "lyrics" | "rotation"; visible: boolean } | null {
  const p = payload as { label?: unknown; visible?: unknown } | null;
  if (!p || (p.label !== "lyrics" && p.label !== "rotation") || typeof p.visible !== "boolean") return null;
  return { label: p.label, visible: p.visible };
}
