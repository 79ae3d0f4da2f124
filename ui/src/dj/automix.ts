// The automix panel: planning the Lullmix playlist into a set, starting, resuming and undoing,
// the running set's controls, its countdown and its NOW / NEXT texts. The runner itself lives
// in the core; this reads its "automix-state" through the shared store.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type AutomixPlan, core, djCommands as dj } from "../services/core";
import { readPref, writePref } from "../services/prefs/storage";
import { clockText } from "./maths";
import { audibleTrackPath, automixPlanHops, setAutomixPlanHops } from "./stores";
import { timedText } from "./timedText";
import type { AutomixState, DjSnapshot, PlanHop } from "./types";

export const AUTOMIX_STATUS_MS = 6000;
export const SAME_ARTIST_KEY = "orvella-automix-allow-same-artist";
export const EMPTY_PLAYLIST_TEXT = "Lullmix playlist is empty — queue tracks in the playlist first.";
export const NO_PLAYABLE_TEXT = "No playable tracks in the playlist";
const ADD_TRACKS_HINT = "add tracks from the library below (⤒ Next or + End).";

// What a refused Start or Resume says: the core's text, and for a set with nothing to play what
// to do about it. `rows` is how many rows the Lullmix playlist shows.
export function startRefusalText(error: string, rows: number): string {
  if (error !== NO_PLAYABLE_TEXT) return error;
  if (rows === 0) return `${error} — ${ADD_TRACKS_HINT}`;
  return `${error} — its ${rows} file(s) cannot be read. ${ADD_TRACKS_HINT[0].toUpperCase()}${ADD_TRACKS_HINT.slice(1)}`;
}

export type { AutomixPlan, PlanTransition } from "../services/core";

export const transitionGlyph = (kind: string | null | undefined): string =>
  !kind ? "" : kind === "beatlocked" ? "⚡" : "∿";

export const trackText = (t: { artist?: string | null; title?: string | null }): string =>
  t.artist ? `${t.artist} — ${t.title ?? ""}` : (t.title ?? "");

// A file name without its folders and extension.
export function bareName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function nextTrackText(state: AutomixState, plan: AutomixPlan | null): string {
  const path = state.next_filepath;
  if (!path) return "—";
  const t = state.upcoming?.find((u) => u.filepath === path) ?? plan?.tracks.find((u) => u.filepath === path);
  return t ? trackText(t) : bareName(path);
}

export interface Countdown {
  text: string;
  bar: number | null; // 0..1 while mixing
}

export function countdown(state: AutomixState, snap: DjSnapshot | null, plan: AutomixPlan | null): Countdown | null {
  const deck = state.current_deck;
  const pos = deck === 0 || deck === 1 ? (snap?.decks[deck]?.position_secs ?? null) : null;
  if (state.phase === "transitioning") {
    const duration = state.transition_duration_secs ?? 1;
    const start = state.transition_start_secs ?? 0;
    const bar = !(duration > 0) || pos === null ? 0 : Math.min(1, Math.max(0, (pos - start) / duration));
    return { text: "mixing…", bar };
  }
  if (state.phase === "end_of_set") return { text: "last track — nothing queued", bar: null };
  if (state.next_filepath && state.transition_start_secs != null) {
    const left = Math.max(0, state.transition_start_secs - (pos ?? 0));
    return { text: `Next: ${nextTrackText(state, plan)} in ${clockText(left)}`, bar: null };
  }
  if (state.phase === "loading_next") return { text: "loading next…", bar: null };
  return null;
}

export function planSummary(plan: AutomixPlan): { seed: string | null; count: string; locked: string } | null {
  if (!plan.tracks.length) return null;
  const locked = plan.transitions.filter((t) => t.transition === "beatlocked").length;
  return {
    seed: plan.seed ? `mix #${plan.seed.slice(-4)}` : null,
    count: `${plan.tracks.length} tracks ordered in the Lullmix playlist`,
    locked: `⚡ ${locked}/${plan.transitions.length}`,
  };
}

export function hopsOf(plan: AutomixPlan): Map<string, PlanHop> {
  const hops = new Map<string, PlanHop>();
  for (const t of plan.transitions) hops.set(t.from_filepath, { to: t.to_filepath, transition: t.transition });
  return hops;
}

