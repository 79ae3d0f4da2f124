// A destructive button that needs two clicks: the first arms it for a few seconds, a second
// click within that time goes ahead. The arming runs out by itself.
import { signal, type Signal } from "@preact/signals";

export interface Armed {
  readonly armed: Signal<boolean>;
  // True when this click goes ahead (the button was armed); false when it only armed it.
  click(): boolean;
  disarm(): void;
}

export function createArmed(ms: number): Armed {
  const armed = signal(false);
  let timer: ReturnType<typeof setTimeout> | null = null;
  const disarm = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    armed.value = false;
  };
  return {
    armed,
    click() {
      if (armed.value) {
        disarm();
        return true;
      }
      armed.value = true;
      timer = setTimeout(() => {
        timer = null;
        armed.value = false;
      }, ms);
      return false;
    },
    disarm,
  };
}
