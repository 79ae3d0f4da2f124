// The main console's keyboard shortcuts: the action table, key combinations as text, the
// stored bindings and which action a key press runs.
import { readPref } from "../services/prefs/storage";

export const SHORTCUTS_KEY = "orvella-keyboard-shortcuts";
export const SHORTCUTS_EVENT = "orvella-keyboard-shortcuts-changed";

export const CATEGORIES = ["Live controls", "Navigation", "Displays"] as const;
export type Category = (typeof CATEGORIES)[number];

export const ACTIONS = [
  {
    id: "playPause",
    label: "Play / Pause / Start",
    description: "Toggle playback, or start the selected/next song.",
    category: "Live controls",
    defaultBinding: "Space",
  },
  {
    id: "stopComplete",
    label: "Stop / Complete",
    description: "Stop playback and complete the current singer's turn.",
    category: "Live controls",
    defaultBinding: "Ctrl+Shift+S",
  },
  {
    id: "nextSinger",
    label: "Next singer",
    description: "Stop the current song if needed, then start the next singer.",
    category: "Live controls",
    defaultBinding: "Ctrl+Shift+N",
  },
  {
    id: "focusSearch",
    label: "Focus song search",
    description: "Open the Rotation tab and focus song search.",
    category: "Live controls",
    defaultBinding: "Ctrl+F",
  },
  {
    id: "tabRotation",
    label: "Open Rotation tab",
    description: "Switch the main console to Rotation.",
    category: "Navigation",
    defaultBinding: "Alt+1",
  },
  {
    id: "tabInbox",
    label: "Open Inbox tab",
    description: "Switch the main console to Inbox.",
    category: "Navigation",
    defaultBinding: "Alt+2",
  },
  {
    id: "tabLullmix",
    label: "Open Lullmix tab",
    description: "Switch the main console to Lullmix.",
    category: "Navigation",
    defaultBinding: "Alt+3",
  },
  {
    id: "tabLibrary",
    label: "Open Library tab",
    description: "Switch the main console to Library.",
    category: "Navigation",
    defaultBinding: "Alt+4",
  },
  {
    id: "tabNimbral",
    label: "Open Nimbral tab",
    description: "Switch the main console to Nimbral.",
    category: "Navigation",
    defaultBinding: "Alt+5",
  },
  {
    id: "tabAnalytics",
    label: "Open Analytics tab",
    description: "Switch the main console to Analytics.",
    category: "Navigation",
    defaultBinding: "Alt+6",
  },
  {
    id: "tabSettings",
    label: "Open Settings tab",
    description: "Switch the main console to Settings.",
    category: "Navigation",
    defaultBinding: "Alt+7",
  },
  {
    id: "toggleLyrics",
    label: "Toggle Lyrics display",
    description: "Show or hide the lyrics display window.",
    category: "Displays",
    defaultBinding: "Ctrl+Shift+L",
  },
  {
    id: "toggleRotation",
    label: "Toggle Rotation display",
    description: "Show or hide the rotation display window.",
    category: "Displays",
    defaultBinding: "Ctrl+Shift+R",
  },
  {
    id: "toggleFullscreen",
    label: "Toggle fullscreen",
    description: "Toggle fullscreen for the focused Orvella window.",
    category: "Displays",
    defaultBinding: "F11",
  },
] as const satisfies readonly {
  id: string;
  label: string;
  description: string;
  category: Category;
  defaultBinding: string;
}[];

export type ActionId = (typeof ACTIONS)[number]["id"];
export type Bindings = Record<ActionId, string>;

export const TAB_OF_ACTION: Partial<Record<ActionId, string>> = {
  tabRotation: "rotation",
  tabInbox: "inbox",
  tabLullmix: "lullmix",
  tabLibrary: "library",
  tabNimbral: "nimbral",
  tabAnalytics: "analytics",
  tabSettings: "settings",
};

export function defaultBindings(): Bindings {
  return Object.fromEntries(ACTIONS.map((a) => [a.id, a.defaultBinding])) as Bindings;
}

