import { describe, expect, it, vi } from "vitest";
import {
  conversations,
  createDjInbox,
  insertAt,
  parseState,
  storageKey,
  REPLY_MAX,
} from "../../src/show/messages/djInbox";
import { memoryStorage } from "../support/fakeBridge";

function rig(o: { profile?: string; session?: ReturnType<typeof memoryStorage> } = {}) {
  const session = o.session ?? memoryStorage();
  let profile = o.profile ?? "";
  let n = 0;
  const send = vi.fn(async (_name: string, _text: string): Promise<unknown> => null);
  const inbox = createDjInbox({
    storage: () => session,
    profile: () => profile,
    now: () => new Date("2024-01-05T21:07:00Z"),
    uuid: () => `uuid-${++n}`,
    send,
  });
  return { inbox, session, send, setProfile: (p: string) => (profile = p) };
}

describe("the DJ inbox", () => {
  it("builds a message from the payload's fields and their fall-backs", () => {
    const { inbox } = rig();
    const m = inbox.receive({
      sender_name: "  Ann ",
      account_id: "acc-1",
      text: undefined,
      kind: "tip",
      tip_amount: 5,
    });
    expect(m).toEqual({
      message_id: "uuid-1",
      sender_id: "acc-1",
      scope_id: "live-show",
      singer_name: "Ann",
      text: "",
      kind: "tip",
      artist: null,
      title: null,
      tip_amount: 5,
      received_at: "2024-01-05T21:07:00.000Z",
      direction: "received",
      read: false,
    });
    expect(inbox.receive({}).singer_name).toBe("Unknown singer");
  });

  it("groups by scope and sender in order of first message; no sender id groups by name", () => {
    const { inbox } = rig();
    inbox.receive({ message_id: "1", singer_name: "Ann", text: "a" });
    inbox.receive({ message_id: "2", singer_name: "Bob", sender_id: "b-1", text: "b" });
    inbox.receive({ message_id: "3", singer_name: "Ann", text: "c" });
    inbox.receive({ message_id: "4", singer_name: "Bobby", sender_id: "b-1", text: "d" });
    inbox.receive({ message_id: "1", singer_name: "Ann", scope_id: "gig-2", text: "other show" });
    inbox.receive({ message_id: "1", singer_name: "Ann", text: "again" });
    const list = inbox.conversations.value;
    expect(list.map((c) => [c.key, c.name, c.unread, c.messages.map((m) => m.text)])).toEqual([
      ['["live-show","Ann"]', "Ann", 2, ["a", "c"]],
      ['["live-show","b-1"]', "Bobby", 2, ["b", "d"]],
      ['["gig-2","Ann"]', "Ann", 1, ["other show"]],
    ]);
    expect(inbox.unread.value).toBe(5);
  });

  it("opening a conversation marks it read, and arrivals into it while open stay read", () => {
    const { inbox } = rig();
    inbox.receive({ message_id: "1", singer_name: "Ann", text: "a" });
    inbox.show();
    inbox.select('["live-show","Ann"]');
    expect(inbox.unread.value).toBe(0);
    inbox.receive({ message_id: "2", singer_name: "Ann", text: "b" });
    inbox.receive({ message_id: "3", singer_name: "Bob", text: "c" });
    expect(inbox.unread.value).toBe(1);
    inbox.close();
    inbox.receive({ message_id: "4", singer_name: "Ann", text: "d" });
    expect(inbox.unread.value).toBe(2);
  });

  it("keeps each DJ profile's inbox under its own key and switches back unchanged", () => {
    const r = rig({ profile: " DJ Ann " });
    r.inbox.receive({ message_id: "1", singer_name: "Cy", text: "for Ann" });
    expect(r.inbox.scopeKey()).toBe("orvella-dj-inbox:local::dj ann");
    r.setProfile("Bob");
    r.inbox.switchProfile();
    expect(r.inbox.state.value.messages).toEqual([]);
    r.inbox.receive({ message_id: "2", singer_name: "Dee", text: "for Bob" });
    r.setProfile("dj ann");
    r.inbox.switchProfile();
    expect(r.inbox.state.value.messages.map((m) => m.text)).toEqual(["for Ann"]);
    expect(JSON.parse(r.session.getItem(storageKey("bob"))!).messages.map((m: { text: string }) => m.text)).toEqual([
      "for Bob",
    ]);
    // A window reload reads the same state back; another session storage starts empty.
    expect(rig({ profile: "DJ Ann", session: r.session }).inbox.state.value.messages.length).toBe(1);
    expect(rig({ profile: "DJ Ann" }).inbox.state.value.messages).toEqual([]);
    expect(storageKey("")).toBe("orvella-dj-inbox:local::default");
  });

  it.each([
    ["missing", null],
    ["unparsable", "{nope"],
    ["without the lists", JSON.stringify({ messages: [], drafts: {} })],
    ["with drafts as a list", JSON.stringify({ messages: [], drafts: [], opened: [] })],
  ])("a stored state that is %s reads as empty", (_, text) => {
    expect(parseState(text)).toEqual({ messages: [], selected: null, drafts: {}, opened: [] });
  });

  it("keeps a text or null selection only", () => {
    expect(parseState(JSON.stringify({ messages: [], drafts: {}, opened: [], selected: 4 })).selected).toBeNull();
    expect(parseState(JSON.stringify({ messages: [], drafts: {}, opened: [], selected: "k" })).selected).toBe("k");
  });

  it("inserts an emoji at the caret unless the draft would pass 2000 characters", () => {
    expect(insertAt("hello world", 5, 11, "🎤")).toEqual({ text: "hello🎤", caret: 7 });
    expect(insertAt("x".repeat(REPLY_MAX), 3, 3, "😀")).toBeNull();
    expect(insertAt("x".repeat(REPLY_MAX - 2), 0, 0, "😀")).toEqual({
      text: "😀" + "x".repeat(REPLY_MAX - 2),
      caret: 2,
    });
  });

  it("sends a reply into the conversation and shows a failure with the singer's name", async () => {
    const r = rig();
    r.inbox.receive({ message_id: "1", singer_name: "Ann", sender_id: "acc", scope_id: "gig", text: "song?" });
    const key = conversations(r.inbox.state.value.messages)[0].key;
    r.inbox.select(key);
    r.inbox.setDraft(key, "  coming up  ");
    await r.inbox.reply();
    expect(r.send).toHaveBeenCalledWith("Ann", "coming up");
    const sent = r.inbox.state.value.messages.at(-1)!;
    expect(sent).toMatchObject({ direction: "sent", read: true, sender_id: "acc", scope_id: "gig", text: "coming up" });
    expect(r.inbox.state.value.drafts[key]).toBeUndefined();
    r.send.mockRejectedValueOnce("Singer not connected");
    r.inbox.setDraft(key, "hello?");
    await r.inbox.reply();
    expect(r.inbox.sendError.value).toBe("Could not send reply to Ann: Singer not connected");
    expect(r.inbox.state.value.drafts[key]).toBe("hello?");
    r.inbox.clearHistory();
    expect(r.inbox.state.value.messages).toEqual([]);
  });
});
