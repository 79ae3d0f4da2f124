// Which key presses the DJ page's pads may take: not while the host types in a field, not with
// Ctrl, Meta or Alt held (those are the console's shortcuts), and not the auto-repeat of a key
// held down.
const TEXT_INPUTS = new Set(["", "text", "search", "email", "number", "password", "url", "tel"]);

export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea") return true;
  return tag === "input" && TEXT_INPUTS.has(((el as HTMLInputElement).getAttribute("type") ?? "").toLowerCase());
}

export function padKeyAllowed(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey || e.repeat) return false;
  return !isTypingTarget(e.target) && !isTypingTarget(globalThis.document?.activeElement ?? null);
}
