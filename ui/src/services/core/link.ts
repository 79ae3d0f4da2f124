// The core's show-link commands as the console calls them: the local server and the cloud
// relay, the singer network, the hotspot and the phone remote, the gig's blocklist and the cloud
// account. Commands the line shares with the show are the show's own (./show).
import { invoke } from "../../bridge";
import { core } from "./show";

export interface ServerInfo {
  addr: string;
  port: number;
  qr_data: string;
  connected: boolean;
  cloud_qr_data: string | null;
  cloud_show_code: string | null;
  kiosk_only: boolean;
}

export interface CloudAccountRecord {
  token: string;
  email: string;
}

// A song of the selected gig's blocklist, with its catalog id.
export interface BlockedEntry {
  id: number;
  artist: string;
  title: string;
}

// A blocked song not in the library, kept on this computer only.
export interface LocalBlocked {
  artist: string;
  title: string;
}

export interface NetworkInterface {
  name: string;
  ip: string;
}

export interface PairingInfo {
  url: string;
  addr: string;
}

export interface HotspotStatus {
  supported: boolean;
  active: boolean;
  reason: string;
  message: string;
  ssid: string;
  ip: string;
  source_ip: string;
}

export type HotspotAction = "status" | "start" | "stop";

export type HotspotRequest = {
  action: HotspotAction;
  preferredIp: string | null;
  ssid: string | null;
  password: string | null;
};

export const linkCommands = {
  startLocalServer: (port: number, preferredIp: string | null, forceKiosk: boolean) =>
    invoke<ServerInfo>("start_local_server", {
      port,
      preferredIp,
      preferred_ip: preferredIp,
      forceKiosk,
      force_kiosk: forceKiosk,
    }),
  connectCloudServer: (baseUrl: string, token: string, gigId: string | null) =>
    invoke("connect_cloud_server", { baseUrl, base_url: baseUrl, token, gigId, gig_id: gigId }),
  disconnectCloudServer: () => invoke("disconnect_cloud_server"),
  stopLocalServer: () => invoke("stop_local_server"),
  getServerInfo: () => invoke<ServerInfo | null>("get_server_info"),
  listNetworkInterfaces: () => invoke<NetworkInterface[]>("list_network_interfaces"),
  hotspotControl: (r: HotspotRequest) =>
    invoke<HotspotStatus>("hotspot_control", {
      action: r.action,
      preferredIp: r.preferredIp,
      ssid: r.ssid,
      password: r.password,
    }),
  getRemotePairingInfo: () => invoke<PairingInfo>("get_remote_pairing_info"),
  regenerateRemoteToken: () => invoke<PairingInfo>("regenerate_remote_token"),
  getConnectedSingers: () => invoke<number>("get_connected_singers"),
  resendShowState: (accepting: boolean) => invoke("resend_show_state", { accepting }),
  toggleRequestsAccepting: core.toggleRequestsAccepting,
  setActiveGig: core.setActiveGig,
  replaceLocalBlockedSongIds: (songIds: (number | string)[]) =>
    invoke("replace_local_blocked_song_ids", { songIds, song_ids: songIds }),
  getGigBlocklist: () => invoke<LocalBlocked[]>("get_gig_blocklist"),
  getGigBlocklistCache: () => invoke<BlockedEntry[]>("get_gig_blocklist_cache"),
  resolveSongIdsByMeta: (pairs: [string, string][]) => invoke<number[][]>("resolve_song_ids_by_meta", { pairs }),
  removeBlockedSong: (artist: string, title: string) =>
    invoke<LocalBlocked[]>("remove_blocked_song", { artist, title }),
  cacheGigBlocklist: (entries: { id: number | string; title: string; artist: string }[]) =>
    invoke("cache_gig_blocklist", { entries }),
  setAlwaysHiddenAvatars: core.setAlwaysHiddenAvatars,
  getCloudAccount: () => invoke<CloudAccountRecord | null>("get_cloud_account"),
  setCloudAccount: (token: string, email: string) => invoke("set_cloud_account", { token, email }),
  historyForSinger: (name: string) => invoke<unknown[]>("history_for_singer", { name }),
  getSongsBatchForSync: (limit: number, offset: number) =>
    invoke<unknown[]>("get_songs_batch_for_sync", { limit, offset }),
  addSinger: core.addSinger,
  lullmixStop: () => invoke<string>("lullmix_stop"),
  lullmixSkip: () => invoke<string>("lullmix_skip"),
};

export type LinkCommands = typeof linkCommands;

// A song asked for from the phone remote: queued with the duplicate override, never asking.
export const remoteAddSong = (singerName: string, songFilepath: string, songTitle: string, songArtist: string) =>
  core.addSongRequest({ singerName, songFilepath, songTitle, songArtist, forceDuplicate: true });
