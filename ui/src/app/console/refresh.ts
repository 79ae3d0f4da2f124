// The refresh cycle that keeps the line and the turn on stage current: one refresh after every
// operator action, and a debounced one (200 ms after the last request) after the core's change
// events. Refreshes never overlap: a request that arrives while one runs makes exactly one more run
// after it, so no stale view is applied after a fresher one. While the core's events keep coming
// faster than the debounce (phones requesting at a busy show), a refresh still runs at the latest
// REFRESH_MAX_WAIT_MS after the first of them: a debounce alone would never fire then, and the
// line on screen would stand still for as long as the show is busy.
import { batch } from "@preact/signals";
import type { Core, LineView } from "../../services/core";
import { errorText } from "../../bridge";
import { writePref } from "../../services/prefs/storage";
import { SINGER_ORDER_KEY, reorderSingers, storedSingerOrder } from "./singerOrder";
import type { ConsoleStore, NextUp } from "../../services/console/store";
import { sameValue } from "../../show/common/memo";

export const REFRESH_DEBOUNCE_MS = 200;
export const REFRESH_MAX_WAIT_MS = 500;

export interface RefresherOptions {
  store: ConsoleStore;
  core: Pick<Core, "getLineView" | "getSingers" | "getTakenSongs" | "getNextUp">;
  // Shows a failure on the status line.
  report: (text: string) => void;
  // True while the host drags in a singer's queue; a refresh then waits for the drag to end.
  dragActive?: () => boolean;
  // Runs with each fresh line view (the cloud history backfill).
  afterLineView?: (view: LineView) => void;
}

export interface Refresher {
  refreshConsole(): Promise<void>;
  requestRefresh(): void;
  dragEnded(): void;
  dispose(): void;
}

export function buildNextUp(
  answer: { request_id: string; stage_names: string[] } | null,
  view: LineView | null,
): NextUp | null {
  if (!answer) return null;
  const slot = view?.slots.find((s) => s.request_id === answer.request_id) ?? null;
  return {
    singerNames: answer.stage_names,
    songTitle: slot ? (slot.song_title ?? slot.song_label) : null,
    songArtist: slot ? slot.song_artist : null,
  };
}

export function createRefresher(o: RefresherOptions): Refresher {
  const { store, core } = o;
  let running: Promise<void> | null = null;
  let again = false;
  let afterDrag = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // When the first request the pending timer answers was made (Date.now()).
  let firstAsked: number | null = null;
  let disposed = false;
  // What the last refresh put on screen, with (for the short answers) the text it came from. The core
  // announces every change of the line, the console's own included, so a refresh often brings
  // back exactly what is shown, and a long line is not drawn again for it. A value that
  // something else replaced since is always replaced again.
  const shown = {
    view: null as unknown,
    singers: null as unknown,
    singersText: "",
    taken: null as unknown,
    takenText: "",
  };

  const once = async () => {
    let view: LineView;
    // The turn on stage as this console knew it when the line was asked for: a turn it started
    // or ended itself while the answer was on its way is newer than the answer, and the refresh
    // that follows its own change reads the line again.
    const turnBefore = store.startedTurn.value;
    try {
      const [lineView, singers, taken] = await Promise.all([
        core.getLineView(),
        core.getSingers(),
        core.getTakenSongs(),
      ]);
      if (disposed) return;
      // The line is compared field by field (it is never changed in place once shown): its text
      // alone would be a long string made and dropped for every refresh.
      if (store.lineView.value !== shown.view || !sameValue(lineView, shown.view)) {
        store.lineView.value = lineView;
        shown.view = lineView;
      }
      view = store.lineView.value ?? lineView;
      const order = store.singerOrder.value ?? storedSingerOrder();
      const next = reorderSingers(order, singers);
      const singersText = JSON.stringify(singers);
      const orderChanged = store.singerOrder.value === null || next.order.join("\n") !== order.join("\n");
      if (orderChanged) writePref(SINGER_ORDER_KEY, JSON.stringify(next.order));
      if (orderChanged || store.singers.value !== shown.singers || singersText !== shown.singersText) {
        store.singerOrder.value = next.order;
        store.singers.value = next.singers;
        Object.assign(shown, { singers: next.singers, singersText });
      }
      const takenText = JSON.stringify(taken);
      if (store.takenSongs.value !== shown.taken || takenText !== shown.takenText) {
        store.takenSongs.value = new Set(taken);
        Object.assign(shown, { taken: store.takenSongs.value, takenText });
      }
    } catch (e) {
      console.error("Refresh error:", e);
      o.report(`Refresh error: ${errorText(e)}`);
      return;
    }
    try {
      o.afterLineView?.(view);
    } catch (e) {
      console.error("History backfill failed:", e);
    }
    let nextUp: NextUp | null = null;
    try {
      nextUp = buildNextUp(await core.getNextUp(), view);
    } catch (e) {
      console.error("Next up error:", e);
    }
    // The turn on stage is the core's: another window, the phone remote, a shortcut or the core
    // itself may have started, ended or skipped it. It changes together with next up, so the
    // header never names as next the singer who is on stage.
    batch(() => {
      store.nextUp.value = nextUp;
      if (store.startedTurn.value !== turnBefore) return;
      const turn = view.in_progress ?? null;
      if (JSON.stringify(turn) !== JSON.stringify(store.startedTurn.value)) store.startedTurn.value = turn;
    });
  };

  const refreshConsole = (): Promise<void> => {
    if (disposed) return Promise.resolve();
    if (o.dragActive?.()) {
      afterDrag = true;
      return Promise.resolve();
    }
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await once();
        } while (again && !disposed);
      } finally {
        running = null;
      }
    })();
    return running;
  };

  return {
    refreshConsole,
    requestRefresh() {
      if (disposed) return;
      if (timer !== null) clearTimeout(timer);
      const now = Date.now();
      firstAsked ??= now;
      const wait = Math.max(0, Math.min(REFRESH_DEBOUNCE_MS, firstAsked + REFRESH_MAX_WAIT_MS - now));
      timer = setTimeout(() => {
        timer = null;
        firstAsked = null;
        void refreshConsole();
      }, wait);
    },
    dragEnded() {
      if (afterDrag) {
        afterDrag = false;
        void refreshConsole();
      }
    },
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      firstAsked = null;
    },
  };
}
