// Turn control: starting turns, playing a request now with the interrupt question, stopping,
// resuming, the lineup editor, and what follows a completed song under the generation counter.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StartedTurnView } from "../../src/services/core";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { type TurnLinks, createTurns } from "../../src/show/turns/turns";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, slot, testEnv } from "../support/showEnv";

const turn = (over: Partial<StartedTurnView> = {}): StartedTurnView => ({
  singer_names: ["Ann"],
  song_title: "Africa",
  song_artist: "Toto",
  is_group: false,
  has_file: true,
  ...over,
});

let fake: FakeBridge;
let env: TestEnv;
let storage: ReturnType<typeof memoryStorage>;
let links: TurnLinks;
let turns: ReturnType<typeof createTurns>;
const statuses = () => env.statuses.map((s) => s.text);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge()
    .on("start_playing", turn({ singer_names: ["Bob"], song_title: "Roxanne", song_artist: "The Police" }))
    .on("play_request_now", turn())
    .on("get_song_pref", null)
    .on("audio_stop", null)
    .on("complete_current", "done")
    .on("hold_auto_advance", null)
    .on("audio_get_info", { auto_advance: false })
    .on("get_completion_mode", "silence")
    .on("get_auto_advance_delay", 0)
    .on("broadcast_song_completed", null)
    .on("reset_applause", null)
    .on("lullmix_play", "Break music: Lounge");
  storage = memoryStorage();
  setPreferenceStore(storage);
  env = testEnv();
  links = { playTarget: () => null, isPlaying: () => false, queuedTitle: () => "Africa", selectedLabel: () => "Ann" };
  turns = createTurns(env, () => links);
});
afterEach(() => {
  turns.dispose();
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("starting and stopping", () => {
  it("starts the next turn, and tells the saved key and tempo that the core applied", async () => {
    fake.on("get_song_pref", { pitch: 2, tempo: 1 });
    await turns.startNextTurn();
    await settle();
    expect(env.store.startedTurn.value?.song_title).toBe("Roxanne");
    expect(statuses()).toEqual(["Now playing: Roxanne", "Applied Bob's saved key/tempo for “Roxanne”"]);
    expect(fake.argsOf("get_song_pref")[0]).toMatchObject({
      singerName: "Bob",
      artist: "The Police",
      title: "Roxanne",
    });
  });

  it.each([
    ["no more singers in the rotation", "⚠ Nothing to play — no singer in the rotation has a song queued yet"],
    ["Audio device lost", "⚠ Play failed: Audio device lost"],
  ])("shows a failed start (%s) for 10 s", async (error, text) => {
    fake.fail("start_playing", error);
    await turns.startNextTurn();
    expect(env.statuses.at(-1)).toEqual({ text, ms: 10000 });
  });

  it("says when the singer has no song file", async () => {
    fake.on("start_playing", turn({ singer_names: ["Ann", "Bob"], has_file: false }));
    await turns.startNextTurn();
    expect(env.statuses.at(-1)).toEqual({ text: "⚠ Nothing to play — Ann + Bob has no song file assigned", ms: 10000 });
  });

  it("asks before a request cuts the song on the mic short, unless the host turned the question off", async () => {
    env.store.startedTurn.value = turn({ singer_names: ["Cy"], song_title: "Hello" });
    await turns.playRequestNow("r1");
    expect(turns.interrupt.value).toEqual({ requestId: "r1", label: "Ann", title: "Africa" });
    expect(fake.argsOf("play_request_now")).toEqual([]);
    turns.confirmInterrupt();
    await settle(20);
    expect(fake.argsOf("play_request_now")).toEqual([{ requestId: "r1", request_id: "r1" }]);
    storage.data.set("orvella-warn-interrupt", "false");
    await turns.playRequestNow("r2");
    expect(turns.interrupt.value).toBeNull();
    expect(fake.argsOf("play_request_now")).toHaveLength(2);
  });

  it("plays the selected singer's request when there is one, else the next turn", async () => {
    links.playTarget = () => ({ requestId: "r7", title: "Africa" });
    await turns.playOrStart();
    links.playTarget = () => null;
    await turns.playOrStart();
    expect(fake.names().filter((n) => n === "play_request_now" || n === "start_playing")).toEqual([
      "play_request_now",
      "start_playing",
    ]);
  });

  it("stops and completes the song even when stopping the player fails", async () => {
    env.store.startedTurn.value = turn();
    fake.fail("audio_stop", "no player");
    await turns.stopAndComplete();
    expect(fake.names()).toContain("complete_current");
    expect(env.store.startedTurn.value).toBeNull();
    expect(statuses()).toEqual(["Error: no player", "Song completed"]);
  });
});

describe("after a song", () => {
  it("tells the phones, or resets the applause when a play failed", async () => {
    env.store.liveApplause.value = 9;
    await turns.onSongCompleted({
      artist: "Toto",
      title: "Africa",
      singer_names: ["Ann"],
      applause: 4,
      was_band: false,
    });
    expect(fake.argsOf("broadcast_song_completed")[0]).toMatchObject({
      singerNames: ["Ann"],
      artist: "Toto",
      title: "Africa",
      applause: 4,
      wasBand: false,
    });
    expect(env.store.liveApplause.value).toBe(0);
    await turns.onSongCompleted(null);
    expect(fake.names().filter((n) => n === "reset_applause")).toHaveLength(1);
    expect(statuses().at(-1)).toBe("Song completed");
  });

  it("starts the next singer after the core's delay in mode delay_then_auto_play, the switch off", async () => {
    fake.on("get_completion_mode", "delay_then_auto_play").on("get_auto_advance_delay", 5);
    await turns.afterCompletion();
    expect(statuses().at(-1)).toBe("Next singer in 5s…");
    await vi.advanceTimersByTimeAsync(4999);
    expect(fake.names()).not.toContain("start_playing");
    await vi.advanceTimersByTimeAsync(1);
    await settle(20);
    expect(statuses()).toContain("Auto-advance: Roxanne");
  });

  it("cancels the countdown when the host presses Stop, and holds it in the core for every console", async () => {
    fake.on("audio_get_info", { auto_advance: true }).on("get_auto_advance_delay", 5);
    await turns.afterCompletion();
    await turns.stopAndComplete();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.names()).not.toContain("start_playing");
    expect(fake.names()).toContain("hold_auto_advance");
    expect(fake.names()).not.toContain("complete_current");
    expect(statuses().at(-1)).toBe("Auto-advance stopped");
  });

  it("ends its countdown when another console holds auto-advance", async () => {
    fake.on("audio_get_info", { auto_advance: true }).on("get_auto_advance_delay", 5);
    await turns.afterCompletion();
    turns.onAutoAdvanceHeld();
    expect(statuses().at(-1)).toBe("Auto-advance stopped");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.names()).not.toContain("start_playing");

    // The event came too late: the core refuses the start, and the console says why, quietly.
    fake.fail("start_playing", "Auto-advance was stopped by the host");
    await turns.afterCompletion();
    await vi.advanceTimersByTimeAsync(5000);
    await settle(20);
    expect(fake.argsOf("start_playing")).toEqual([{ freshOnly: true }]);
    expect(statuses().at(-1)).toBe("Auto-advance stopped");
  });

  it("lets only the latest completion start the next singer", async () => {
    fake.on("audio_get_info", { auto_advance: true }).on("get_auto_advance_delay", 2);
    await turns.afterCompletion();
    await vi.advanceTimersByTimeAsync(1000);
    await turns.afterCompletion();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.names().filter((n) => n === "start_playing")).toHaveLength(1);
  });

  it("asks for a fresh start only, and follows a next singer that another console started", async () => {
    fake.on("audio_get_info", { auto_advance: true }).on("get_auto_advance_delay", 1);
    await turns.afterCompletion();
    await vi.advanceTimersByTimeAsync(1000);
    await settle(20);
    expect(fake.argsOf("start_playing")).toEqual([{ freshOnly: true }]);
    expect(statuses().at(-1)).toBe("Auto-advance: Roxanne");

    // The other console was first: the core refused this one, and the line has Bob on stage.
    fake.fail("start_playing", "A turn is already in progress");
    env.store.startedTurn.value = turn();
    vi.mocked(env.refresh).mockImplementation(async () => {
      env.store.startedTurn.value = turn({ singer_names: ["Bob"], song_title: "Roxanne" });
    });
    await turns.afterCompletion();
    await vi.advanceTimersByTimeAsync(1000);
    await settle(20);
    expect(fake.argsOf("start_playing")).toEqual([{ freshOnly: true }, { freshOnly: true }]);
    expect(env.store.startedTurn.value?.singer_names).toEqual(["Bob"]);
    expect(statuses().at(-1)).toBe("Auto-advance: Roxanne");
    expect(statuses().some((t) => t.includes("stopped"))).toBe(false);
  });

  it("ends the rotation with break music when nobody is left", async () => {
    fake
      .on("audio_get_info", { auto_advance: true })
      .on("get_completion_mode", "auto_crossfade_break")
      .fail("start_playing", "no more singers in the rotation");
    env.store.startedTurn.value = turn();
    await turns.afterCompletion();
    await settle(20);
    expect(statuses().slice(-2)).toEqual(["Rotation complete", "Rotation complete — Break music: Lounge"]);
    expect(env.store.startedTurn.value).toBeNull();
  });

  it("plays break music after a song in crossfade mode without auto-advance", async () => {
    fake.on("get_completion_mode", "auto_crossfade_break");
    env.store.startedTurn.value = turn();
    await turns.afterCompletion();
    expect([statuses().at(-1), env.store.startedTurn.value]).toEqual(["Song completed — Break music: Lounge", null]);
  });
});

