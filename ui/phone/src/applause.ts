// Applause for the song on stage: the taps this phone sent (up to the show's cap, kept across a
// reload until the next song) and the show's count so far.
import { signal } from "@preact/signals";
import { loadApplause, saveApplause } from "./memory";
import type { Rotation } from "./protocol";
import type { Shared } from "./shared";
import type { Standing } from "./standing";

// Most applause the show counts from one singer per song; the server holds the same cap.
export const APPLAUSE_CAP = 10;

// The song on stage is named by its request id, which the line gives.
const playingId = (r: Rotation | null) => r?.singer_queues.find((q) => q.status === "Playing")?.request_id ?? null;

export function createApplause(shared: Shared, { rotation }: Pick<Standing, "rotation">) {
  const { storage } = shared;
  const applauseTotal = signal<number | null>(null);
  const myTaps = signal(0);
  let kept = loadApplause(storage);
  const keep = (k: typeof kept) => {
    kept = k;
    saveApplause(storage, k);
  };

  shared.follow({
    rotation_update(r) {
      if (kept && playingId(r) === kept.turn && kept.taps > myTaps.value)
        myTaps.value = Math.min(kept.taps, APPLAUSE_CAP);
    },
    song_playing() {
      myTaps.value = 0;
      if (kept) keep(null);
    },
    applause_count(m) {
      applauseTotal.value = m.count;
    },
  });

  return {
    applauseTotal,
    myTaps,
    applaud(): boolean {
      if (myTaps.value >= APPLAUSE_CAP || !shared.send({ type: "send_applause" })) return false;
      myTaps.value += 1;
      const turn = playingId(rotation.value);
      keep(turn ? { turn, taps: myTaps.value } : null);
      return true;
    },
  };
}
