// The singer link as the phone speaks it: what the server sends on "/singer", read into plain
// records (a frame that is not one of them is dropped, a missing list reads as empty), and the
// messages the phone sends, each with every member the server reads.

export interface LineSlot {
  names: string[];
  is_group: boolean;
  paused: boolean;
  band_name: string | null;
  wait_secs: number | null;
}

export interface QueueRow {
  singer_name: string;
  request_id: string;
  status: string;
  is_group: boolean;
  group_ready: boolean | null;
  group_waiting_on: string[];
  song_title: string;
  song_artist: string;
}

export interface TipMethod {
  label: string;
  url: string;
}

export interface Song {
  id: number;
  artist: string;
  title: string;
  is_taken: boolean;
}

export interface Rotation {
  line: LineSlot[];
  pause_queue: LineSlot[];
  is_playing: boolean;
  singer_queues: QueueRow[];
  show_applause: boolean;
  on_deck_message: string;
  tip_methods: TipMethod[];
  kj_name: string;
  max_singers: number;
  kj_tip_message: string;
  theme: string;
}

export type ServerMessage =
  | ({ type: "rotation_update" } & Rotation)
  | { type: "request_confirmed"; singer_name: string; request_id: string; slot: number }
  | { type: "request_rejected"; singer_name: string; reason: string }
  | { type: "pause_expired"; singer_name: string }
  | { type: "song_unavailable"; song_title: string }
  | { type: "library_results"; request_id: string; songs: Song[]; total_count: number; page: number; has_more: boolean }
  | { type: "song_playing"; singer_name: string; song_title: string }
  | { type: "song_completed" }
  | { type: "show_connected"; show_name: string; accepting_requests: boolean }
  | { type: "requests_toggled"; accepting: boolean }
  | { type: "show_ended"; reason: string; host_lost: boolean }
  | { type: "pause_confirmed"; singer_name: string }
  | { type: "removed_from_queue"; singer_name: string; reason: string }
  | { type: "applause_count"; count: number }
  | { type: "group_invite"; request_id: string; song_title: string; requestor_name: string; singer_name: string }
  | { type: "group_proceeding_without_you"; song_title: string }
  | { type: "rename_result"; old_name: string; new_name: string; accepted: boolean; reason: string }
  | { type: "name_taken"; name: string }
  | { type: "claim_result"; account_id: string; target_name: string; accepted: boolean }
  | { type: "check_in_result"; singer_name: string; accepted: boolean; slot: number; message: string }
  | { type: "connection_rejected"; singer_name: string | null; reason: string }
  | { type: "direct_message_from_host"; message_id: string; singer_name: string; text: string; allow_reply: boolean }
  | { type: "tip_thank_you"; singer_name: string; amount: string };

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const optStr = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const bool = (v: unknown): boolean => v === true;
const list = <T>(v: unknown, read: (x: unknown) => T | null): T[] =>
  Array.isArray(v) ? v.map(read).filter((x): x is T => x !== null) : [];
const texts = (v: unknown): string[] => list(v, (x) => (typeof x === "string" ? x : null));

function lineSlot(v: unknown): LineSlot | null {
  if (!isObj(v)) return null;
  return {
    names: texts(v.names),
    is_group: bool(v.is_group),
    paused: bool(v.paused),
    band_name: optStr(v.band_name),
    wait_secs: typeof v.wait_secs === "number" ? v.wait_secs : null,
  };
}

function queueRow(v: unknown): QueueRow | null {
  if (!isObj(v)) return null;
  return {
    singer_name: str(v.singer_name),
    request_id: str(v.request_id),
    status: str(v.status),
    is_group: bool(v.is_group),
    group_ready: typeof v.group_ready === "boolean" ? v.group_ready : null,
    group_waiting_on: texts(v.group_waiting_on),
    song_title: str(v.song_title),
    song_artist: str(v.song_artist),
  };
}

function song(v: unknown): Song | null {
  if (!isObj(v) || typeof v.id !== "number") return null;
  return { id: v.id, artist: str(v.artist), title: str(v.title), is_taken: bool(v.is_taken) };
}

function tipMethod(v: unknown): TipMethod | null {
  return isObj(v) ? { label: str(v.label), url: str(v.url) } : null;
}

