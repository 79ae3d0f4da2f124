// Turn control: starting the next singer, playing a chosen request now (asking before it cuts a
// song on the mic short), stopping and completing, resuming a cut-short turn, editing who sings
// the current song, and what follows a completed song. A generation counter orders it all: every
// manual start, play-now, stop and new completion moves it on, which cancels a pending
// automatic start, and only the latest completion may start the next singer.
import { signal } from "@preact/signals";
import { type StartedTurnView } from "../../services/core";
import { readPref } from "../../services/prefs/storage";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import { roundedClock } from "../common/text";

export const MAX_EXTRAS = 3;

export interface PlayTarget {
  requestId: string;
  title: string;
}

export interface TurnLinks {
  // The selected singer's first queued song, when exactly one singer is selected.
  playTarget: () => PlayTarget | null;
  // Whether the selected singer's queue shows that request as playing.
  isPlaying: (requestId: string) => boolean;
  // The selected singer's queue entry of that request, for the interrupt dialog's words.
  queuedTitle: (requestId: string) => string | null;
  selectedLabel: () => string;
}

export interface InterruptRequest {
  requestId: string;
  label: string;
  title: string;
}

const names = (t: StartedTurnView) => t.singer_names.join(" + ");
const TURN_IN_PROGRESS = "A turn is already in progress";
const AUTO_ADVANCE_HELD = "Auto-advance was stopped by the host";
const HELD_STATUS = "Auto-advance stopped";

