// Replace mode: one queued song is swapped for another taken from the search, the singer's own
// queue, or their history. It ends after a replacement, on Cancel, Escape or a tab change,
// quietly when the selection moves away, and with a message when the song stops being queued.
import { signal } from "@preact/signals";
import type { SingerQueueEntry } from "../../services/core";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import { selectionKey } from "../rotation/rows";

export interface ReplaceTarget {
  requestId: string | null;
  title: string;
  artist: string;
  singerIds: string[];
  label: string;
}
export type ReplaceSource = "search" | "queue" | "history";

export interface NewSong {
  file: string;
  title: string;
  artist: string;
}

export const GROUP_CANT_SWAP = "Group songs can't be swapped in place — remove it and add the new song";
export const NO_SONG_TO_REPLACE = "That slot has no queued song to replace";

const stillQueued = (queue: readonly SingerQueueEntry[], id: string) =>
  queue.some((e) => e.request_id === id && e.status !== "Completed" && e.status !== "Playing");

export function createReplaceMode(env: ShowEnv, hooks: { showHistory: () => void; focusSearch: () => void }) {
  const target = signal<ReplaceTarget | null>(null);
  let seenQueued = false;
  let running = false;

  const end = () => {
    target.value = null;
    seenQueued = false;
  };

  function start(t: ReplaceTarget, source: ReplaceSource): void {
    if (t.singerIds.length > 1) return env.status(GROUP_CANT_SWAP);
    if (!t.requestId) return env.status(NO_SONG_TO_REPLACE);
    env.store.selectedSingerIds.value = [...t.singerIds];
    target.value = t;
    seenQueued = false;
    if (source === "history") hooks.showHistory();
    else if (source === "search") hooks.focusSearch();
  }

  // After every load of the selected singers' queue (and every change of the selection).
  function observe(selected: readonly string[], queue: readonly SingerQueueEntry[] | null): void {
    const t = target.value;
    if (!t) return;
    if (selectionKey(selected) !== selectionKey(t.singerIds)) return end();
    if (!queue) return;
    if (stillQueued(queue, t.requestId!)) seenQueued = true;
    else if (seenQueued) {
      end();
      env.status(`“${t.title}” is no longer queued — replace cancelled`);
    }
  }

  const validSource = (queue: readonly SingerQueueEntry[], e: SingerQueueEntry) => {
    const t = target.value;
    return (
      !!t && e.request_id !== t.requestId && e.status === "Queued" && !e.is_group && stillQueued(queue, t.requestId!)
    );
  };

  async function useQueued(queue: readonly SingerQueueEntry[], source: SingerQueueEntry): Promise<void> {
    const t = target.value;
    if (!t || running) return;
    if (!validSource(queue, source)) return env.status("That song can't take its place");
    running = true;
    try {
      const singer = env.store.selectedSingerIds.value.length === 1 ? env.store.selectedSingerIds.value[0] : null;
      await env.core.swapQueueEntries(singer, source.request_id, t.requestId!);
      await env.core.deleteRequest(t.requestId!);
      end();
      env.status(`Replaced “${t.title}” with “${source.song_title || "queued song"}” for ${t.label}`);
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    } finally {
      running = false;
    }
    await env.refresh();
  }

  async function useSong(song: NewSong): Promise<void> {
    const t = target.value;
    if (!t || running) return;
    running = true;
    try {
      await env.core.replaceRequestSong(
        { oldRequestId: t.requestId!, songFilepath: song.file, songTitle: song.title, songArtist: song.artist },
        env.confirm,
      );
      end();
      env.status(`Replaced “${t.title}” with “${song.title}” for ${t.label}`);
      await env.refresh();
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    } finally {
      running = false;
    }
  }

  return { target, start, observe, validSource, useQueued, useSong, cancel: end, active: () => target.value !== null };
}

export type ReplaceMode = ReturnType<typeof createReplaceMode>;
