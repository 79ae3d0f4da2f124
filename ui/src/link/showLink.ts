// The console's side of the show link: the local server, the cloud relay link and its retries,
// the selected gig with its blocked songs, and the show state pushed again after every
// (re)connection. The link itself is the core's; this decides when to start, connect, retry
// and resend, and keeps the header's connection flag.
import { signal } from "@preact/signals";
import type { ConsoleStore, Gig } from "../services/console/store";
import { readPref, removePref, writePref } from "../services/prefs/storage";
import { errorText } from "../bridge";
import { type CloudClient, CloudStatusError, type BlockedSong } from "../cloud/client";
import type { HiddenPhotos } from "../cloud/hidden";
import type { LinkCommands } from "../services/core";

export const LAN_ONLY = "__lan_only__";
export const LOCAL_SERVER_PORT = 8080;
export const RETRY_MS = 5000;
export const MODE_KEY = "orvella-show-connection";
export const GIGS_CACHE_KEY = "orvella-cached-gigs";
export const SELECTED_GIG_KEY = "orvella-selected-gig-id";
export const NETWORK_IP_KEY = "orvella-network-ip";

export type ShowMode = "cloud" | "lan";

export interface MigrationReport {
  migrated: number;
  unresolved: { artist: string; title: string }[];
  error?: string;
}

export interface ShowLinkDeps {
  store: ConsoleStore;
  commands: Pick<
    LinkCommands,
    | "startLocalServer"
    | "connectCloudServer"
    | "disconnectCloudServer"
    | "resendShowState"
    | "toggleRequestsAccepting"
    | "setActiveGig"
    | "replaceLocalBlockedSongIds"
    | "getGigBlocklist"
    | "resolveSongIdsByMeta"
    | "removeBlockedSong"
    | "cacheGigBlocklist"
    | "setAlwaysHiddenAvatars"
  >;
  client: CloudClient;
  // The account token, which connect_cloud_server hands to the relay link; "" when signed out.
  token: () => string;
  hidden: HiddenPhotos;
  relayBase: () => string;
  status: (text: string, ms?: number) => void;
  // True in the lyrics, rotation, preview and shortcuts windows: the link never runs there.
  secondary: () => boolean;
  songSync: () => void;
}

export function isDefaultVenueGig(g: Gig): boolean {
  const name = typeof g.venue_name === "string" ? g.venue_name.trim().toLowerCase() : "";
  return name === "default venue" && !g.one_time_date;
}

// The gig to select after the list changed: a real venue's gig wins over the placeholder
// "Default Venue" one; otherwise the first gig when nothing is selected.
export function defaultGigChoice(gigs: Gig[], selected: string): string {
  const current = gigs.find((g) => g.id === selected);
  const real = gigs.find((g) => !isDefaultVenueGig(g));
  if (real && (!current || isDefaultVenueGig(current))) return real.id;
  if (!current && gigs.length > 0) return gigs[0].id;
  return current ? current.id : "";
}

