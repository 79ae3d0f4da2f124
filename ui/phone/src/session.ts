// The phone's way into the show: joining under a stage name (the server's refusals shown as they
// come), the show's greeting and its last word, and the link's comings and goings. A show that
// ended is looked for again, and rejoined as the same singer when it answers.
import { signal } from "@preact/signals";
import type { Browse } from "./browse";
import { type Identity, saveName } from "./identity";
import type { LinkControl, Shared } from "./shared";

export type Stage = "start" | "joining" | "joined" | "refused" | "banned" | "ended";

export interface ShowInfo {
  showName: string;
  accepting: boolean;
}

// Texts of the phone's own (the server's are shown as they come).
export const nameTakenText = (name: string) => `"${name}" is already used on another phone — pick another name.`;
export const backText = (name: string) => `The show is back — you're in as ${name}.`;

// `browse` is asked for its first page once the phone is in.
export function createSession(shared: Shared, link: LinkControl, identity: Identity, browse: Browse) {
  const { name } = shared;
  const stage = signal<Stage>("start");
  const joinError = signal("");
  const endReason = signal("");
  // The name the show took this phone in under (a stored name was taken on an earlier visit);
  // empty while a new name waits for the show's answer.
  const joinedAs = signal(identity.name);
  const accountId = signal(identity.accountId);
  const show = signal<ShowInfo>({ showName: "", accepting: true });
  // A connection is answered with the show's greeting or with a refusal, nothing before it.
  let awaitingGreeting = false;

  function refuse(text: string, as: Stage = "refused"): void {
    // A refused name is nobody's, a stored one included.
    if (as === "refused") joinedAs.value = "";
    stage.value = as;
    joinError.value = text;
    link.stop();
  }

  shared.follow({
    show_connected(m) {
      const first = stage.value !== "joined";
      const back = stage.value === "ended";
      awaitingGreeting = false;
      stage.value = "joined";
      joinError.value = "";
      joinedAs.value = name.value;
      show.value = { showName: m.show_name, accepting: m.accepting_requests };
      saveName(shared.storage, name.value);
      if (back) shared.notify(backText(name.value), "good");
      if (first && browse.state.value !== "done") browse.reload();
    },
    requests_toggled(m) {
      show.value = { ...show.value, accepting: m.accepting };
    },
    show_ended(m) {
      stage.value = "ended";
      endReason.value = m.reason;
      // A host lost is waited for as any dropped connection is; a host that ended the show
      // may be restarting it, and is looked for again.
      if (!m.host_lost) link.seek();
    },
    name_taken(m) {
      // Once greeted, a freed name the host announces changes nothing on this phone.
      if (awaitingGreeting) refuse(nameTakenText(m.name));
    },
    connection_rejected(m) {
      // Nothing for every phone comes before the greeting: a refusal before it is this phone's.
      if (awaitingGreeting) refuse(m.reason);
      else if (stage.value === "joined" && shared.mine(m.singer_name)) refuse(m.reason, "banned");
    },
  });

  return {
    stage,
    joinError,
    endReason,
    joinedAs,
    accountId,
    show,
    // A stored name joins at once.
    boot(): void {
      if (name.value.trim()) {
        stage.value = "joining";
        link.start();
      }
    },
    // The link's events.
    opened(): void {
      if (stage.value === "joined") stage.value = "joining";
      awaitingGreeting = true;
      shared.send({
        type: "connect_to_show",
        name: name.value,
        device_id: identity.deviceId,
        account_id: accountId.value,
      });
    },
    lost(): void {
      awaitingGreeting = false;
      if (stage.value === "joined") stage.value = "joining";
    },
    // "Join again" on the show's last word: look for the show now, as the same singer.
    rejoin(): void {
      if (stage.value === "ended") link.seek(true);
    },
  };
}

export type Session = ReturnType<typeof createSession>;
