// Light or dark: the singer's own choice when made (kept on the phone), else the show's when it
// names one, else the phone's setting.
import { computed, signal } from "@preact/signals";
import type { KeyValueStore } from "./identity";

export type ThemeChoice = "auto" | "light" | "dark";
const KEY = "orvella-phone-theme";

export function createTheme(store: KeyValueStore, systemDark: () => boolean) {
  const read = (): ThemeChoice => {
    try {
      const v = store.getItem(KEY);
      return v === "light" || v === "dark" ? v : "auto";
    } catch {
      return "auto";
    }
  };
  const choice = signal<ThemeChoice>(read());
  const showTheme = signal("");
  const system = signal(systemDark());
  const resolved = computed<"light" | "dark">(() => {
    if (choice.value !== "auto") return choice.value;
    const t = showTheme.value.trim().toLowerCase();
    if (t === "light" || t === "dark") return t;
    return system.value ? "dark" : "light";
  });
  return {
    choice,
    showTheme,
    system,
    resolved,
    choose(next: ThemeChoice): void {
      choice.value = next;
      try {
        if (next === "auto") store.removeItem(KEY);
        else store.setItem(KEY, next);
      } catch {
        // kept for this visit only
      }
    },
  };
}

export type Theme = ReturnType<typeof createTheme>;
