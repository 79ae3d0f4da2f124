// The phone's state, made of one store per concern: the way into the show, where the singer
// stands in the line, the songs they asked for, applause, invitations, the thread with the host,
// a new stage name, the notices and the host's song list. Each store follows the show's messages
// it needs; here they are made, in the order a message reaches them, and joined into the one
// phone the views read and call. Nothing here touches the page.
import { batch, signal } from "@preact/signals";
import { createApplause } from "./applause";
import { createBrowse } from "./browse";
import { createChat } from "./chat";
import { createInvites } from "./invites";
import { nameKey, sameSinger } from "./names";
import { createNotices } from "./notices";
import { readServerMessage } from "./protocol";
import { createRenaming } from "./renaming";
import { createRequests } from "./requests";
import { createSession } from "./session";
import type { Handlers, PhoneDeps, Shared } from "./shared";
import { createStanding } from "./standing";

export function createPhone(deps: PhoneDeps) {
  const { link } = deps;
  const { notices, notify, dismissNotice } = createNotices(deps);
  const name = signal(deps.identity.name);
  const followers: Handlers[] = [];
  const shared: Shared = {
    send: (m) => link.send(JSON.stringify(m)),
    notify,
    buzz: (pattern) => deps.buzz?.(pattern),
    storage: deps.storage,
    name,
    mine: (who) => who !== null && sameSinger(who, name.value),
    follow: (handlers) => void followers.push(handlers),
  };

  const browse = createBrowse({ send: shared.send, setTimeout: deps.setTimeout, clearTimeout: deps.clearTimeout });
  shared.follow({ library_results: (m) => browse.results(m.request_id, m.songs, m.total_count, m.has_more) });
  const session = createSession(shared, link, deps.identity, browse);
  // The line before the stores that read the singer's place in the line just sent.
  const standing = createStanding(shared);
  const requests = createRequests(shared, standing);
  const applause = createApplause(shared, standing);
  const invites = createInvites(shared);
  const { threadOf, keepAs, forget, ...chat } = createChat(shared);
  const renaming = createRenaming(shared, session, keepAs);

  return {
    ...session,
    ...standing,
    ...requests,
    ...applause,
    ...invites,
    ...chat,
    ...renaming,
    name,
    notices,
    dismissNotice,
    browse,
    receive(text: string): void {
      const m = readServerMessage(text);
      if (!m) return;
      // To every store that follows its kind, in the order they were made.
      batch(() => followers.forEach((h) => (h[m.type] as ((m: unknown) => void) | undefined)?.(m)));
    },
    join(stageName: string): void {
      batch(() => {
        const next = stageName.trim();
        // Another singer on this phone does not see the thread kept for the last one.
        if (nameKey(next) !== nameKey(name.value)) threadOf(next);
        // Until the show takes it, a new name is nobody's; the one it took last stays meanwhile.
        if (nameKey(next) !== nameKey(session.joinedAs.value)) session.joinedAs.value = "";
        name.value = next;
        session.joinError.value = "";
        session.stage.value = "joining";
      });
      link.reset();
      link.start();
    },
    // Back to the join form to join under another name.
    leave(): void {
      link.reset();
      batch(() => {
        session.stage.value = "start";
        session.joinedAs.value = "";
        standing.rotation.value = null;
        standing.checkedIn.value = false;
        requests.requests.value = [];
        invites.invites.value = [];
        forget();
      });
    },
  };
}

export type Phone = ReturnType<typeof createPhone>;
