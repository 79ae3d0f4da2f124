// The core's show-link, blocklist and cloud-account commands as the console calls them.
import { invoke } from "../bridge";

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

export const linkCommands = {
  startLocalServer: (port: number, preferredIp: string | null, forceKiosk: boolean) =>
    invoke<ServerInfo>("start_local_server", { port, preferredIp, preferred_ip: preferredIp, forceKiosk, force_kiosk: forceKiosk }),
  connectCloudServer: (baseUrl: string, token: string, gigId: string | null) =>
    invoke("connect_cloud_server", { baseUrl, base_url: baseUrl, token, gigId, gig_id: gigId }),
  disconnectCloudServer: () => invoke("disconnect_cloud_server"),
  resendShowState: (accepting: boolean) => invoke("resend_show_state", { accepting }),
  toggleRequestsAccepting: (accepting: boolean) => invoke("toggle_requests_accepting", { accepting }),
  setActiveGig: (gigId: string | null, gigLabel: string | null) =>
    invoke("set_active_gig", { gigId, gig_id: gigId, gigLabel, gig_label: gigLabel }),
  replaceLocalBlockedSongIds: (songIds: (number | string)[]) =>
    invoke("replace_local_blocked_song_ids", { songIds, song_ids: songIds }),
  getGigBlocklist: () => invoke<{ artist: string; title: string }[]>("get_gig_blocklist"),
  resolveSongIdsByMeta: (pairs: [string, string][]) => invoke<(number | string)[][]>("resolve_song_ids_by_meta", { pairs }),
  removeBlockedSong: (artist: string, title: string) => invoke("remove_blocked_song", { artist, title }),
  cacheGigBlocklist: (entries: { id: number | string; title: string; artist: string }[]) =>
    invoke("cache_gig_blocklist", { entries }),
  setAlwaysHiddenAvatars: (accounts: string[]) => invoke("set_always_hidden_avatars", { accounts }),
  getCloudAccount: () => invoke<CloudAccountRecord | null>("get_cloud_account"),
  setCloudAccount: (token: string, email: string) => invoke("set_cloud_account", { token, email }),
  historyForSinger: (name: string) => invoke<unknown[]>("history_for_singer", { name }),
  getSongsBatchForSync: (limit: number, offset: number) => invoke<unknown[]>("get_songs_batch_for_sync", { limit, offset }),
  addSinger: (name: string) => invoke<string>("add_singer", { name }),
  lullmixStop: () => invoke<string>("lullmix_stop"),
  lullmixSkip: () => invoke<string>("lullmix_skip"),
};

export type LinkCommands = typeof linkCommands;

// A song asked for from the phone remote: queued with the duplicate override, never asking.
export const remoteAddSong = (singerName: string, songFilepath: string, songTitle: string, songArtist: string) =>
  invoke<string>("add_song_request", {
    singerName,
    singer_name: singerName,
    songFilepath,
    song_filepath: songFilepath,
    songTitle,
    song_title: songTitle,
    songArtist,
    song_artist: songArtist,
    forceDuplicate: true,
    force_duplicate: true,
  });
