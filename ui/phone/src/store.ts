// The phone's state and what it does with each message of the show: joining under a stage name
// (the server's refusals shown as they come), the line and the singer's place in it, the songs
// it asked for and the answers, the host's messages, invitations and notices. A show that ended
// is looked for again, and rejoined as the same singer when it answers. Views read the signals
// and call the actions; nothing here touches the page.
import { batch, computed, signal } from "@preact/signals";
import { type Browse, createBrowse } from "./browse";
import { type Identity, type KeyValueStore, saveName } from "./identity";
import { placeOf } from "./line";
import { type ChatLine, loadApplause, loadChat, saveApplause, saveChat } from "./memory";
import { nameKey, sameSinger } from "./names";
import {
  type PhoneMessage,
  type QueueRow,
  type Rotation,
  type ServerMessage,
  type Song,
  readServerMessage,
} from "./protocol";

export type { ChatLine };

export type Stage = "start" | "joining" | "joined" | "refused" | "banned" | "ended";

export interface ShowInfo {
  showName: string;
  accepting: boolean;
}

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

export interface Invite {
  requestId: string;
  songTitle: string;
  from: string;
}

export type Tone = "good" | "bad" | "info";

export interface Notice {
  id: number;
  text: string;
  tone: Tone;
}

export interface LinkControl {
  start(): void;
  stop(): void;
  // The show ended: look for it again, after a pause or at once.
  seek(now?: boolean): void;
  reset(): void;
  send(text: string): boolean;
}

export interface PhoneDeps {
  link: LinkControl;
  storage: KeyValueStore;
  identity: Identity;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  // A buzz for the moments a singer must not miss; absent where the phone cannot.
  buzz?(pattern: number[]): void;
}

// Texts of the phone's own (the server's are shown as they come).
export const nameTakenText = (name: string) => `"${name}" is already used on another phone — pick another name.`;
export const backText = (name: string) => `The show is back — you're in as ${name}.`;
export const DEFAULT_ON_DECK = "Please make your way to the stage.";
export const NOTICE_MS = 8000;
// Most applause the show counts from one singer per song; the server holds the same cap.
export const APPLAUSE_CAP = 10;
// How the host's refusal of a swap in the singer's own queue begins.
const REORDER_REFUSED_PREFIX = "Queue unchanged: ";

