// Invitations to sing along in another singer's group song, each waiting for the singer's answer,
// and word of a group song that goes ahead without them.
import { signal } from "@preact/signals";
import type { Shared } from "./shared";

export interface Invite {
  requestId: string;
  songTitle: string;
  from: string;
}

export function createInvites(shared: Shared) {
  const invites = signal<Invite[]>([]);

  shared.follow({
    group_invite(m) {
      if (!shared.mine(m.singer_name) || invites.value.some((i) => i.requestId === m.request_id)) return;
      invites.value = [...invites.value, { requestId: m.request_id, songTitle: m.song_title, from: m.requestor_name }];
      shared.buzz([150]);
    },
    group_proceeding_without_you(m) {
      shared.notify(`"${m.song_title}" goes ahead without you.`, "info");
    },
  });

  return {
    invites,
    answerInvite(requestId: string, accept: boolean): boolean {
      if (!shared.send({ type: "respond_to_group_invite", request_id: requestId, accept })) return false;
      invites.value = invites.value.filter((i) => i.requestId !== requestId);
      return true;
    },
  };
}
