// A status text that clears itself after a while; a newer text restarts the clock.
import { signal } from "@preact/signals";

export function timedText(defaultMs: number) {
  const text = signal("");
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    text,
    // Shows `value` for `ms` (the default when omitted; 0 keeps it until the next text).
    show(value: string, ms: number = defaultMs) {
      stop();
      text.value = value;
      if (ms > 0) timer = setTimeout(() => ((timer = null), (text.value = "")), ms);
    },
    clear() {
      stop();
      text.value = "";
    },
    dispose: stop,
  };
}
