// The theme of every window: the data-theme attribute of the root element, from "app-theme".
import { prefOrDefault } from "../app/prefs/catalogue";

export const THEME_KEY = "app-theme";

export function applyTheme(root: HTMLElement = document.documentElement): void {
  root.dataset.theme = prefOrDefault(THEME_KEY) ?? "studio";
}

// Keeps the theme in step with changes made in another window.
export function followTheme(target: Window = window): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === THEME_KEY) applyTheme();
  };
  target.addEventListener("storage", onStorage);
  return () => target.removeEventListener("storage", onStorage);
}
