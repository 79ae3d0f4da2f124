// The DJ page's lifecycle and the pieces it holds: on opening it starts the DJ listeners and the
// engine, takes the first snapshot and puts the restored tracks back on their decks; on closing
// it lets the engine release the device when both decks are idle. Every snapshot goes to the
// decks and the mixer, whose controls follow it while the operator leaves them alone.
import { effect, untracked } from "@preact/signals";
import { type Unlisten, errorText, listen } from "../bridge";
import { djCommands as dj } from "../services/core";
import { createAutomixPanel } from "./automix";
import { createDebouncer } from "./debounce";
import { createDeck } from "./deck";
import { createDock } from "./dock";
import { createDrumMachine } from "./drums";
import { createFxRack } from "./fx";
import { createHub } from "./hub";
import { createLooper } from "./looper";
import { createMixer } from "./mixer";
import { createPlaylist } from "./playlist";
import {
  type KeptDeck,
  breakLibraryPath,
  decksToKeep,
  djSnapshot,
  ensureWaveform,
  keepDecks,
  setDjError,
  setInitialSnapshot,
  startDjListeners,
  stopDjListeners,
  takeKeptDecks,
} from "./stores";
import { timedText } from "./timedText";
import { type DjSnapshot, deckLetter } from "./types";

export const PAGE_STATUS_MS = 5000;

export function createDjPage(now: () => number = () => Date.now()) {
  const debouncer = createDebouncer(now);
  const decks = [createDeck(0, debouncer), createDeck(1, debouncer)] as const;
  const mixer = createMixer(debouncer);
  const playlist = createPlaylist((text) => decks[0].status.show(text));
  const automix = createAutomixPanel(() => playlist.rows.value.length);
  const dock = createDock();
  const status = timedText(PAGE_STATUS_MS);
  const fx = createFxRack(undefined, (text) => status.show(text));
  const hub = createHub(fx);
  const drums = createDrumMachine();
  const looper = createLooper(drums);
  const unlisteners: Unlisten[] = [];
  const stops: (() => void)[] = [];
  let open = false;

  // Loads a file onto a deck and fetches its waveform; `from` says where a failure shows.
  async function loadTrack(deck: 0 | 1, filepath: string, from: "deck" | "page" = "deck"): Promise<boolean> {
    try {
      await dj.loadTrack(deck, filepath);
      void ensureWaveform(filepath);
      return true;
    } catch (e) {
      if (from === "page") status.show(`Failed to load track onto Deck ${deckLetter(deck)}: ${errorText(e)}`);
      else decks[deck].status.show(`Failed to load onto Deck ${deckLetter(deck)}: ${errorText(e)}`);
      return false;
    }
  }

  // A deck the engine let go of, loaded again where it stood; it stays silent until Play.
  async function reloadKept(deck: 0 | 1, kept: KeptDeck): Promise<void> {
    if (!(await loadTrack(deck, kept.filepath, "page"))) return;
    const steps: [string, () => Promise<unknown>][] = [];
    if (kept.positionSecs > 0) steps.push(["dj_seek", () => dj.seek(deck, kept.positionSecs)]);
    if (Math.abs(kept.rate - 1) > 1e-6) steps.push(["dj_set_rate", () => dj.setRate(deck, kept.rate)]);
    if (kept.keylock) steps.push(["dj_set_keylock", () => dj.setKeylock(deck, true)]);
    for (const [what, step] of steps) await step().catch((e) => console.error(`${what} failed:`, e));
  }

  function applySnapshot(snap: DjSnapshot | null): void {
    decks[0].applySnapshot(snap);
    decks[1].applySnapshot(snap);
    mixer.applySnapshot(snap);
    hub.applySnapshot(snap);
  }

  const routed: Record<string, ((p: unknown) => void)[]> = {
    "deck-playlist-updated": [playlist.events["deck-playlist-updated"], () => automix.playlistUpdated()],
    "dj-analysis-ready": [playlist.events["dj-analysis-ready"], dock.events["dj-analysis-ready"]],
    "identify-progress": [dock.events["identify-progress"]],
  };

  return {
    decks,
    mixer,
    automix,
    playlist,
    dock,
    fx,
    hub,
    drums,
    looper,
    status,
    loadTrack,
    applySnapshot,
    async open(): Promise<void> {
      open = true;
      await startDjListeners();
      for (const [event, handlers] of Object.entries(routed)) {
        const u = await listen(event, (p) => handlers.forEach((h) => h(p)));
        if (open) unlisteners.push(u);
        else u();
      }
      // Only the snapshot drives this: the controls it writes must not re-run it.
      stops.push(
        effect(() => {
          const snap = djSnapshot.value;
          untracked(() => applySnapshot(snap));
        }),
      );
      let lastRoot = breakLibraryPath.value;
      stops.push(
        effect(() => {
          const root = breakLibraryPath.value;
          if (root === lastRoot) return;
          lastRoot = root;
          untracked(() => dock.folderChanged(root));
        }),
      );
      void automix.open();
      void playlist.reload();
      dock.open();
      hub.open();
      let started = true;
      try {
        await dj.start();
      } catch (e) {
        started = false;
        console.error("dj_start failed:", e);
        setDjError(`Could not start the audio engine: ${errorText(e)}. Check the Lullmix output device in Settings.`);
      }
      let fresh: DjSnapshot | null = null;
      try {
        fresh = await dj.snapshot();
        setInitialSnapshot(fresh);
      } catch (e) {
        console.error("dj_get_snapshot failed:", e);
      }
      // Without an engine nothing can be loaded: the kept decks wait for the next visit.
      const kept = takeKeptDecks();
      if (!started) keepDecks(kept);
      let restored: (string | null)[] = [];
      try {
        const answer = await dj.restoredDeckPaths();
        if (Array.isArray(answer)) restored = answer.slice(0, 2);
      } catch (e) {
        console.error("dj_get_restored_deck_paths failed:", e);
      }
      for (const deck of [0, 1] as const) {
        const k = started ? kept?.[deck] : null;
        // A deck loaded meanwhile (automix, a controller) keeps what it has.
        if (k && (!fresh || fresh.decks[deck].state === "empty")) await reloadKept(deck, k);
        else if (restored[deck]) await loadTrack(deck, restored[deck]!, "page");
      }
      // The rack's settings go to the engine once it had its chance to start; a stopped engine
      // gets them again every 1.5 s.
      if (open) void fx.open();
    },
    async close(): Promise<void> {
      open = false;
      for (const s of stops.splice(0)) s();
      for (const u of unlisteners.splice(0)) u();
      debouncer.cancelAll();
      decks.forEach((d) => d.dispose());
      mixer.dispose();
      automix.dispose();
      playlist.dispose();
      dock.dispose();
      hub.dispose();
      fx.dispose();
      drums.dispose();
      looper.dispose();
      status.dispose();
      // Letting the engine go unloads its decks; what they held is kept for the return. It is read
      // from the engine itself: a stopped deck's state comes seldom, so the page's last one may
      // not show a seek or a load made just before leaving.
      const now = await dj.snapshot().catch(() => null);
      const held = decksToKeep(now ?? djSnapshot.value);
      const released = await dj.releaseIfIdle().catch((e) => console.error("dj_release_if_idle failed:", e));
      if (released === true) keepDecks(held);
      await stopDjListeners();
    },
  };
}

export type DjPage = ReturnType<typeof createDjPage>;
