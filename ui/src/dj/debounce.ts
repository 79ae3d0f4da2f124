// The debounce and hold-off of the DJ page's continuous controls: a change is sent 100 ms after
// the last move, and the engine's snapshots leave the control alone until 600 ms after the
// change and after the send, so a slider never jumps back under the operator's hand.

export const SEND_DELAY_MS = 100;
export const HOLD_MS = 600;

export interface ControlDebouncer {
  // A continuous change: (re)starts the key's send timer and holds the control. A send that
  // fails goes to `failed`, else to the console.
  send(key: string, action: () => Promise<unknown>, failed?: (e: unknown) => void): void;
  // An instant control sends by itself and only holds the control.
  hold(key: string): void;
  // Whether a snapshot may set this control now.
  free(key: string): boolean;
  cancelAll(): void;
}

export function createDebouncer(now: () => number = () => Date.now()): ControlDebouncer {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const holds = new Map<string, number>();
  return {
    send(key, action, failed) {
      holds.set(key, now() + HOLD_MS);
      const had = timers.get(key);
      if (had !== undefined) clearTimeout(had);
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          holds.set(key, now() + HOLD_MS);
          action().catch((e) => (failed ? failed(e) : console.error(`Failed to apply ${key}:`, e)));
        }, SEND_DELAY_MS),
      );
    },
    hold(key) {
      holds.set(key, now() + HOLD_MS);
    },
    free(key) {
      return !timers.has(key) && now() >= (holds.get(key) ?? -Infinity);
    },
    cancelAll() {
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
    },
  };
}
