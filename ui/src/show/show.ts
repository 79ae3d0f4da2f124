// The show as the main window runs it: the inbox, the rotation view with its dialogs, the song
// search, the player, turn control and the selected singer's panel, wired to each other and to
// the core's events. The console creates one and disposes of it with itself.
import { effect, untracked } from "@preact/signals";
import type { ShowEnv } from "./common/env";
import { selectedLabel } from "./common/selection";
import { createToast } from "./common/toast";
import { createDialogs } from "./dialogs/dialogs";
import { createGroupSong } from "./dialogs/groupSong";
import { createInbox } from "./inbox/inbox";
import { createPlayer } from "./player/player";
import { createQueueing } from "./queueing";
import { createControls } from "./rotation/controls";
import { createRotationView } from "./rotation/view";
import { createSearch } from "./search/search";
import { createSingerPanel } from "./singer/panel";
import { createReplaceMode } from "./singer/replace";
import { createSingerDialogs } from "./singer/singerDialogs";
import { createTurns } from "./turns/turns";

export interface ShowOptions {
  addSinger: (name: string) => Promise<boolean>;
  setDragging: (on: boolean) => void;
  cloudSongSync?: () => void;
}

export function createShow(env: ShowEnv, options: ShowOptions) {
  const { store } = env;
  const label = selectedLabel(store);
  const toast = createToast();
  const focusSearch = { count: 0, listeners: new Set<() => void>() };

  const inbox = createInbox(env);
  // The replace mode reaches the singer panel made after it; it asks for it only once both exist.
  const replace = createReplaceMode(env, {
    showHistory: () => singer.showColumn("history"),
    focusSearch: () => focusSearch.listeners.forEach((l) => l()),
  });
  const queueing = createQueueing(env, replace, label);
  const singer = createSingerPanel(env, { replace, queueing: () => queueing });
  const singerDialogs = createSingerDialogs(env, options.addSinger);
  const dialogs = createDialogs(env, toast, () => ({
    startReplace: replace.start,
    forgetSingers: (ids) => {
      store.selectedSingerIds.value = store.selectedSingerIds.value.filter((id) => !ids.includes(id));
      if (store.singerOrder.value) store.singerOrder.value = store.singerOrder.value.filter((id) => !ids.includes(id));
    },
  }));
  const groupSong = createGroupSong(env);
  const search = createSearch(env, { queueing: () => queueing, cloudSongSync: options.cloudSongSync });
  const player = createPlayer(env);
  // One selected singer with a queued song.
  const playTarget = () => {
    if (store.selectedSingerIds.value.length !== 1) return null;
    const e = singer.queue.value.find((q) => q.status === "Queued");
    return e ? { requestId: e.request_id, title: e.song_title } : null;
  };
  const turns = createTurns(env, () => ({
    playTarget,
    isPlaying: (id) => singer.queue.value.some((q) => q.request_id === id && q.status === "Playing"),
    queuedTitle: (id) => singer.queue.value.find((q) => q.request_id === id)?.song_title ?? null,
    selectedLabel: () => label.value,
  }));
  const controls = createControls(env);
  const rotation = createRotationView(env, {
    dialogs,
    groupSong,
    singerDialogs,
    turns: () => turns,
    toast,
    setDragging: options.setDragging,
  });

  const disposers: (() => void)[] = [];
  // The panel follows the line and the selection; the rotation view marks newcomers in waiting.
  disposers.push(
    effect(() => {
      void store.lineView.value;
      void store.selectedSingerIds.value;
      untracked(() => void singer.load());
    }),
    effect(() => {
      const view = store.lineView.value;
      untracked(() => rotation.observe(view));
    }),
    effect(() => {
      // Leaving the Rotation tab ends replace mode.
      if (store.currentTab.value !== "rotation") replace.cancel();
    }),
  );

  const events: Record<string, (payload: unknown) => void> = {
    ...inbox.events,
    ...search.events,
    ...player.events,
    "song-completed": (p) => {
      void player.songEnded();
      void turns.onSongCompleted(p);
    },
    "auto-advance-held": () => turns.onAutoAdvanceHeld(),
  };

  return {
    env,
    label,
    toast,
    inbox,
    replace,
    queueing,
    singer,
    singerDialogs,
    dialogs,
    groupSong,
    search,
    player,
    turns,
    playTarget,
    controls,
    rotation,
    events,
    // The search field asks to be focused (replace mode from "Search for new song").
    onFocusSearch(listener: () => void) {
      focusSearch.listeners.add(listener);
      return () => focusSearch.listeners.delete(listener);
    },
    // Escape ends replace mode when no dialog took it.
    escape(): boolean {
      if (rotation.menu.value) {
        rotation.closeMenu();
        return true;
      }
      if (replace.active()) {
        replace.cancel();
        return true;
      }
      return false;
    },
    dispose() {
      disposers.splice(0).forEach((d) => d());
      toast.dispose();
      controls.close();
      search.close();
      player.dispose();
      turns.dispose();
      groupSong.close();
    },
  };
}

export type Show = ReturnType<typeof createShow>;
