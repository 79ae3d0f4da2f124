// The always-hidden photo list: the cloud's list of accounts whose photos are never shown at any
// show, cached in the preferences with the account it belongs to. A cache of another account, or
// one that cannot be read, counts as empty; so does everything while signed out.
import { signal } from "@preact/signals";
import { readPref, writePref } from "../services/prefs/storage";
import type { CloudClient } from "./client";

export const HIDDEN_CACHE_KEY = "host-always-hidden-avatars";

export function readHiddenCache(owner: string): string[] {
  if (!owner) return [];
  try {
    const v = JSON.parse(readPref(HIDDEN_CACHE_KEY) ?? "null") as { owner?: unknown; accounts?: unknown } | null;
    if (!v || v.owner !== owner || !Array.isArray(v.accounts)) return [];
    return v.accounts.filter((a): a is string => typeof a === "string");
  } catch {
    return [];
  }
}

export function createHiddenPhotos(client: CloudClient, owner: () => string) {
  // What the rotation view shows; published on every read and change.
  const list = signal<string[]>(readHiddenCache(owner()));
  const keep = (accounts: string[]) => {
    list.value = accounts;
    if (owner()) writePref(HIDDEN_CACHE_KEY, JSON.stringify({ owner: owner(), accounts }));
    return accounts;
  };
  return {
    list,
    cached: () => (client.signedIn() ? readHiddenCache(owner()) : []),
    async read(): Promise<string[]> {
      return keep(await client.alwaysHiddenPhotos());
    },
    // Hides or unhides one account at every show; answers the new list for the core.
    async set(accountId: string, hidden: boolean): Promise<string[]> {
      await client.setPhotoHiddenEverywhere(accountId, hidden);
      const current = list.value.filter((a) => a !== accountId);
      return keep(hidden ? [...current, accountId] : current);
    },
  };
}

export type HiddenPhotos = ReturnType<typeof createHiddenPhotos>;