// One frame's text as a message, or null when it is not JSON, not an object or of a kind the
// phone has no use for.
export function readServerMessage(text: string): ServerMessage | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObj(v)) return null;
  switch (v.type) {
    case "rotation_update":
      return {
        type: "rotation_update",
        line: list(v.line, lineSlot),
        pause_queue: list(v.pause_queue, lineSlot),
        is_playing: bool(v.is_playing),
        singer_queues: list(v.singer_queues, queueRow),
        show_applause: bool(v.show_applause),
        on_deck_message: str(v.on_deck_message),
        tip_methods: list(v.tip_methods, tipMethod),
        kj_name: str(v.kj_name),
        max_singers: num(v.max_singers),
        kj_tip_message: str(v.kj_tip_message),
        theme: str(v.theme),
      };
    case "request_confirmed":
      return { type: v.type, singer_name: str(v.singer_name), request_id: str(v.request_id), slot: num(v.slot) };
    case "request_rejected":
      return { type: v.type, singer_name: str(v.singer_name), reason: str(v.reason) };
    case "pause_expired":
    case "pause_confirmed":
      return { type: v.type, singer_name: str(v.singer_name) };
    case "song_unavailable":
    case "group_proceeding_without_you":
      return { type: v.type, song_title: str(v.song_title) };
    case "library_results":
      return {
        type: v.type,
        request_id: str(v.request_id),
        songs: list(v.songs, song),
        total_count: num(v.total_count),
        page: num(v.page),
        has_more: bool(v.has_more),
      };
    case "song_playing":
      return { type: v.type, singer_name: str(v.singer_name), song_title: str(v.song_title) };
    case "song_completed":
      return { type: v.type };
    case "show_connected":
      return { type: v.type, show_name: str(v.show_name), accepting_requests: v.accepting_requests !== false };
    case "requests_toggled":
      return { type: v.type, accepting: bool(v.accepting) };
    case "show_ended":
      return { type: v.type, reason: str(v.reason), host_lost: bool(v.host_lost) };
    case "removed_from_queue":
      return { type: v.type, singer_name: str(v.singer_name), reason: str(v.reason) };
    case "applause_count":
      return { type: v.type, count: num(v.count) };
    case "group_invite":
      return {
        type: v.type,
        request_id: str(v.request_id),
        song_title: str(v.song_title),
        requestor_name: str(v.requestor_name),
        singer_name: str(v.singer_name),
      };
    case "rename_result":
      return {
        type: v.type,
        old_name: str(v.old_name),
        new_name: str(v.new_name),
        accepted: bool(v.accepted),
        reason: str(v.reason),
      };
    case "name_taken":
      return { type: v.type, name: str(v.name) };
    case "claim_result":
      return {
        type: v.type,
        account_id: str(v.account_id),
        target_name: str(v.target_name),
        accepted: bool(v.accepted),
      };
    case "check_in_result":
      return {
        type: v.type,
        singer_name: str(v.singer_name),
        accepted: bool(v.accepted),
        slot: num(v.slot),
        message: str(v.message),
      };
    case "connection_rejected":
      return { type: v.type, singer_name: optStr(v.singer_name), reason: str(v.reason) };
    case "direct_message_from_host":
      return {
        type: v.type,
        message_id: str(v.message_id),
        singer_name: str(v.singer_name),
        text: str(v.text),
        allow_reply: bool(v.allow_reply),
      };
    case "tip_thank_you":
      return { type: v.type, singer_name: str(v.singer_name), amount: str(v.amount) };
    default:
      return null;
  }
}

// What the phone sends.
export type PhoneMessage =
  | { type: "connect_to_show"; name: string; device_id: string; account_id: string | null }
  | { type: "browse_library"; query: string; page: number; page_size: number; request_id: string }
  | {
      type: "submit_request";
      song_id: number;
      artist: string;
      title: string;
      singer_name: string;
      singer_count: number;
      singer_names: string[];
      band_name: string | null;
    }
  | { type: "cancel_request"; request_id: string; singer_name: string }
  | { type: "reorder_my_queue"; request_a: string; request_b: string; singer_name: string }
  | { type: "pause_self" }
  | { type: "unpause_self" }
  | { type: "send_applause" }
  | { type: "check_in" }
  | { type: "presence_update"; state: "within" | "beyond" }
  | { type: "respond_to_group_invite"; request_id: string; accept: boolean }
  | { type: "request_claim"; target_name: string }
  | { type: "rename_self"; new_name: string }
  | {
      type: "send_message_to_host";
      singer_name: string;
      text: string;
      kind: "chat" | "tip";
      artist: null;
      title: null;
      tip_amount: string | null;
    }
  | { type: "reply_to_host_message"; singer_name: string; reply_to_id: string; text: string };
