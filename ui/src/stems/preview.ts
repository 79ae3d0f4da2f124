// Previewing a finished track before it reaches the library, and adding or discarding it. The
// track is first held in the pending folder (outside the library, so singers cannot find it),
// then played in the headphones with the preview window or on the main karaoke output; a poll
// a second after each answer notices when it ends.
import { type Signal, signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { StemsCore } from "../services/core";
import type { LocalState } from "./texts";

export const PREVIEW_POLL_MS = 1000;
export const WINDOW_POLL_MS = 250;
export const WINDOW_WAIT_MS = 8000;

export type PreviewMode = "headphones" | "main";

export interface PreviewEnv {
  core: StemsCore;
  local: Signal<Record<string, LocalState>>;
  statusLine: Signal<string>;
  errorLine: Signal<string>;
  setBusy: (id: string, busy: boolean) => void;
  fail: (e: unknown) => void;
  loadLocal: () => Promise<void>;
  refresh: () => Promise<void>;
}

export function createPreview(env: PreviewEnv) {
  const { core, local, statusLine, errorLine } = env;
  // The track whose chooser is open, the one waiting for the interrupt question, and the preview
  // that plays now.
  const chooser = signal<string | null>(null);
  const interruptFor = signal<string | null>(null);
  const running = signal<{ id: string; mode: PreviewMode } | null>(null);
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  // Bumped whenever a poll starts or stops, so an answer to an earlier poll is dropped.
  let pollRound = 0;
  let windowTimer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  function stopPoll(): void {
    pollRound++;
    if (pollTimer !== null) clearTimeout(pollTimer);
    if (windowTimer !== null) clearTimeout(windowTimer);
    pollTimer = windowTimer = null;
  }

  function toggleChooser(id: string): void {
    errorLine.value = "";
    interruptFor.value = null;
    chooser.value = chooser.value === id ? null : id;
  }

  function closeChooser(): void {
    errorLine.value = "";
    interruptFor.value = null;
    chooser.value = null;
  }

  // Stops what plays now (the poll first, so it cannot report the stop as an end).
  async function stop(): Promise<void> {
    const now = running.value;
    stopPoll();
    running.value = null;
    if (!now) return;
    try {
      if (now.mode === "headphones") await core.previewStop();
      else await core.audioStop();
    } catch (e) {
      console.error("stop preview failed:", e);
      errorLine.value = `Couldn't stop the preview: ${errorText(e)}`;
    }
  }

  async function stopIfPlaying(id: string): Promise<void> {
    if (running.value?.id === id) await stop();
  }

  // Waits for the preview player to open its file, then shows the preview window.
  function showWindow(id: string, startedAt: number): void {
    const attempt = async () => {
      windowTimer = null;
      if (disposed || running.value?.id !== id) return;
      try {
        const s = await core.previewStatus();
        if (s?.file) {
          try {
            await core.previewShowWindow();
          } catch (e) {
            if (running.value?.id === id)
              errorLine.value = `Preview is running but its window could not open: ${errorText(e)}`;
          }
          return;
        }
        if (s?.error) return;
      } catch (e) {
        if (running.value?.id === id) errorLine.value = `Preview status unavailable: ${errorText(e)}`;
        return;
      }
      if (Date.now() + WINDOW_POLL_MS <= startedAt + WINDOW_WAIT_MS && running.value?.id === id)
        windowTimer = setTimeout(() => void attempt(), WINDOW_POLL_MS);
    };
    void attempt();
  }

  // One question at a time: the next is asked a second after the answer to this one.
  function startPoll(id: string, mode: PreviewMode): void {
    const round = ++pollRound;
    const current = () => round === pollRound && !disposed && running.value?.id === id;
    const end = (error?: string | null) => {
      stopPoll();
      running.value = null;
      if (error) errorLine.value = error;
    };
    const poll = async () => {
      pollTimer = null;
      let ended: { error?: string | null } | null = null;
      try {
        if (mode === "headphones") {
          const s = await core.previewStatus();
          if (!s?.playing) ended = { error: s?.error };
        } else {
          const info = await core.audioInfo();
          if (info?.state === "stopped") ended = {};
        }
      } catch {
        ended = {};
      }
      if (!current()) return;
      if (ended) end(ended.error);
      else pollTimer = setTimeout(() => void poll(), PREVIEW_POLL_MS);
    };
    pollTimer = setTimeout(() => void poll(), PREVIEW_POLL_MS);
  }

  async function play(id: string, mode: PreviewMode, askFirst: boolean): Promise<void> {
    if (mode === "main" && askFirst) {
      try {
        const info = await core.audioInfo();
        if (info && info.state !== "stopped") {
          interruptFor.value = id;
          return;
        }
      } catch (e) {
        console.error("playback state unavailable:", e);
      }
    }
    interruptFor.value = null;
    env.setBusy(id, true);
    try {
      if (local.value[id] !== "pending" && local.value[id] !== "library") {
        await core.download(id, "pending");
        await env.loadLocal();
      }
      if (local.value[id] !== "pending") {
        statusLine.value = "Already in your library.";
        return;
      }
      await stop();
      if (mode === "headphones") {
        const path = await core.heldPath(id);
        const silent = await core.previewStart(path);
        if (silent === true)
          statusLine.value =
            "🔇 Silent preview — the headphone cue is off or shares an output with karaoke/Lullmix, so only the video window plays.";
        running.value = { id, mode };
        showWindow(id, Date.now());
      } else {
        await core.previewMain(id);
        running.value = { id, mode };
      }
      if (!disposed) startPoll(id, mode);
    } catch (e) {
      env.fail(e);
    } finally {
      env.setBusy(id, false);
    }
  }

  async function addToLibrary(id: string): Promise<void> {
    await stopIfPlaying(id);
    chooser.value = null;
    env.setBusy(id, true);
    try {
      if (local.value[id] === "pending") await core.addHeldToLibrary(id);
      else await core.download(id, "library");
      statusLine.value = "Added to your library.";
      await env.refresh();
    } catch (e) {
      env.fail(e);
    } finally {
      env.setBusy(id, false);
    }
  }

  async function discard(id: string): Promise<void> {
    await stopIfPlaying(id);
    env.setBusy(id, true);
    try {
      await core.discardHeld(id);
      chooser.value = null;
      statusLine.value = "Discarded — the track is still in your Nimbral account.";
      await env.loadLocal();
    } catch (e) {
      env.fail(e);
    } finally {
      env.setBusy(id, false);
    }
  }

  // After a re-render the copy this computer holds is fetched again to where it is.
  async function afterRender(id: string): Promise<void> {
    const where = local.value[id];
    try {
      if (where === "pending" || where === "library") {
        await core.download(id, where);
        statusLine.value = where === "pending" ? "Updated the held copy." : "Updated the copy in your library.";
      }
    } catch (e) {
      env.fail(e);
    }
    await env.refresh();
  }

  // The page closes: the poll stops, a running preview keeps playing.
  function dispose(): void {
    disposed = true;
    stopPoll();
  }

  return {
    chooser,
    interruptFor,
    running,
    toggleChooser,
    closeChooser,
    headphones: (id: string) => play(id, "headphones", false),
    main: (id: string) => play(id, "main", true),
    interruptAndPlay: (id: string) => play(id, "main", false),
    cancelInterrupt: () => void (interruptFor.value = null),
    stop,
    addToLibrary,
    discard,
    afterRender,
    dispose,
  };
}

export type Preview = ReturnType<typeof createPreview>;
