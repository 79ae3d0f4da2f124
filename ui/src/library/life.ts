// Whether the library page is open, and what closing it stops: each store hands over its
// timers here when it is made, so a closed page leaves nothing running.
export interface PageLife {
  readonly closed: boolean;
  onClose: (stop: () => void) => void;
}

export function createPageLife() {
  let closed = false;
  const stops: (() => void)[] = [];
  return {
    get closed(): boolean {
      return closed;
    },
    onClose(stop: () => void): void {
      stops.push(stop);
    },
    open(): void {
      closed = false;
    },
    close(): void {
      closed = true;
      for (const stop of stops) stop();
    },
  };
}

// One pending call at a time: starting another drops the one before, and so does closing the page.
export function createTimeout(life: PageLife) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  life.onClose(cancel);
  return {
    start(ms: number, call: () => void): void {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        call();
      }, ms);
    },
    cancel,
  };
}