export function createTurns(env: ShowEnv, links: () => TurnLinks) {
  const { core, store } = env;
  const interrupt = signal<InterruptRequest | null>(null);
  const resumeBusy = signal(false);
  const lineup = signal<{ extras: string[] } | null>(null);
  let generation = 0;
  let autoTimer: ReturnType<typeof setTimeout> | null = null;
  let autoRunning = false;

  const raise = () => {
    generation++;
    if (autoTimer !== null) clearTimeout(autoTimer);
    autoTimer = null;
    return generation;
  };

  async function savedPreferenceNotice(turn: StartedTurnView) {
    const lead = turn.singer_names[0];
    if (!turn.has_file || !lead) return;
    try {
      const pref = await core.getSongPref(lead, turn.song_artist, turn.song_title);
      if (pref) env.status(`Applied ${lead}'s saved key/tempo for “${turn.song_title}”`);
    } catch (e) {
      console.error("get_song_pref failed:", e);
    }
  }

  function started(turn: StartedTurnView, prefix: "Now playing" | "Auto-advance") {
    store.startedTurn.value = turn;
    if (turn.has_file) {
      env.status(`${prefix}: ${turn.song_title}`);
      void savedPreferenceNotice(turn);
    } else if (prefix === "Now playing") {
      env.status(`⚠ Nothing to play — ${names(turn)} has no song file assigned`, 10000);
    } else {
      env.status(`Auto-advance: ${names(turn)} — no song`);
    }
  }

  async function startNextTurn(): Promise<void> {
    raise();
    try {
      started(await core.startPlaying(), "Now playing");
    } catch (e) {
      const text = errorText(e);
      env.status(
        text.includes("no more singers")
          ? "⚠ Nothing to play — no singer in the rotation has a song queued yet"
          : `⚠ Play failed: ${text}`,
        10000,
      );
    }
    await env.refresh();
  }

  async function playNow(requestId: string): Promise<void> {
    raise();
    try {
      started(await core.playRequestNow(requestId), "Now playing");
    } catch (e) {
      env.status(`⚠ Play failed: ${errorText(e)}`, 10000);
    }
    await env.refresh();
  }

  async function playRequestNow(requestId: string): Promise<void> {
    const l = links();
    if (store.startedTurn.value && !l.isPlaying(requestId) && readPref("orvella-warn-interrupt") !== "false") {
      const title = l.queuedTitle(requestId);
      interrupt.value = {
        requestId,
        label: title !== null ? l.selectedLabel() || "the selected singer" : "the selected singer",
        title: title || "this song",
      };
      return;
    }
    await playNow(requestId);
  }

  async function playOrStart(): Promise<void> {
    const target = links().playTarget();
    if (target) await playRequestNow(target.requestId);
    else await startNextTurn();
  }

  async function stopAndComplete(): Promise<void> {
    const countingDown = autoTimer !== null;
    raise();
    if (countingDown && !store.startedTurn.value) {
      // Nothing on stage yet: the Stop is for the countdown, and the core holds it for every
      // console open on the show, so no other console's timer starts the next singer either.
      try {
        await core.holdAutoAdvance();
        env.status(HELD_STATUS);
      } catch (e) {
        env.status(`⚠ ${errorText(e)}`);
      }
      await env.refresh();
      return;
    }
    try {
      await core.audioStop();
    } catch (e) {
      env.status(`Error: ${errorText(e)}`);
    }
    let completed = true;
    try {
      await core.completeCurrent();
    } catch (e) {
      console.error("complete_current failed on Stop:", e);
      completed = false;
      env.status(`The song stopped, but it could not be marked as sung: ${errorText(e)}`, 0);
    }
    store.startedTurn.value = null;
    if (completed) env.status("Song completed");
    await env.refresh();
  }

  async function nextSinger(): Promise<void> {
    if (store.startedTurn.value?.has_file) await stopAndComplete();
    await startNextTurn();
  }

  // ---- completion ----
  async function lullmix(prefix: string) {
    try {
      env.status(`${prefix} — ${await core.lullmixPlay()}`);
    } catch (e) {
      env.status(`${prefix} — ${errorText(e)}`);
    }
  }

  async function automaticStartFailed(g: number, text: string): Promise<void> {
    if (g === generation) store.startedTurn.value = null;
    if (text.includes("no more singers")) {
      env.status("Rotation complete");
      let mode = "silence";
      try {
        mode = await core.getCompletionMode();
      } catch {
        // silence
      }
      if (mode === "auto_crossfade_break" && g === generation) await lullmix("Rotation complete");
    } else {
      env.status(`Auto-advance stopped: ${text}`);
    }
  }

  async function automaticStart(g: number): Promise<void> {
    if (g !== generation || autoRunning) return;
    autoRunning = true;
    // Every console open on the show counts down after the same completion. The first to ask
    // starts the next singer; the core refuses the others rather than start that song over, and
    // they show the turn on stage as the refresh reads it from the line.
    let startedElsewhere = false;
    try {
      started(await core.startPlaying(true), "Auto-advance");
    } catch (e) {
      const text = errorText(e);
      startedElsewhere = text.includes(TURN_IN_PROGRESS);
      if (text.includes(AUTO_ADVANCE_HELD)) {
        if (g === generation) env.status(HELD_STATUS);
      } else if (!startedElsewhere) await automaticStartFailed(g, text);
    } finally {
      autoRunning = false;
    }
    await env.refresh();
    const onStage = store.startedTurn.value;
    if (startedElsewhere && g === generation && onStage)
      env.status(
        onStage.has_file ? `Auto-advance: ${onStage.song_title}` : `Auto-advance: ${names(onStage)} — no song`,
      );
  }

  async function afterCompletion(): Promise<void> {
    const g = raise();
    await env.refresh();
    let autoAdvance = false;
    let mode = "silence";
    try {
      autoAdvance = (await core.audioGetInfo())?.auto_advance === true;
    } catch {
      autoAdvance = false;
    }
    try {
      mode = (await core.getCompletionMode()) ?? "silence";
    } catch {
      mode = "silence";
    }
    if (g !== generation) return;
    if (!(autoAdvance || mode === "delay_then_auto_play")) {
      store.startedTurn.value = null;
      if (mode === "auto_crossfade_break") await lullmix("Song completed");
      else env.status("Song completed");
      return;
    }
    let delay = 0;
    try {
      delay = Number(await core.getAutoAdvanceDelay()) || 0;
    } catch {
      delay = 0;
    }
    if (g !== generation) return;
    if (delay > 0) {
      env.status(`Next singer in ${Math.round(delay)}s…`);
      autoTimer = setTimeout(() => {
        autoTimer = null;
        void automaticStart(g);
      }, delay * 1000);
    } else {
      await automaticStart(g);
    }
  }

  // Another console (or this one) stopped the countdown: this one's ends too.
  function onAutoAdvanceHeld(): void {
    if (autoTimer === null) return;
    raise();
    env.status(HELD_STATUS);
  }

  async function onSongCompleted(payload: unknown): Promise<void> {
    const p = (payload ?? null) as {
      artist?: unknown;
      title?: unknown;
      singer_names?: unknown;
      applause?: unknown;
      was_band?: unknown;
    } | null;
    const singers = Array.isArray(p?.singer_names) ? (p!.singer_names as unknown[]).map(String) : [];
    const title = typeof p?.title === "string" ? p.title : "";
    // The phones hear of it (or the applause resets) while the live count goes back to 0.
    const told =
      title || singers.length > 0
        ? core.broadcastSongCompleted(
            singers,
            typeof p?.artist === "string" ? p.artist : "",
            title,
            typeof p?.applause === "number" ? p.applause : 0,
            p?.was_band === true,
          )
        : core.resetApplause();
    store.liveApplause.value = 0;
    await told.catch(() => undefined);
    await afterCompletion();
  }

  // ---- resume ----
  async function resume(): Promise<void> {
    if (resumeBusy.value) return;
    resumeBusy.value = true;
    try {
      store.startedTurn.value = await core.resumeTurn();
      store.resumeOffer.value = null;
      await env.refresh();
    } catch (e) {
      console.error("Resume failed:", e);
      env.status(`Couldn't resume the interrupted song: ${errorText(e)}`);
      store.resumeOffer.value = null;
    } finally {
      resumeBusy.value = false;
    }
  }

  async function dismissResume(): Promise<void> {
    store.resumeOffer.value = null;
    try {
      await core.dismissResumableTurn();
    } catch (e) {
      console.error("dismiss_resumable_turn failed:", e);
      env.status(`Couldn't set the interrupted song aside: ${errorText(e)}`);
    }
  }

  // ---- the lineup of the song on the mic ----
  function lineupCandidates(extras: readonly string[]): string[] {
    const lead = store.startedTurn.value?.singer_names[0] ?? "";
    const out: string[] = [];
    for (const slot of store.lineView.value?.slots ?? []) {
      const name = slot.names[0];
      if (slot.kind !== "solo" || slot.paused || slot.is_current || !name) continue;
      if (name === lead || extras.includes(name) || out.includes(name)) continue;
      out.push(name);
    }
    return out;
  }

  async function applyLineup(): Promise<void> {
    const l = lineup.value;
    if (!l) return;
    try {
      await core.setCurrentSongExtras(l.extras);
      lineup.value = null;
      await env.refresh();
      env.status("Lineup updated.");
    } catch (e) {
      env.status(`⚠ ${errorText(e)}`);
    }
  }

  return {
    interrupt,
    resumeBusy,
    lineup,
    generation: () => generation,
    playOrStart,
    startNextTurn,
    playRequestNow,
    confirmInterrupt() {
      const i = interrupt.value;
      interrupt.value = null;
      if (i) void playNow(i.requestId);
    },
    cancelInterrupt: () => void (interrupt.value = null),
    stopAndComplete,
    nextSinger,
    afterCompletion,
    onSongCompleted,
    onAutoAdvanceHeld,
    resume,
    dismissResume,
    resumeText(offer: { singer_names: string[]; song_title: string; song_artist: string; position_secs: number }) {
      const who = offer.singer_names.length > 0 ? offer.singer_names.join(" + ") : "singer";
      const by = offer.song_artist ? ` by ${offer.song_artist}` : "";
      return `▶ Resume ${who} — ${offer.song_title}${by} at ${roundedClock(offer.position_secs)}?`;
    },
    openLineup() {
      const turn = store.startedTurn.value;
      if (turn) lineup.value = { extras: turn.singer_names.slice(1, 1 + MAX_EXTRAS) };
    },
    lineupCandidates,
    addExtra(name: string) {
      const l = lineup.value;
      if (l && l.extras.length < MAX_EXTRAS && name && !l.extras.includes(name))
        lineup.value = { extras: [...l.extras, name] };
    },
    removeExtra(name: string) {
      const l = lineup.value;
      if (l) lineup.value = { extras: l.extras.filter((n) => n !== name) };
    },
    closeLineup: () => void (lineup.value = null),
    applyLineup,
    dispose() {
      raise();
    },
  };
}

export type Turns = ReturnType<typeof createTurns>;
