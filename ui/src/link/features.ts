// The main console's link features wired together: the cloud account and client, the photo and
// background jobs, the show link, the show events and the DJ inbox. The console creates one,
// starts the link in its start-up sequence and subscribes the events.
import { effect, untracked } from "@preact/signals";
import type { Core } from "../services/core";
import type { ConsoleStore } from "../services/console/store";
import { currentLabel, errorText } from "../bridge";
import { cloudAccess } from "../cloud/access";
import { gigBlockCloud } from "../cloud/blocks";
import { apiBase, createCloudAccount, relayBase } from "../cloud/account";
import { createCloudJobs } from "../cloud/background";
import { CloudClient } from "../cloud/client";
import { createHiddenPhotos } from "../cloud/hidden";
import { setGigBlockCloud } from "../settings/blocked";
import { createDjInbox } from "../show/messages/djInbox";
import { linkCommands } from "../services/core";
import { createShowEvents } from "./showEvents";
import { createShowLink } from "./showLink";

const SECONDARY = new Set(["lyrics", "rotation", "preview", "shortcuts"]);

// The sound-effect pads register how a pad is fired by id; until then the remote's pads fail.
export const effectTrigger: { fire: ((padId: string) => Promise<void>) | null } = { fire: null };

export interface LinkFeatureDeps {
  core: Core;
  store: ConsoleStore;
  status: (text: string, ms?: number) => void;
  refresh: () => Promise<void>;
  requestRefresh: () => void;
  alert: (text: string) => void;
  turns: () => { playOrStart(): Promise<void>; stopAndComplete(): Promise<void>; nextSinger(): Promise<void> };
  sessionStorage?: () => Storage | null;
}

const windowSession = (): Storage | null => {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
};

export function createLinkFeatures(d: LinkFeatureDeps) {
  const account = createCloudAccount();
  const client = new CloudClient({ base: apiBase, token: () => account.token.value });
  const hidden = createHiddenPhotos(client, account.owner);
  const access = cloudAccess(client, hidden, (accounts) => linkCommands.setAlwaysHiddenAvatars(accounts));
  // The settings page's blocked-songs card reads and writes the gig's list through this client.
  setGigBlockCloud(gigBlockCloud(client, linkCommands));
  const jobs = createCloudJobs({
    client,
    historyForSinger: linkCommands.historyForSinger,
    songsBatch: linkCommands.getSongsBatchForSync,
  });
  const link = createShowLink({
    store: d.store,
    commands: linkCommands,
    client,
    token: () => account.token.value,
    hidden,
    relayBase,
    status: d.status,
    secondary: () => SECONDARY.has(currentLabel()),
    songSync: () => void jobs.syncSongList(),
  });
  const inbox = createDjInbox({
    storage: d.sessionStorage ?? windowSession,
    profile: () => d.store.activeProfile.value,
    now: () => new Date(),
    uuid: () =>
      typeof globalThis.crypto?.randomUUID === "function"
        ? globalThis.crypto.randomUUID()
        : "10000000-1000-4000-8000-100000000000".replace(/[018]/g, (c) =>
            (Number(c) ^ ((Math.random() * 16) >> (Number(c) / 4))).toString(16),
          ),
    send: (name, text) => d.core.sendDirectMessage(name, text, true),
  });
  const events = {
    ...link.events,
    ...createShowEvents({
      core: d.core,
      commands: linkCommands,
      store: d.store,
      status: d.status,
      refresh: d.refresh,
      requestRefresh: d.requestRefresh,
      alert: d.alert,
      turns: {
        playOrStart: () => d.turns().playOrStart(),
        stopAndComplete: () => d.turns().stopAndComplete(),
        nextSinger: () => d.turns().nextSinger(),
      },
      triggerEffect: async (pad) => {
        if (!effectTrigger.fire) throw "the sound-effect pads are not loaded";
        await effectTrigger.fire(pad);
      },
      inbox,
    }),
  };
  const disposers = [
    effect(() => {
      void d.store.activeProfile.value;
      untracked(() => inbox.switchProfile());
    }),
    effect(() => {
      d.store.unreadMessages.value = inbox.unread.value;
    }),
  ];

  return {
    account,
    client,
    hidden,
    access,
    jobs,
    link,
    inbox,
    events,
    // The start-up step: read the account from the core, then run the link routine.
    async start(): Promise<void> {
      try {
        await account.load();
      } catch (e) {
        console.error("Failed to read the cloud account:", e);
      }
      await link.connectShowLink();
    },
    // Keeps the account the cloud's sign-in answered; the show link then comes up under it in
    // the background (its failures go to the console), so the sign-in is done once the core
    // holds the token.
    async signIn(token: string, email: string): Promise<void> {
      await account.signIn(token, email);
      void link.connectShowLink().catch((e) => console.error("Failed to bring the show link up:", e));
    },
    // The core forgets the account first (a failure there leaves the sign-in as it was); then the
    // relay link, which would otherwise stay up under the old token, is closed, and the cloud is
    // asked to end the token's session without holding the sign-out up.
    async signOut(): Promise<void> {
      const token = account.token.value;
      await account.signOut();
      try {
        await linkCommands.disconnectCloudServer();
      } catch (e) {
        console.error("Failed to disconnect the cloud server:", e);
      }
      d.store.cloudConnected.value = false;
      d.store.gigs.value = [];
      void link.connectShowLink().catch((e) => console.error("Failed to bring the show link up:", e));
      if (token)
        client
          .hostLogout(token)
          .catch((e) =>
            console.warn("The cloud did not end the session; it is forgotten here all the same:", errorText(e)),
          );
    },
    dispose(): void {
      link.dispose();
      setGigBlockCloud(null);
      disposers.splice(0).forEach((x) => x());
    },
  };
}

export type LinkFeatures = ReturnType<typeof createLinkFeatures>;
