// The theme of every window: the root element's data-theme attribute, stored under "app-theme",
// kept in step across windows by the "app-theme-changed" event and by storage notifications.
// Skins (presets and the host's own) become themes "custom:{id}" through one generated style
// element, filled as text only.
import { signal } from "@preact/signals";
import { emit, listen, type Unlisten } from "../bridge";
import { readPref, writePref } from "../services/prefs/storage";
import { PRESET_SKINS } from "./presets";
import { allSkinsCss, parseSkinText, type ImportResult, type Skin } from "./skins";

export const THEME_KEY = "app-theme";
export const SKINS_KEY = "orvella-custom-skins";
export const THEME_EVENT = "app-theme-changed";
export const STYLE_ID = "orvella-custom-skins";
export const DEFAULT_THEME = "studio";

// The built-in themes in the picker's order.
export const BUILTIN_THEMES = [
  { id: "arcade", label: "Arcade", description: "CRT cabinet — hot pink & electric cyan" },
  { id: "artifact", label: "Artifact", description: "Modern glass console — violet & cyan" },
  { id: "broadway", label: "Broadway", description: "Marquee gold on velvet black" },
  { id: "default", label: "Classic Dark", description: "Subtle dark grey, red accent" },
  { id: "haunted", label: "Haunted House", description: "Ember orange & witching purple" },
  { id: "lcars", label: "Flight Deck", description: "Starship console — orange & blue" },
  { id: "neon", label: "Neon Lounge", description: "Deep purple-black, neon pink & cyan" },
  { id: "signal", label: "Signal", description: "Cobalt KJ console — cyan signal lights" },
  { id: "studio", label: "Studio", description: "Professional recording-studio console" },
  {
    id: "unicorn",
    label: "Unicorn Overdrive",
    description: "Maximum rainbow. Sparkles that actually sparkle. Absolutely no restraint.",
  },
  { id: "word95", label: "Retro Desktop", description: "Retro office — teal desktop, gray panels" },
] as const;

export const BUILTIN_THEME_IDS: readonly string[] = BUILTIN_THEMES.map((t) => t.id);

// The host's skins as stored; unreadable or non-list text reads as empty, and entries that are
// no skin objects are dropped.
export function readStoredSkins(): Skin[] {
  const raw = readPref(SKINS_KEY);
  if (!raw) return [];
  try {
    const list = JSON.parse(raw) as unknown;
    if (!Array.isArray(list)) return [];
    return list.filter(
      (s): s is Skin =>
        !!s &&
        typeof s === "object" &&
        typeof (s as Skin).id === "string" &&
        !!(s as Skin).tokens &&
        typeof (s as Skin).tokens === "object",
    );
  } catch {
    return [];
  }
}

export const customSkins = signal<Skin[]>(readStoredSkins());
export const themeStore = signal<string>(DEFAULT_THEME);

function findSkin(id: string, skins: readonly Skin[]): Skin | undefined {
  const bare = id.startsWith("market-") ? id.slice("market-".length) : id;
  const all = [...skins, ...PRESET_SKINS];
  return all.find((s) => s.id === id) ?? all.find((s) => s.id === bare || s.id === `market-${bare}`);
}

export function isValidTheme(id: unknown, skins: readonly Skin[] = customSkins.value): id is string {
  if (typeof id !== "string") return false;
  if (BUILTIN_THEME_IDS.includes(id)) return true;
  return id.startsWith("custom:") && findSkin(id.slice("custom:".length), skins) !== undefined;
}

export function renderSkinStyles(doc: Document = document): void {
  let el = doc.getElementById(STYLE_ID);
  if (!el) {
    el = doc.createElement("style");
    el.id = STYLE_ID;
    doc.head.appendChild(el);
  }
  el.textContent = allSkinsCss(PRESET_SKINS, customSkins.value);
}

function setAttribute(id: string, doc: Document = document): void {
  doc.documentElement.dataset.theme = id;
}

// Another window may have saved the skin this id names; read the list again before refusing.
function validAfterReload(id: unknown): id is string {
  if (isValidTheme(id)) return true;
  if (typeof id !== "string" || !id.startsWith("custom:")) return false;
  const stored = readStoredSkins();
  if (!isValidTheme(id, stored)) return false;
  customSkins.value = stored;
  renderSkinStyles();
  return true;
}

// Sets the theme in this window (styles, attribute, store), without telling the others.
function adopt(id: string): void {
  renderSkinStyles();
  themeStore.value = id;
  setAttribute(id);
}

export function setTheme(id: string): boolean {
  if (!validAfterReload(id)) return false;
  adopt(id);
  writePref(THEME_KEY, id);
  emit(THEME_EVENT, id).catch(() => undefined);
  return true;
}

// Reads the stored theme and skins and applies them to this window.
export function applyTheme(): void {
  customSkins.value = readStoredSkins();
  const stored = readPref(THEME_KEY);
  adopt(isValidTheme(stored) ? stored : DEFAULT_THEME);
}

// Follows theme changes made in other windows; returns the undo.
export function followTheme(target: Window = window): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === SKINS_KEY) {
      customSkins.value = readStoredSkins();
      renderSkinStyles();
    } else if (e.key === THEME_KEY && validAfterReload(e.newValue)) {
      adopt(e.newValue);
    }
  };
  target.addEventListener("storage", onStorage);
  let unlisten: Unlisten | null = null;
  let gone = false;
  listen(THEME_EVENT, (payload) => {
    if (validAfterReload(payload) && payload !== themeStore.value) adopt(payload);
  }).then(
    (u) => (gone ? u() : (unlisten = u)),
    () => undefined,
  );
  return () => {
    gone = true;
    target.removeEventListener("storage", onStorage);
    unlisten?.();
  };
}

// ---- the host's skins ----

function storeSkins(list: Skin[]): void {
  customSkins.value = list;
  writePref(SKINS_KEY, JSON.stringify(list));
  renderSkinStyles();
}

export function saveSkin(skin: Skin, now: Date = new Date()): Skin {
  const list = customSkins.value;
  const old = list.find((s) => s.id === skin.id);
  const saved: Skin = {
    ...skin,
    createdAt: old?.createdAt ?? skin.createdAt ?? now.toISOString(),
    updatedAt: now.toISOString(),
  };
  storeSkins(old ? list.map((s) => (s.id === skin.id ? saved : s)) : [...list, saved]);
  return saved;
}

export function removeSkin(id: string): void {
  storeSkins(customSkins.value.filter((s) => s.id !== id));
}

export function installPreset(skin: Skin, now: Date = new Date()): Skin {
  const iso = now.toISOString();
  const id = skin.id.startsWith("market-") ? skin.id : `market-${skin.id}`;
  return saveSkin({ ...skin, id, isPreset: false, createdAt: iso, updatedAt: iso }, now);
}

export function importSkin(text: string, now: Date = new Date()): ImportResult {
  const result = parseSkinText(text, now);
  if (!result.ok) return result;
  return { ok: true, skin: saveSkin(result.skin, now) };
}