export function createPhone(deps: PhoneDeps) {
  const { link } = deps;
  const stage = signal<Stage>("start");
  const joinError = signal("");
  const endReason = signal("");
  const name = signal(deps.identity.name);
  // The name the show took this phone in under (a stored name was taken on an earlier visit);
  // empty while a new name waits for the show's answer.
  const joinedAs = signal(deps.identity.name);
  const accountId = signal(deps.identity.accountId);
  const show = signal<ShowInfo>({ showName: "", accepting: true });
  const rotation = signal<Rotation | null>(null);
  const nowPlaying = signal<{ singer: string; title: string } | null>(null);
  const applauseTotal = signal<number | null>(null);
  const myTaps = signal(0);
  const requests = signal<SentRequest[]>([]);
  const invites = signal<Invite[]>([]);
  const kept = loadChat(deps.storage, deps.identity.name);
  const chat = signal<ChatLine[]>(kept.lines);
  const unread = signal(kept.unread);
  const notices = signal<Notice[]>([]);
  const checkedIn = signal(false);
  const pauseAsked = signal(false);
  const renameError = signal("");
  const alert = signal<"up_next" | "on_stage" | null>(null);

  const send = (m: PhoneMessage) => link.send(JSON.stringify(m));
  const browse: Browse = createBrowse({ send, setTimeout: deps.setTimeout, clearTimeout: deps.clearTimeout });

  const mine = (who: string | null) => who !== null && sameSinger(who, name.value);
  const place = computed(() => {
    const p = placeOf(rotation.value, name.value);
    if (p.kind !== "on_stage" && nowPlaying.value && mine(nowPlaying.value.singer))
      return { ...p, kind: "on_stage" as const };
    return p;
  });
  const myQueue = computed(() => (rotation.value?.singer_queues ?? []).filter((q) => mine(q.singer_name)));
  const paused = computed(
    () => place.value.kind === "paused" || (pauseAsked.value && place.value.kind !== "not_in_line"),
  );
  const maxSingers = computed(() => {
    const m = rotation.value?.max_singers ?? 0;
    return m >= 1 ? Math.min(m, 4) : 4;
  });

  let noticeSeq = 0;
  let requestSeq = 0;
  let chatSeq = Math.max(0, ...chat.value.map((l) => Number(/^me-(\d+)$/.exec(l.id)?.[1] ?? 0)));
  // A connection is answered with the show's greeting or with a refusal, nothing before it.
  let awaitingGreeting = false;
  function notify(text: string, tone: Tone): void {
    const id = ++noticeSeq;
    notices.value = [...notices.value, { id, text, tone }].slice(-3);
    deps.setTimeout(() => (notices.value = notices.value.filter((n) => n.id !== id)), NOTICE_MS);
  }

  const setChat = (lines: ChatLine[], unreadCount: number) => {
    chat.value = lines;
    unread.value = unreadCount;
    saveChat(deps.storage, name.value, { lines, unread: unreadCount });
  };

  // The host's answers name a request by the id the host gave it, and the line lists each of the
  // singer's songs with its id: the song a confirmation is for is read from the line, never
  // guessed from the order of the singer's requests.
  const confirmations = new Map<string, number>(); // request id -> place, until the line lists it
  const announced = new Set<string>();
  const settled = new Set<string>(); // ids of queued songs that answered a waiting request
  let queuedIds = new Set<string>(); // the singer's songs in the last line

  const songKey = (title: string, artist: string) => `${nameKey(title)}\u0000${nameKey(artist)}`;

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

  // A new line: the songs it newly lists for the singer answer their waiting requests (also when
  // the answer itself was missed while the phone was away), and the confirmations waiting for
  // their song are told.
  function followQueue(r: Rotation): void {
    const rows = r.singer_queues.filter((q) => mine(q.singer_name));
    for (const row of rows) if (!queuedIds.has(row.request_id) && !settled.has(row.request_id)) settle(row);
    queuedIds = new Set(rows.map((q) => q.request_id));
    for (const [id, slot] of [...confirmations]) {
      confirmations.delete(id);
      announce(id, rowOf(r, id), slot);
    }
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

  // Applause already sent for the song on stage, kept across a reload; the song is named by its
  // request id, which the line gives.
  const playingId = (r: Rotation | null) => r?.singer_queues.find((q) => q.status === "Playing")?.request_id ?? null;
  let keptTaps = loadApplause(deps.storage);
  const keepTaps = (k: typeof keptTaps) => {
    keptTaps = k;
    saveApplause(deps.storage, k);
  };
  function restoreTaps(r: Rotation): void {
    if (keptTaps && playingId(r) === keptTaps.turn && keptTaps.taps > myTaps.value)
      myTaps.value = Math.min(keptTaps.taps, APPLAUSE_CAP);
  }

  function followPlace(): void {
    const kind = place.value.kind;
    const was = alert.value;
    if (kind === "up_next" || kind === "on_stage") {
      if (was !== kind) deps.buzz?.(kind === "on_stage" ? [300, 100, 300, 100, 300] : [200, 100, 200]);
      alert.value = kind;
    } else {
      alert.value = null;
    }
  }

  function refuse(text: string): void {
    stage.value = "refused";
    joinError.value = text;
    link.stop();
  }

  function handle(m: ServerMessage): void {
    switch (m.type) {
      case "show_connected": {
        const first = stage.value !== "joined";
        const back = stage.value === "ended";
        awaitingGreeting = false;
        stage.value = "joined";
        joinError.value = "";
        joinedAs.value = name.value;
        show.value = { showName: m.show_name, accepting: m.accepting_requests };
        saveName(deps.storage, name.value);
        if (back) notify(backText(name.value), "good");
        if (first && browse.state.value !== "done") browse.reload();
        return;
      }
      case "rotation_update":
        rotation.value = m;
        pauseAsked.value = false;
        followQueue(m);
        restoreTaps(m);
        followPlace();
        return;
      case "request_confirmed": {
        if (!mine(m.singer_name)) return;
        if (m.request_id && (announced.has(m.request_id) || confirmations.has(m.request_id))) return;
        const row = m.request_id ? rowOf(rotation.value, m.request_id) : undefined;
        // The line that follows a confirmation lists its song.
        if (!row && m.request_id) confirmations.set(m.request_id, m.slot);
        else announce(m.request_id, row, m.slot);
        return;
      }
      case "request_rejected":
        if (!mine(m.singer_name)) return;
        // The host answers a refused swap of the singer's own songs the same way: it is no
        // answer to a song request.
        if (m.reason.startsWith(REORDER_REFUSED_PREFIX)) return notify(m.reason, "bad");
        refuseRequest(m.reason, null);
        return;
      case "song_unavailable":
        refuseRequest(`"${m.song_title}" can't be requested at this show.`, m.song_title);
        return;
      case "library_results":
        browse.results(m.request_id, m.songs, m.total_count, m.has_more);
        return;
      case "song_playing":
        nowPlaying.value = { singer: m.singer_name, title: m.song_title };
        myTaps.value = 0;
        if (keptTaps) keepTaps(null);
        followPlace();
        return;
      case "song_completed":
        nowPlaying.value = null;
        followPlace();
        return;
      case "requests_toggled":
        show.value = { ...show.value, accepting: m.accepting };
        return;
      case "show_ended":
        stage.value = "ended";
        endReason.value = m.reason;
        // A host lost is waited for as any dropped connection is; a host that ended the show
        // may be restarting it, and is looked for again.
        if (!m.host_lost) link.seek();
        return;
      case "pause_confirmed":
        if (!mine(m.singer_name)) return;
        pauseAsked.value = true;
        notify("You're on a break — your place in the line is kept.", "info");
        return;
      case "pause_expired":
        if (mine(m.singer_name)) notify("Your break time is up.", "info");
        return;
      case "removed_from_queue":
        if (!mine(m.singer_name)) return;
        notify(
          m.reason ? `The host took you out of the line: ${m.reason}` : "The host took you out of the line.",
          "bad",
        );
        return;
      case "applause_count":
        applauseTotal.value = m.count;
        return;
      case "group_invite":
        if (!mine(m.singer_name) || invites.value.some((i) => i.requestId === m.request_id)) return;
        invites.value = [
          ...invites.value,
          { requestId: m.request_id, songTitle: m.song_title, from: m.requestor_name },
        ];
        deps.buzz?.([150]);
        return;
      case "group_proceeding_without_you":
        notify(`"${m.song_title}" goes ahead without you.`, "info");
        return;
      case "rename_result":
        if (!mine(m.old_name)) return;
        if (m.accepted) {
          name.value = m.new_name;
          joinedAs.value = m.new_name;
          saveName(deps.storage, m.new_name);
          saveChat(deps.storage, m.new_name, { lines: chat.value, unread: unread.value });
          renameError.value = "";
          notify(m.reason || `You're now ${m.new_name}.`, "good");
        } else {
          renameError.value = m.reason;
        }
        return;
      case "name_taken":
        // Once greeted, a freed name the host announces changes nothing on this phone.
        if (awaitingGreeting) refuse(nameTakenText(m.name));
        return;
      case "claim_result":
        if (m.account_id !== accountId.value) return;
        notify(
          m.accepted ? `"${m.target_name}" is yours now.` : `The host turned down your claim to "${m.target_name}".`,
          m.accepted ? "good" : "bad",
        );
        return;
      case "check_in_result":
        if (!mine(m.singer_name)) return;
        if (m.accepted) checkedIn.value = true;
        notify(m.message || (m.accepted ? "You're checked in." : "Check-in failed."), m.accepted ? "good" : "bad");
        return;
      case "connection_rejected":
        // Nothing for every phone comes before the greeting: a refusal before it is this phone's.
        if (awaitingGreeting) return refuse(m.reason);
        if (stage.value === "joined" && mine(m.singer_name)) {
          stage.value = "banned";
          joinError.value = m.reason;
          link.stop();
        }
        return;
      case "direct_message_from_host":
        if (!mine(m.singer_name) || chat.value.some((l) => l.from === "host" && l.id === m.message_id)) return;
        setChat(
          [
            ...chat.value,
            { id: m.message_id, from: "host", kind: "chat", text: m.text, amount: null, allowReply: m.allow_reply },
          ],
          unread.value + 1,
        );
        deps.buzz?.([100]);
        return;
      case "tip_thank_you":
        if (mine(m.singer_name)) notify(`The host thanks you for your tip of ${m.amount}!`, "good");
        return;
    }
  }

  const ownLine = (line: Omit<ChatLine, "id" | "from">) =>
    setChat([...chat.value, { id: `me-${++chatSeq}`, from: "me", ...line }], unread.value);

  return {
    stage,
    joinError,
    endReason,
    name,
    joinedAs,
    accountId,
    show,
    rotation,
    nowPlaying,
    applauseTotal,
    myTaps,
    requests,
    invites,
    chat,
    unread,
    notices,
    checkedIn,
    renameError,
    alert,
    browse,
    place,
    myQueue,
    paused,
    maxSingers,

    // A stored name joins at once.
    boot(): void {
      if (name.value.trim()) {
        stage.value = "joining";
        link.start();
      }
    },
    join(stageName: string): void {
      batch(() => {
        const next = stageName.trim();
        // Another singer on this phone does not see the thread kept for the last one.
        if (nameKey(next) !== nameKey(name.value)) {
          const thread = loadChat(deps.storage, next);
          chat.value = thread.lines;
          unread.value = thread.unread;
        }
        name.value = next;
        joinError.value = "";
        stage.value = "joining";
      });
      link.reset();
      link.start();
    },
    // The link's events.
    opened(): void {
      if (stage.value === "joined") stage.value = "joining";
      awaitingGreeting = true;
      send({
        type: "connect_to_show",
        name: name.value,
        device_id: deps.identity.deviceId,
        account_id: accountId.value,
      });
    },
    receive(text: string): void {
      const m = readServerMessage(text);
      if (m) batch(() => handle(m));
    },
    lost(): void {
      awaitingGreeting = false;
      if (stage.value === "joined") stage.value = "joining";
    },
    // "Join again" on the show's last word: look for the show now, as the same singer.
    rejoin(): void {
      if (stage.value === "ended") link.seek(true);
    },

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
        id: ++requestSeq,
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
    pause: () => send({ type: "pause_self" }),
    unpause(): boolean {
      const sent = send({ type: "unpause_self" });
      if (sent) pauseAsked.value = false;
      return sent;
    },
    applaud(): boolean {
      if (myTaps.value >= APPLAUSE_CAP || !send({ type: "send_applause" })) return false;
      myTaps.value += 1;
      const turn = playingId(rotation.value);
      keepTaps(turn ? { turn, taps: myTaps.value } : null);
      return true;
    },
    checkIn: () => send({ type: "check_in" }),
    presence: (state: "within" | "beyond") => send({ type: "presence_update", state }),
    answerInvite(requestId: string, accept: boolean): boolean {
      if (!send({ type: "respond_to_group_invite", request_id: requestId, accept })) return false;
      invites.value = invites.value.filter((i) => i.requestId !== requestId);
      return true;
    },
    claim: (target: string) => send({ type: "request_claim", target_name: target.trim() }),
    rename(newName: string): boolean {
      renameError.value = "";
      return send({ type: "rename_self", new_name: newName });
    },
    message(text: string): boolean {
      const t = text.trim();
      const m: PhoneMessage = {
        type: "send_message_to_host",
        singer_name: name.value,
        text: t,
        kind: "chat",
        artist: null,
        title: null,
        tip_amount: null,
      };
      if (!t || !send(m)) return false;
      ownLine({ kind: "chat", text: t, amount: null, allowReply: false });
      return true;
    },
    // The amount in dollars, as the host's inbox shows it ("Tip: $5"): a "$" typed before it is
    // not sent twice.
    tipNote(amount: string, note: string): boolean {
      const a = amount.trim().replace(/^\$\s*/, "");
      if (!a) return false;
      const m: PhoneMessage = {
        type: "send_message_to_host",
        singer_name: name.value,
        text: note.trim(),
        kind: "tip",
        artist: null,
        title: null,
        tip_amount: a,
      };
      if (!send(m)) return false;
      ownLine({ kind: "tip", text: note.trim(), amount: a, allowReply: false });
      return true;
    },
    reply(messageId: string, text: string): boolean {
      const t = text.trim();
      if (!t || !send({ type: "reply_to_host_message", singer_name: name.value, reply_to_id: messageId, text: t }))
        return false;
      ownLine({ kind: "reply", text: t, amount: null, allowReply: false });
      return true;
    },
    readChat(): void {
      if (unread.value > 0) setChat(chat.value, 0);
    },
    dismissNotice(id: number): void {
      notices.value = notices.value.filter((n) => n.id !== id);
    },
    // Back to the join form to join under another name.
    leave(): void {
      link.reset();
      batch(() => {
        stage.value = "start";
        joinedAs.value = "";
        rotation.value = null;
        requests.value = [];
        invites.value = [];
        setChat([], 0);
        checkedIn.value = false;
      });
    },
  };
}

export type Phone = ReturnType<typeof createPhone>;
