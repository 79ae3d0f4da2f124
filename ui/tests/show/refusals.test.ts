// An operator's action on the show that the core refuses says so on the status line, in the
// host's words with the core's reason; nothing is left only on the console.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { createInbox } from "../../src/show/inbox/inbox";
import { createPlayer } from "../../src/show/player/player";
import { createSingerDialogs } from "../../src/show/singer/singerDialogs";
import { createTurns } from "../../src/show/turns/turns";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, testEnv } from "../support/showEnv";

let fake: FakeBridge;
let env: TestEnv;
const disposers: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge().on("get_persisted_pending_requests", []).on("sync_pending_requests", null);
  setPreferenceStore(memoryStorage());
  env = testEnv();
  env.now = () => Date.now();
});
afterEach(() => {
  for (const d of disposers.splice(0)) d();
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

const REASON = "the core is busy";
const noLinks = {
  playTarget: () => null,
  isPlaying: () => false,
  queuedTitle: () => "Africa",
  selectedLabel: () => "Ann",
};

function player() {
  const p = createPlayer(env);
  disposers.push(() => p.dispose());
  return p;
}
function turns() {
  const t = createTurns(env, () => noLinks);
  disposers.push(() => t.dispose());
  return t;
}

describe("the show's refusals", () => {
  it.each<[string, string, () => Promise<unknown> | unknown, string]>([
    [
      "turning a claim down",
      "deny_claim",
      () => createInbox(env).denyClaim({ account_id: "acct-1", account_name: "Annie", target_name: "Ann" }),
      `Couldn't turn down Annie's claim on "Ann"`,
    ],
    [
      "keeping a departed singer",
      "dismiss_departure_alert",
      () => createInbox(env).keepDeparted({ singer_id: "s1", name: "Bob" }),
      "Couldn't keep Bob in the line",
    ],
    ["pausing the song", "audio_pause", () => player().pause(), "Couldn't pause the song"],
    ["resuming the song", "audio_resume", () => player().resume(), "Couldn't resume the song"],
    [
      "switching auto-advance",
      "audio_set_auto_advance",
      () => player().setAutoAdvance(true),
      "Couldn't turn auto-advance on",
    ],
    [
      "a debounced volume change",
      "audio_set_volume",
      async () => {
        player().setVolume(0.5);
        await vi.advanceTimersByTimeAsync(200);
      },
      "Couldn't change the volume",
    ],
    [
      "setting the interrupted song aside",
      "dismiss_resumable_turn",
      () => turns().dismissResume(),
      "Couldn't set the interrupted song aside",
    ],
    [
      "opening the past singers",
      "get_past_singers",
      () => createSingerDialogs(env, async () => true).openPast(),
      "Couldn't read the past singers",
    ],
  ])("%s", async (_what, cmd, act, words) => {
    fake.fail(cmd, REASON);
    await act();
    await settle();
    expect(env.lastStatus()).toBe(`${words}: ${REASON}`);
  });

  it("a stopped song whose completion is refused is not reported as completed", async () => {
    fake.on("audio_stop", null).fail("complete_current", REASON);
    await turns().stopAndComplete();
    expect(env.statuses.map((s) => s.text)).toEqual([
      `The song stopped, but it could not be marked as sung: ${REASON}`,
    ]);
    expect(env.statuses[0].ms).toBe(0);
  });
});
