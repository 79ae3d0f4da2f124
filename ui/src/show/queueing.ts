// Queueing a chosen song: for the selected singer or group (or in place of the song being
// replaced), or for any singer by name, asking before the duplicate policy is overridden.
import type { ReadonlySignal } from "@preact/signals";
import { errorText } from "../bridge";
import type { ShowEnv } from "./common/env";
import { sameName } from "./common/text";
import type { NewSong, ReplaceMode } from "./singer/replace";

export function createQueueing(env: ShowEnv, replace: ReplaceMode, label: ReadonlySignal<string>) {
  const { core, store } = env;

  async function addSongForSelection(song: NewSong): Promise<void> {
    if (!label.value) return env.status("Select a singer first");
    if (replace.active()) return replace.useSong(song);
    const fields = { songFilepath: song.file, songTitle: song.title, songArtist: song.artist };
    const ids = store.selectedSingerIds.value;
    try {
      const answer =
        ids.length > 1
          ? await core.addGroupSongRequest({ singerIds: ids, ...fields }, env.confirm)
          : await core.addSongRequest({ singerName: label.value, ...fields }, env.confirm);
      env.status(String(answer ?? ""));
      await env.refresh();
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
  }

  async function queueFor(name: string, song: NewSong): Promise<void> {
    const singer = name.trim();
    if (!singer) return;
    try {
      if (!store.singers.value.some((s) => sameName(s.name, singer))) await core.addSinger(singer);
      const answer = await core.addSongRequest(
        { singerName: singer, songFilepath: song.file, songTitle: song.title, songArtist: song.artist },
        env.confirm,
      );
      env.status(String(answer ?? ""));
      await env.refresh();
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
  }

  return { addSongForSelection, queueFor };
}

export type Queueing = ReturnType<typeof createQueueing>;