describe("resume and lineup", () => {
  it("offers the cut-short turn with its place and resumes it", async () => {
    const offer = {
      singer_names: ["Ann", "Bob"],
      song_title: "Africa",
      song_artist: "Toto",
      position_secs: 64.6,
      has_file: true,
    };
    expect(turns.resumeText(offer)).toBe("▶ Resume Ann + Bob — Africa by Toto at 1:05?");
    expect(turns.resumeText({ ...offer, singer_names: [], song_artist: "", position_secs: -3 })).toBe(
      "▶ Resume singer — Africa at 0:00?",
    );
    env.store.resumeOffer.value = offer as never;
    fake.on("resume_turn", turn());
    await turns.resume();
    expect([env.store.resumeOffer.value, env.store.startedTurn.value?.song_title]).toEqual([null, "Africa"]);
    env.store.resumeOffer.value = offer as never;
    fake.fail("dismiss_resumable_turn", "gone");
    await turns.dismissResume();
    expect(env.store.resumeOffer.value).toBeNull();
  });

  it("edits the song's lineup from the line's free solo singers, at most three extras", async () => {
    env.store.startedTurn.value = turn({ singer_names: ["Ann", "Bob"] });
    env.store.lineView.value = {
      slots: [
        slot({ names: ["Ann"], is_current: true }),
        slot({ names: ["Cy"] }),
        slot({ names: ["Di"], paused: true }),
        slot({ kind: "group", names: ["Eve", "Fay"] }),
        slot({ names: ["Gus"] }),
        slot({ names: ["Hal"] }),
      ],
      pause_queue: [],
    } as never;
    turns.openLineup();
    expect(turns.lineup.value).toEqual({ extras: ["Bob"] });
    expect(turns.lineupCandidates(turns.lineup.value!.extras)).toEqual(["Cy", "Gus", "Hal"]);
    for (const n of ["Cy", "Gus", "Hal"]) turns.addExtra(n);
    expect(turns.lineup.value!.extras).toEqual(["Bob", "Cy", "Gus"]);
    fake.on("set_current_song_extras", null);
    await turns.applyLineup();
    expect(fake.argsOf("set_current_song_extras")).toEqual([
      { extraNames: ["Bob", "Cy", "Gus"], extra_names: ["Bob", "Cy", "Gus"] },
    ]);
    expect(statuses().at(-1)).toBe("Lineup updated.");
  });
});
