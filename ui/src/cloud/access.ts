// The cloud as the show's views use it: photos, the always-hidden list, reports, favourites and
// badges, with the texts the rotation view's toast shows.
import type { Badge, CloudAccess, Favorite } from "../show/common/cloud";
import { SIGN_IN_FIRST } from "../show/common/cloud";
import { CloudStatusError, type CloudClient } from "./client";
import type { HiddenPhotos } from "./hidden";

export const ANNOY_BADGE = "annoy-the-kj";

export function grantText(name: string, badge: Badge, granted: boolean): string {
  if (badge.id === ANNOY_BADGE)
    return granted ? `😤 ${name} has officially Annoyed the KJ.` : `${name} already wears that shame.`;
  return granted ? `${badge.emoji} ${name} was awarded ${badge.name}.` : `${name} already has ${badge.name}.`;
}

export function cloudAccess(
  client: CloudClient,
  hidden: HiddenPhotos,
  setAlwaysHiddenInCore: (accounts: string[]) => Promise<unknown>,
): CloudAccess {
  return {
    signedIn: () => client.signedIn(),
    avatarUrl: (accountId) => (accountId ? client.avatarUrl(accountId) : null),
    alwaysHidden: () => (client.signedIn() ? hidden.list.value : []),
    async setAlwaysHidden(accountId, hide) {
      if (!client.signedIn()) throw SIGN_IN_FIRST;
      const list = await hidden.set(accountId, hide);
      await setAlwaysHiddenInCore(list);
      return list;
    },
    async reportPhoto(accountId, reason) {
      if (!client.signedIn()) throw SIGN_IN_FIRST;
      await client.reportPhoto(accountId, reason);
    },
    async favorites(accountId): Promise<Favorite[]> {
      if (!client.signedIn()) return [];
      return (await client.singerFavorites(accountId)).map((f) => ({ song_artist: f.artist, song_title: f.title }));
    },
    badges: () => client.badges(),
    async grantBadge(accountId, name, badge) {
      if (!client.signedIn()) return "Sign in to the cloud to grant badges.";
      try {
        return grantText(name, badge, await client.grantBadge(accountId, badge.id));
      } catch (e) {
        if (e instanceof CloudStatusError) return `Couldn't grant the badge (${e.status}).`;
        return "Couldn't reach the cloud to grant the badge.";
      }
    },
  };
}
