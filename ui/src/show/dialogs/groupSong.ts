// The group or band song dialog: two to four mics, each held by a singer of the line or a new
// name, an optional band name and the song, searched as the host types.
import { signal } from "@preact/signals";
import type { CatalogSong } from "../../services/core";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import { norm } from "../common/text";

export const NEW_SINGER = "__new__";
export const SEARCH_DEBOUNCE_MS = 200;
export const CHECK_MICS = "Pick a singer (or type a name) for every mic.";
export const CHECK_TWICE = "The same singer can't hold two mics.";
export const CHECK_SONG = "Pick the song they're singing.";

export interface Mic {
  // A singer id of the console's list, NEW_SINGER for a typed name, "" for none.
  pick: string;
  newName: string;
}

export interface GroupSongState {
  size: number;
  mics: Mic[];
  band: string;
  song: CatalogSong | null;
  query: string;
  results: CatalogSong[];
  busy: boolean;
  error: string;
}

const emptyMic = (): Mic => ({ pick: "", newName: "" });

export function createGroupSong(env: ShowEnv) {
  const state = signal<GroupSongState | null>(null);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let searchGeneration = 0;
  const patch = (p: Partial<GroupSongState>) => state.value && (state.value = { ...state.value, ...p });

  const micName = (m: Mic): string => {
    if (m.pick === NEW_SINGER) return m.newName.trim();
    return env.store.singers.value.find((s) => s.id === m.pick)?.name ?? "";
  };

  // The names the song goes to, or the first check that fails.
  function check(s: GroupSongState): { names: string[] } | { error: string } {
    const names = s.mics.slice(0, s.size).map(micName);
    if (names.some((n) => !n)) return { error: CHECK_MICS };
    if (new Set(names.map(norm)).size !== names.length) return { error: CHECK_TWICE };
    if (!s.song) return { error: CHECK_SONG };
    return { names };
  }

  async function search(query: string, generation: number) {
    const q = query.trim();
    if (!q) return patch({ results: [] });
    try {
      const answer = await env.core.searchSongs(q, 0, 8);
      if (generation === searchGeneration) patch({ results: Array.isArray(answer?.songs) ? answer.songs : [] });
    } catch {
      if (generation === searchGeneration) patch({ results: [] });
    }
  }

  return {
    state,
    micName,
    open(firstSingerId?: string) {
      const mics = [emptyMic(), emptyMic(), emptyMic(), emptyMic()];
      if (firstSingerId) mics[0] = { pick: firstSingerId, newName: "" };
      state.value = { size: 2, mics, band: "", song: null, query: "", results: [], busy: false, error: "" };
    },
    close() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      searchGeneration++;
      state.value = null;
    },
    // Changing the size keeps the choices of the mics that remain.
    setSize: (size: number) => patch({ size: Math.max(2, Math.min(4, size)) }),
    setMic(i: number, mic: Partial<Mic>) {
      const s = state.value;
      if (!s) return;
      const mics = s.mics.map((m, k) => (k === i ? { ...m, ...mic } : m));
      patch({ mics });
    },
    setBand: (band: string) => patch({ band }),
    setQuery(query: string) {
      patch({ query });
      if (timer !== null) clearTimeout(timer);
      const generation = ++searchGeneration;
      timer = setTimeout(() => {
        timer = null;
        void search(query, generation);
      }, SEARCH_DEBOUNCE_MS);
    },
    pickSong: (song: CatalogSong | null) => patch({ song, results: [], query: "" }),
    check,
    async submit(): Promise<boolean> {
      const s = state.value;
      if (!s || s.busy) return false;
      const result = check(s);
      if ("error" in result) {
        patch({ error: result.error });
        return false;
      }
      patch({ busy: true, error: "" });
      try {
        await env.core.addGroupSongRequestByNames(
          {
            singerNames: result.names,
            songFilepath: s.song!.filepath,
            songTitle: s.song!.title,
            songArtist: s.song!.artist,
            bandName: s.band.trim() || null,
          },
          env.confirm,
        );
        state.value = null;
        await env.refresh();
        return true;
      } catch (e) {
        patch({ busy: false, error: errorText(e) });
        return false;
      }
    },
  };
}

export type GroupSong = ReturnType<typeof createGroupSong>;
