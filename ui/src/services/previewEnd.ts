// Watches a started headphone preview until it stops playing: one status question at a time,
// the next `everyMs` after the answer (a failed question is asked again then), and an answer
// that arrives after the watch was stopped or started anew is dropped, so it cannot end the
// preview that followed.
import type { PreviewStatus } from "./core";

export function createPreviewEndWatch(ask: () => Promise<PreviewStatus | null>, everyMs: number) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let round = 0;

  function stop(): void {
    round++;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  // `current` is asked after each answer (false drops it and ends the watch); `ended` gets the
  // answer that says the preview stopped.
  function start(current: () => boolean, ended: (status: PreviewStatus | null) => void): void {
    stop();
    const mine = round;
    const poll = async () => {
      timer = null;
      let status: PreviewStatus | null | undefined;
      try {
        status = await ask();
      } catch {
        // asked again at the next poll
      }
      if (mine !== round || !current()) return;
      if (status === undefined || status?.playing) {
        timer = setTimeout(() => void poll(), everyMs);
        return;
      }
      stop();
      ended(status);
    };
    timer = setTimeout(() => void poll(), everyMs);
  }

  return { start, stop };
}
