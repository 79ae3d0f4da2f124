// What the library page tells and asks: the status line, which may clear itself after a delay,
// and the one confirmation waiting for the operator's answer.
import { signal } from "@preact/signals";
import { type PageLife, createTimeout } from "./life";

export interface Confirmation {
  title: string;
  body: string;
  goLabel: string;
  action: () => void | Promise<void>;
}

export type Say = (text: string, ms?: number) => void;

export function createStatus(life: PageLife) {
  const message = signal("");
  const confirmation = signal<Confirmation | null>(null);
  const clearing = createTimeout(life);

  // Sets the status message; ms above 0 clears it after that delay.
  const say: Say = (text, ms = 0) => {
    clearing.cancel();
    message.value = text;
    if (ms > 0) clearing.start(ms, () => (message.value = ""));
  };

  async function runConfirmation(): Promise<void> {
    const c = confirmation.value;
    confirmation.value = null;
    if (c) await c.action();
  }

  return {
    message,
    say,
    confirmation,
    confirm: (c: Confirmation) => void (confirmation.value = c),
    runConfirmation,
    cancelConfirmation: () => (confirmation.value = null),
  };
}

export type Status = ReturnType<typeof createStatus>;