export function createShowLink(d: ShowLinkDeps) {
  const { store, commands: cmd, client } = d;
  const migration = signal<MigrationReport | null>(null);
  let running = false;
  let rerun = false;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let errorShown = false;
  let gigsReread = false;
  let disposed = false;

  const selectedGig = () => store.gigs.value.find((g) => g.id === store.selectedGigId.value) ?? null;

  function setMode(mode: ShowMode): void {
    store.showConnectionMode.value = mode;
    writePref(MODE_KEY, mode);
  }

  function select(id: string): void {
    store.selectedGigId.value = id;
    if (id) writePref(SELECTED_GIG_KEY, id);
    else removePref(SELECTED_GIG_KEY);
  }

  // `chosen`: the host picked the gig just now, so a failure is theirs to see.
  async function sendActiveGig(chosen = false): Promise<void> {
    const gig = selectedGig();
    const id = store.selectedGigId.value || null;
    const label = gig && typeof gig.venue_name === "string" && gig.venue_name ? gig.venue_name : null;
    try {
      await cmd.setActiveGig(id, label);
    } catch (e) {
      console.error("Failed to set active gig:", e);
      if (chosen) d.status(`Couldn't make ${label ? `"${label}"` : "that"} tonight's gig: ${errorText(e)}`);
    }
  }

  function cancelRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  function scheduleRetry(ms = RETRY_MS): void {
    if (disposed || d.secondary() || store.showConnectionMode.value === "lan" || retryTimer !== null) return;
    retryTimer = setTimeout(() => {
      retryTimer = null;
      if (!store.cloudConnected.value) void connectShowLink();
    }, ms);
  }

  // Moves the core's older per-gig list into the gig's cloud list; answers the cloud list,
  // read again when it changed.
  async function migrateBlocklist(gigId: string, songs: BlockedSong[]): Promise<BlockedSong[]> {
    const entries = await cmd.getGigBlocklist();
    if (!Array.isArray(entries) || entries.length === 0) {
      migration.value = { migrated: 0, unresolved: [] };
      return songs;
    }
    const ids = await cmd.resolveSongIdsByMeta(entries.map((e) => [e.artist, e.title] as [string, string]));
    const resolved: { artist: string; title: string }[] = [];
    const unresolved: { artist: string; title: string }[] = [];
    const list = songs.map((s) => s.id);
    const present = new Set(list.map(String));
    let added = false;
    entries.forEach((e, i) => {
      const found = Array.isArray(ids?.[i]) ? ids[i] : [];
      if (found.length === 0) {
        unresolved.push({ artist: e.artist, title: e.title });
        return;
      }
      resolved.push({ artist: e.artist, title: e.title });
      for (const id of found) {
        if (present.has(String(id))) continue;
        present.add(String(id));
        list.push(id);
        added = true;
      }
    });
    if (unresolved.length > 0)
      console.warn("Blocked songs not found in the catalog; kept in the local list:", unresolved);
    if (added) {
      try {
        await client.saveGigBlockedSongs(gigId, list);
        await cmd.replaceLocalBlockedSongIds(list);
      } catch (e) {
        migration.value = { migrated: 0, unresolved, error: errorText(e) };
        return songs;
      }
    }
    for (const e of resolved) await cmd.removeBlockedSong(e.artist, e.title);
    migration.value = { migrated: resolved.length, unresolved };
    return added ? client.gigBlockedSongs(gigId) : songs;
  }

  async function refreshSelectedGig(): Promise<void> {
    let hiddenList = d.hidden.cached();
    if (client.signedIn()) {
      try {
        hiddenList = await d.hidden.read();
      } catch (e) {
        console.warn("Failed to load always-hidden photos (using cached list):", e);
      }
    }
    d.hidden.list.value = hiddenList;
    try {
      await cmd.setAlwaysHiddenAvatars(hiddenList);
    } catch (e) {
      console.error("Failed to send always-hidden photos:", e);
    }
    if (!client.signedIn()) return;
    try {
      const gig = selectedGig();
      const gigId = store.selectedGigId.value;
      await cmd.setActiveGig(
        gigId || null,
        gig && typeof gig.venue_name === "string" && gig.venue_name ? gig.venue_name : null,
      );
      let songs: BlockedSong[] = gigId ? await client.gigBlockedSongs(gigId) : [];
      await cmd.replaceLocalBlockedSongIds(songs.map((s) => s.id));
      if (gigId) {
        try {
          songs = await migrateBlocklist(gigId, songs);
        } catch (e) {
          console.error("Blocklist migration failed (will retry next refresh):", e);
        }
      }
      await cmd.cacheGigBlocklist(songs.map((s) => ({ id: s.id, title: s.title, artist: s.artist })));
    } catch (e) {
      console.error("Failed to refresh selected gig blocklist:", e);
    }
  }

  function cachedGigs(): Gig[] {
    try {
      const cached = JSON.parse(readPref(GIGS_CACHE_KEY) ?? "null") as unknown;
      return Array.isArray(cached) ? (cached as Gig[]) : [];
    } catch {
      return [];
    }
  }

  function fallBackToCache(): void {
    if (store.gigs.value.length > 0) return;
    try {
      const cached = JSON.parse(readPref(GIGS_CACHE_KEY) ?? "null") as unknown;
      if (Array.isArray(cached) && cached.length > 0) {
        store.gigs.value = cached as Gig[];
        void sendActiveGig();
      }
    } catch (e) {
      console.warn("Ignoring an unreadable gig cache:", e);
    }
  }

  async function reloadGigs(): Promise<void> {
    if (!client.signedIn()) return;
    const token = d.token();
    let gigs: Gig[];
    try {
      gigs = (await client.gigs()) as Gig[];
      // A list read for an account that has signed out meanwhile is not this console's any more.
      if (d.token() !== token) return;
    } catch (e) {
      if (e instanceof CloudStatusError) {
        console.error(`Could not load gigs: HTTP ${e.status}`, e.body);
        d.status(`Could not load gigs: ${e.body}`, 8000);
      } else {
        console.error("Could not load gigs:", e);
        d.status(`Could not load gigs: ${errorText(e)}`, 8000);
      }
      fallBackToCache();
      return;
    }
    const old = store.selectedGigId.value;
    const oldVenue = [...store.gigs.value, ...cachedGigs()].find((g) => g.id === old)?.venue_id ?? null;
    store.gigs.value = gigs;
    if (!writePref(GIGS_CACHE_KEY, JSON.stringify(gigs))) console.warn("Could not cache the gig list");
    if (old && !gigs.some((g) => g.id === old)) {
      const same = oldVenue ? gigs.find((g) => g.venue_id === oldVenue) : undefined;
      console.info(`Saved gig ${old} no longer exists; switching to ${same ? same.id : "the default pick"}.`);
      select(same ? same.id : "");
    }
    select(defaultGigChoice(gigs, store.selectedGigId.value));
    await refreshSelectedGig();
    await sendActiveGig();
  }

  async function runOnce(): Promise<void> {
    const cloud = store.showConnectionMode.value === "cloud";
    if (!cloud) {
      cancelRetry();
      try {
        await cmd.disconnectCloudServer();
      } catch (e) {
        console.error("Failed to disconnect the cloud server:", e);
      }
      store.cloudConnected.value = false;
      try {
        await cmd.setActiveGig(null, null);
      } catch (e) {
        console.error("Failed to set active gig:", e);
      }
    }
    const ip = (readPref(NETWORK_IP_KEY) ?? "").trim();
    try {
      console.info("Local server started:", await cmd.startLocalServer(LOCAL_SERVER_PORT, ip || null, false));
    } catch (e) {
      console.error("Failed to start local server:", e);
      d.status(`Phones on the venue network can't reach the show: its server did not start (${errorText(e)})`, 0);
    }
    if (!cloud) return;
    try {
      await refreshSelectedGig();
    } catch (e) {
      console.error("Failed to refresh gig blocklist:", e);
    }
    if (client.signedIn()) {
      await reloadGigs();
      if (store.showConnectionMode.value !== "cloud") return;
    }
    const t = d.token();
    if (!t) {
      store.cloudConnected.value = false;
      cancelRetry();
    } else {
      try {
        await cmd.connectCloudServer(d.relayBase(), t, store.selectedGigId.value || null);
        console.info("Cloud server connection requested.");
        d.songSync();
      } catch (e) {
        console.error("Failed to connect to the cloud server:", e);
        scheduleRetry();
      }
    }
    try {
      await cmd.toggleRequestsAccepting(store.acceptingRequests.value);
    } catch (e) {
      console.error("Failed to push accepting-requests state:", e);
    }
  }

  async function connectShowLink(): Promise<void> {
    if (disposed || d.secondary()) return;
    if (running) {
      rerun = true;
      return;
    }
    running = true;
    try {
      do {
        rerun = false;
        await runOnce();
      } while (rerun && !disposed);
    } finally {
      running = false;
    }
  }

  async function useGig(id: string): Promise<void> {
    if (id === LAN_ONLY) {
      setMode("lan");
      await connectShowLink();
      return;
    }
    setMode("cloud");
    select(id);
    await refreshSelectedGig();
    await sendActiveGig(true);
    await connectShowLink();
  }

  const resend = async (prefix: string) => {
    try {
      await cmd.resendShowState(store.acceptingRequests.value);
    } catch (e) {
      console.error(prefix, e);
    }
  };

  const events: Record<string, (payload: unknown) => void> = {
    "host-connected": () => {
      if (store.showConnectionMode.value === "lan") {
        cmd.disconnectCloudServer().catch((e) => console.error("Failed to disconnect the cloud server:", e));
        return;
      }
      store.cloudConnected.value = true;
      errorShown = false;
      gigsReread = false;
      cancelRetry();
      void resend("Failed to resend show state after reconnect:");
    },
    "local-host-connected": () => void resend("Failed to resend show state to the LAN server:"),
    "host-disconnected": () => {
      store.cloudConnected.value = false;
      scheduleRetry();
    },
    "host-connection-failed": (p) => {
      if (errorShown) return;
      errorShown = true;
      d.status(`Cloud connection error: ${errorText(p)}`);
    },
    "host-connection-fatal": (p) => {
      if (store.showConnectionMode.value === "lan") return;
      store.cloudConnected.value = false;
      cancelRetry();
      const text = errorText(p);
      if (text.includes("403") && store.selectedGigId.value && !gigsReread) {
        gigsReread = true;
        void reloadGigs().then(() => connectShowLink());
        return;
      }
      d.status(`Cloud sign-in rejected: ${text} — please sign out and back in.`, 15000);
    },
  };

  return {
    migration,
    events,
    connectShowLink,
    scheduleRetry,
    cancelRetry,
    useGig,
    reloadGigs,
    refreshSelectedGig,
    setMode,
    retryPending: () => retryTimer !== null,
    dispose() {
      disposed = true;
      cancelRetry();
    },
  };
}