// `playlistRows` counts the rows of the Lullmix playlist, for the advice of a refused start.
export function createAutomixPanel(playlistRows: () => number = () => 0) {
  const plan = signal<AutomixPlan | null>(null);
  const planning = signal(false);
  const starting = signal(false);
  const resuming = signal(false);
  const canUndo = signal(false);
  const stale = signal(false);
  const allowSameArtist = signal(readPref(SAME_ARTIST_KEY) === "1");
  const status = timedText(AUTOMIX_STATUS_MS);

  const fail = (e: unknown) => status.show(errorText(e));
  const drop = () => {
    plan.value = null;
    setAutomixPlanHops(new Map());
  };

  async function askUndo(): Promise<void> {
    try {
      canUndo.value = (await dj.automixCanUndo()) === true;
    } catch {
      canUndo.value = false;
    }
  }

  function mirrorSetting(): void {
    core.setAppSetting("automix_allow_same_artist", allowSameArtist.value ? "1" : "0").catch((e) => {
      console.error("mirror automix_allow_same_artist failed:", e);
      status.show(`Automix could not take the same-artist choice: ${errorText(e)}`);
    });
  }

  async function makePlan(): Promise<void> {
    if (planning.value) return;
    planning.value = true;
    try {
      const p: AutomixPlan = await dj.automixPlan(audibleTrackPath(), allowSameArtist.value);
      plan.value = p;
      setAutomixPlanHops(hopsOf(p));
      stale.value = false;
      await askUndo();
      if (!p.tracks.length) status.show(EMPTY_PLAYLIST_TEXT);
      else if (p.skipped?.length) status.show(`${p.skipped.length} unreadable track(s) were skipped.`);
    } catch (e) {
      fail(e);
    } finally {
      planning.value = false;
    }
  }

  // The advice of a refused start stays until the playlist changes or a set starts.
  let advice = "";
  const dropAdvice = () => {
    if (advice && status.text.value === advice) status.clear();
    advice = "";
  };
  const once = async (flag: typeof starting, action: () => Promise<void>) => {
    if (flag.value) return;
    flag.value = true;
    try {
      await action();
      dropAdvice();
    } catch (e) {
      const text = startRefusalText(errorText(e), playlistRows());
      if (text === errorText(e)) {
        fail(e);
      } else {
        advice = text;
        status.show(text, 0);
      }
    } finally {
      flag.value = false;
    }
  };

  return {
    plan,
    planning,
    starting,
    resuming,
    canUndo,
    stale,
    allowSameArtist,
    status,
    hops: automixPlanHops,
    async open() {
      mirrorSetting();
      await askUndo();
    },
    playlistUpdated: () => {
      dropAdvice();
      void askUndo();
    },
    makePlan,
    start: () =>
      once(starting, async () => {
        await dj.automixStart(audibleTrackPath());
        canUndo.value = false;
      }),
    resume: () => once(resuming, () => dj.automixResume(audibleTrackPath()).then(() => undefined)),
    async undo() {
      try {
        await dj.automixUndoPlan();
        drop();
        await askUndo();
        status.show("Playlist order restored.");
      } catch (e) {
        fail(e);
      }
    },
    setAllowSameArtist(on: boolean) {
      allowSameArtist.value = on;
      writePref(SAME_ARTIST_KEY, on ? "1" : "0");
      mirrorSetting();
      stale.value = true;
    },
    skip: () => dj.automixSkipNext().catch(fail),
    async stop() {
      try {
        await dj.automixStop();
        drop();
      } catch (e) {
        fail(e);
      }
    },
    async panic() {
      try {
        await dj.automixPanic();
        drop();
      } catch (e) {
        fail(e);
      }
    },
    setNext: (filepath: string) => dj.automixSetNext(filepath).catch(fail),
    // The status line: the panel's own text, else the runner's error.
    statusLine: (state: AutomixState | null): string => status.text.value || state?.error || "",
    dispose: status.dispose,
  };
}

export type AutomixPanel = ReturnType<typeof createAutomixPanel>;
