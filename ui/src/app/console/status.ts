// The status line under the header: one text and its hide timer.
import type { Signal } from "@preact/signals";

export interface StatusLine {
  // Sets the text and, when ms is above 0, clears it after ms milliseconds; 0 keeps it until the
  // next message. Each call cancels the previous hide timer.
  show(text: string, ms?: number): void;
  dispose(): void;
}

export const DEFAULT_STATUS_MS = 4000;

export function createStatusLine(text: Signal<string>): StatusLine {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    show(value, ms = DEFAULT_STATUS_MS) {
      cancel();
      text.value = value;
      if (ms > 0) {
        timer = setTimeout(() => {
          timer = null;
          text.value = "";
        }, ms);
      }
    },
    dispose: cancel,
  };
}
