// Runs the keyboard shortcuts in the main console: a press outside fields and buttons that
// matches a binding runs its action once (auto-repeat is swallowed).
import { errorText } from "../bridge";
import {
  readBindings,
  isOwnedByTarget,
  matchAction,
  comboFromKeyEvent,
  TAB_OF_ACTION,
  type ActionId,
  type Bindings,
} from "./shortcuts";

export interface ShortcutEnv {
  playerState(): Promise<string>;
  pause(): Promise<unknown>;
  resume(): Promise<unknown>;
  hasPlayTarget(): boolean;
  playOrStart(): Promise<void>;
  stopComplete(): Promise<void>;
  nextSinger(): Promise<void>;
  selectTab(tab: string): void;
  focusSearch(): Promise<void>;
  toggleDisplay(which: "lyrics" | "rotation"): Promise<void>;
  toggleFullscreen(): Promise<unknown>;
  status(text: string): void;
}

export function createShortcutDispatcher(env: ShortcutEnv) {
  let bindings: Bindings = readBindings();

  async function playPause(): Promise<void> {
    const state = await env.playerState();
    const target = env.hasPlayTarget();
    if (state === "playing" && !target) await env.pause();
    else if (state === "playing") await env.playOrStart();
    else if (state === "paused") await env.resume();
    else await env.playOrStart();
  }

  async function run(id: ActionId): Promise<void> {
    const tab = TAB_OF_ACTION[id];
    if (tab) return env.selectTab(tab);
    switch (id) {
      case "playPause":
        return playPause();
      case "stopComplete":
        return env.stopComplete();
      case "nextSinger":
        return env.nextSinger();
      case "focusSearch":
        return env.focusSearch();
      case "toggleLyrics":
        return env.toggleDisplay("lyrics");
      case "toggleRotation":
        return env.toggleDisplay("rotation");
      case "toggleFullscreen":
        await env.toggleFullscreen();
        return;
    }
  }

  return {
    bindings: () => bindings,
    reload(): void {
      bindings = readBindings();
    },
    run,
    // True when a shortcut took the press.
    onKey(e: KeyboardEvent): boolean {
      if (isOwnedByTarget(e.target)) return false;
      const id = matchAction(bindings, comboFromKeyEvent(e));
      if (!id) return false;
      e.preventDefault();
      if (e.repeat) return true;
      run(id).catch((err) => {
        console.error(`Shortcut ${id} failed:`, err);
        env.status(`Shortcut failed: ${errorText(err)}`);
      });
      return true;
    },
  };
}

export type ShortcutDispatcher = ReturnType<typeof createShortcutDispatcher>;
