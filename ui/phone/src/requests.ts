// The songs the singer asked for and their songs in the line: a request waits for the host's
// answer, which names it by the id the host gave it; the line lists each of the singer's songs
// with its id, so the song a confirmation is for is read from the line, never guessed from the
// order of the singer's requests. Queued songs can be cancelled or sung sooner.
import { computed, signal } from "@preact/signals";
import { nameKey, sameSinger } from "./names";
import type { QueueRow, Rotation, Song } from "./protocol";
import type { Shared } from "./shared";
import type { Standing } from "./standing";

export interface SentRequest {
  id: number;
  songId: number;
  title: string;
  artist: string;
  names: string[]; // the others singing along; empty alone
  band: string | null;
  state: "waiting" | "refused";
  reason: string;
  // Put out of sight by the singer while the host still has it: it keeps its place among the
  // waiting requests, so that the host's answers still go to the songs they are for.
  hidden: boolean;
}

// How the host's refusal of a swap in the singer's own queue begins.
const REORDER_REFUSED_PREFIX = "Queue unchanged: ";

const songKey = (title: string, artist: string) => `${nameKey(title)}\u0000${nameKey(artist)}`;

export function createRequests(shared: Shared, { rotation, place }: Pick<Standing, "rotation" | "place">) {
  const { send, notify, name, mine } = shared;
  const requests = signal<SentRequest[]>([]);
  const myQueue = computed(() => (rotation.value?.singer_queues ?? []).filter((q) => mine(q.singer_name)));

  let seq = 0;
  const confirmations = new Map<string, number>(); // request id -> place, until the line lists it
  const announced = new Set<string>();
  const settled = new Set<string>(); // ids of queued songs that answered a waiting request
  let queuedIds = new Set<string>(); // the singer's songs in the last line

  // Takes the singer's waiting request for that song off the list, if there is one.
  function settle(row: QueueRow): boolean {
    const key = songKey(row.song_title, row.song_artist);
    const at = requests.value.findIndex((r) => r.state === "waiting" && songKey(r.title, r.artist) === key);
    if (at < 0) return false;
    requests.value = requests.value.filter((_, i) => i !== at);
    settled.add(row.request_id);
    return true;
  }

  const rowOf = (r: Rotation | null, requestId: string): QueueRow | undefined => {
    const rows = (r?.singer_queues ?? []).filter((q) => q.request_id === requestId);
    return rows.find((q) => mine(q.singer_name)) ?? rows[0];
  };

  // Where the singer stands, as the place card counts it (the song on stage left out); the host's
  // slot, which counts it, only while the phone has no line of its own to count in.
  function standing(slot: number): string {
    const p = place.value;
    if (p.kind === "up_next") return " — you're up next";
    if (p.kind === "waiting") return ` — you're #${p.place} in line`;
    return p.kind === "not_in_line" && slot > 0 ? ` — you're #${slot} in line` : "";
  }

  function announce(requestId: string, row: QueueRow | undefined, slot: number): void {
    if (requestId) announced.add(requestId);
    const where = standing(slot);
    if (!row) return notify(`A song was added for you${where}`, "good");
    const asked = settled.has(row.request_id) || settle(row);
    notify(asked ? `Approved: "${row.song_title}"${where}` : `"${row.song_title}" was added for you${where}`, "good");
  }

  // A refusal names no request: it is the singer's only waiting request's, or the one whose title
  // it quotes; otherwise it is told as it came, about no song in particular.
  function refuseRequest(reason: string, title: string | null): void {
    const waiting = requests.value.filter((r) => r.state === "waiting");
    const named =
      title !== null
        ? waiting.filter((r) => nameKey(r.title) === nameKey(title))
        : waiting.filter((r) => r.title.trim() && reason.includes(`"${r.title.trim()}"`));
    const target = named.length === 1 ? named[0] : waiting.length === 1 && title === null ? waiting[0] : null;
    if (!target) return notify(reason, "bad");
    requests.value = requests.value.map((r) => (r === target ? { ...r, state: "refused", reason, hidden: false } : r));
  }

  shared.follow({
    // A new line: the songs it newly lists for the singer answer their waiting requests (also
    // when the answer itself was missed while the phone was away), and the confirmations waiting
    // for their song are told.
    rotation_update(r) {
      const rows = r.singer_queues.filter((q) => mine(q.singer_name));
      for (const row of rows) if (!queuedIds.has(row.request_id) && !settled.has(row.request_id)) settle(row);
      queuedIds = new Set(rows.map((q) => q.request_id));
      for (const [id, slot] of [...confirmations]) {
        confirmations.delete(id);
        announce(id, rowOf(r, id), slot);
      }
    },
    request_confirmed(m) {
      if (!mine(m.singer_name)) return;
      if (m.request_id && (announced.has(m.request_id) || confirmations.has(m.request_id))) return;
      const row = m.request_id ? rowOf(rotation.value, m.request_id) : undefined;
      // The line that follows a confirmation lists its song.
      if (!row && m.request_id) confirmations.set(m.request_id, m.slot);
      else announce(m.request_id, row, m.slot);
    },
    request_rejected(m) {
      if (!mine(m.singer_name)) return;
      // The host answers a refused swap of the singer's own songs the same way: it is no answer
      // to a song request.
      if (m.reason.startsWith(REORDER_REFUSED_PREFIX)) notify(m.reason, "bad");
      else refuseRequest(m.reason, null);
    },
    song_unavailable(m) {
      refuseRequest(`"${m.song_title}" can't be requested at this show.`, m.song_title);
    },
  });

  return {
    requests,
    myQueue,
    submit(song: Song, others: string[], band: string | null): boolean {
      const names = others.map((n) => n.trim()).filter((n) => n && !sameSinger(n, name.value));
      const group = names.length > 0;
      const bandName = group && band?.trim() ? band.trim() : null;
      const sent = send({
        type: "submit_request",
        song_id: song.id,
        artist: song.artist,
        title: song.title,
        singer_name: name.value,
        singer_count: 1 + names.length,
        singer_names: group ? [name.value, ...names] : [],
        band_name: bandName,
      });
      if (!sent) return false;
      const r: SentRequest = {
        id: ++seq,
        songId: song.id,
        title: song.title,
        artist: song.artist,
        names,
        band: bandName,
        state: "waiting",
        reason: "",
        hidden: false,
      };
      requests.value = [...requests.value, r];
      return true;
    },
    // A refused request goes; a waiting one is only hidden until the host answers it.
    dismissRequest(id: number): void {
      requests.value = requests.value.flatMap((r) =>
        r.id !== id ? [r] : r.state === "waiting" ? [{ ...r, hidden: true }] : [],
      );
    },
    cancel(requestId: string): boolean {
      return send({ type: "cancel_request", request_id: requestId, singer_name: name.value });
    },
    // Swaps a queued song with the one before it in the singer's own queue.
    moveUp(requestId: string): boolean {
      const queued = myQueue.value.filter((q) => q.status !== "Playing");
      const at = queued.findIndex((q) => q.request_id === requestId);
      if (at <= 0) return false;
      return send({
        type: "reorder_my_queue",
        request_a: queued[at - 1].request_id,
        request_b: requestId,
        singer_name: name.value,
      });
    },
  };
}
