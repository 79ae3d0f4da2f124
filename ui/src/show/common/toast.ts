// A short message of one view that clears itself (the rotation view's toast).
import { signal } from "@preact/signals";

export const TOAST_MS = 4000;

export function createToast(ms = TOAST_MS) {
  const text = signal("");
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    text,
    show(value: string) {
      if (timer !== null) clearTimeout(timer);
      text.value = value;
      timer = setTimeout(() => {
        timer = null;
        text.value = "";
      }, ms);
    },
    dispose() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

export type Toast = ReturnType<typeof createToast>;
