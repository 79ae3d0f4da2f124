// Where the singer stands: the line as the show last sent it and the song on stage, the singer's
// place in it (with a buzz when they come up next and another when it is their turn), a break
// and the way back, and the check-in that offers presence.
import { computed, signal } from "@preact/signals";
import { placeOf } from "./line";
import type { Rotation } from "./protocol";
import type { Shared } from "./shared";

export const DEFAULT_ON_DECK = "Please make your way to the stage.";

export function createStanding(shared: Shared) {
  const { send, notify, mine } = shared;
  const rotation = signal<Rotation | null>(null);
  const nowPlaying = signal<{ singer: string; title: string } | null>(null);
  const checkedIn = signal(false);
  const pauseAsked = signal(false);
  const alert = signal<"up_next" | "on_stage" | null>(null);

  const place = computed(() => {
    const p = placeOf(rotation.value, shared.name.value);
    if (p.kind !== "on_stage" && nowPlaying.value && mine(nowPlaying.value.singer))
      return { ...p, kind: "on_stage" as const };
    return p;
  });
  const paused = computed(
    () => place.value.kind === "paused" || (pauseAsked.value && place.value.kind !== "not_in_line"),
  );
  const maxSingers = computed(() => {
    const m = rotation.value?.max_singers ?? 0;
    return m >= 1 ? Math.min(m, 4) : 4;
  });

  function followPlace(): void {
    const kind = place.value.kind;
    if (kind === "up_next" || kind === "on_stage") {
      if (alert.value !== kind) shared.buzz(kind === "on_stage" ? [300, 100, 300, 100, 300] : [200, 100, 200]);
      alert.value = kind;
    } else {
      alert.value = null;
    }
  }

  shared.follow({
    rotation_update(m) {
      rotation.value = m;
      pauseAsked.value = false;
      followPlace();
    },
    song_playing(m) {
      nowPlaying.value = { singer: m.singer_name, title: m.song_title };
      followPlace();
    },
    song_completed() {
      nowPlaying.value = null;
      followPlace();
    },
    pause_confirmed(m) {
      if (!mine(m.singer_name)) return;
      pauseAsked.value = true;
      notify("You're on a break — your place in the line is kept.", "info");
    },
    pause_expired(m) {
      if (mine(m.singer_name)) notify("Your break time is up.", "info");
    },
    removed_from_queue(m) {
      if (!mine(m.singer_name)) return;
      notify(m.reason ? `The host took you out of the line: ${m.reason}` : "The host took you out of the line.", "bad");
    },
    check_in_result(m) {
      if (!mine(m.singer_name)) return;
      if (m.accepted) checkedIn.value = true;
      notify(m.message || (m.accepted ? "You're checked in." : "Check-in failed."), m.accepted ? "good" : "bad");
    },
  });

  return {
    rotation,
    nowPlaying,
    checkedIn,
    alert,
    place,
    paused,
    maxSingers,
    pause: () => send({ type: "pause_self" }),
    unpause(): boolean {
      const sent = send({ type: "unpause_self" });
      if (sent) pauseAsked.value = false;
      return sent;
    },
    checkIn: () => send({ type: "check_in" }),
    presence: (state: "within" | "beyond") => send({ type: "presence_update", state }),
  };
}

export type Standing = ReturnType<typeof createStanding>;