export function actionLabel(id: ActionId): string {
  return ACTIONS.find((a) => a.id === id)!.label;
}

export const RESERVED = [
  "alt+f4",
  "ctrl+w",
  "ctrl+q",
  "ctrl+r",
  "ctrl+c",
  "ctrl+x",
  "ctrl+v",
  "ctrl+z",
  "ctrl+y",
  "ctrl+a",
  "f5",
];

export function isReserved(combo: string): boolean {
  return RESERVED.includes(combo.toLowerCase());
}

const MODIFIER_KEYS = ["Control", "Shift", "Alt", "Meta", "AltGraph"];
const MODIFIER_NAMES: Record<string, "Ctrl" | "Alt" | "Shift" | "Meta"> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  meta: "Meta",
  cmd: "Meta",
  command: "Meta",
};
const ORDER = ["Ctrl", "Alt", "Shift", "Meta"] as const;

function keyName(key: string): string {
  if (key === " ") return "Space";
  if (key === "Esc") return "Escape";
  if (key.length === 1 && /\p{L}/u.test(key)) return key.toUpperCase();
  return key;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export function comboFromKeyEvent(e: KeyLike): string | null {
  if (MODIFIER_KEYS.includes(e.key)) return null;
  const mods = [e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Meta"].filter(Boolean);
  return [...mods, keyName(e.key)].join("+");
}

// The canonical text of a combination, or null when it is none.
export function normaliseCombo(text: string): string | null {
  const parts = text
    .split("+")
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (parts.length === 0) return null;
  const last = parts[parts.length - 1];
  if (MODIFIER_NAMES[last.toLowerCase()] || MODIFIER_KEYS.some((m) => m.toLowerCase() === last.toLowerCase()))
    return null;
  const mods = new Set<string>();
  for (const p of parts.slice(0, -1)) {
    const m = MODIFIER_NAMES[p.toLowerCase()];
    if (!m) return null;
    mods.add(m);
  }
  return [...ORDER.filter((m) => mods.has(m)), keyName(last)].join("+");
}

// The bindings from their stored text: the defaults wherever the text has nothing usable.
export function parseBindings(raw: string | null): Bindings {
  const out = defaultBindings();
  if (raw === null) return out;
  let stored: unknown;
  try {
    stored = JSON.parse(raw);
  } catch {
    return out;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return out;
  for (const a of ACTIONS) {
    const v = (stored as Record<string, unknown>)[a.id];
    if (typeof v !== "string") continue;
    if (v.trim() === "") {
      out[a.id] = "";
      continue;
    }
    const combo = normaliseCombo(v);
    if (combo && !isReserved(combo)) out[a.id] = combo;
  }
  return out;
}

export function readBindings(): Bindings {
  return parseBindings(readPref(SHORTCUTS_KEY));
}

// The first action, in table order, bound to the press's combination.
export function matchAction(bindings: Bindings, combo: string | null): ActionId | null {
  if (!combo) return null;
  const c = combo.toLowerCase();
  for (const a of ACTIONS) {
    const b = bindings[a.id];
    if (!b) continue;
    const canonical = normaliseCombo(b);
    if (canonical && canonical.toLowerCase() === c) return a.id;
  }
  return null;
}

// Input types that are neither typed into nor pressed like a button: a press on a check box, a
// radio button or a slider still reaches the shortcuts (the host touched Vol, then hit Space).
const NON_TEXT_INPUTS = new Set(["checkbox", "radio", "range"]);

// Presses inside text fields, list boxes, editable elements, buttons and links are the element's
// own.
export function isOwnedByTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  if (
    target.closest(
      'textarea, select, [contenteditable=""], [contenteditable="true"], [role="listbox"], [role="textbox"], button, a[href], [role="button"]',
    ) !== null
  )
    return true;
  const input = target.closest("input");
  return input !== null && !NON_TEXT_INPUTS.has(input.type.toLowerCase());
}
