// A show-link rig: the real link over the fake bridge, a fake cloud API and a fresh store.
import { vi } from "vitest";
import { createConsoleStore } from "../../src/services/console/store";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { CloudClient } from "../../src/cloud/client";
import { createHiddenPhotos } from "../../src/cloud/hidden";
import { linkCommands } from "../../src/services/core";
import { createShowLink } from "../../src/link/showLink";
import { type FakeBridge, installFakeBridge, memoryStorage } from "../support/fakeBridge";
import { fakeFetch } from "../cloud/fakeFetch";

export function linkRig(o: { token?: string; prefs?: Record<string, string> } = {}) {
  const storage = memoryStorage(o.prefs ?? {});
  setPreferenceStore(storage);
  const fake: FakeBridge = installFakeBridge();
  fake
    .on("start_local_server", { addr: "10.0.0.2", port: 8080 })
    .on("connect_cloud_server", null)
    .on("disconnect_cloud_server", null)
    .on("resend_show_state", null)
    .on("toggle_requests_accepting", null)
    .on("set_active_gig", null)
    .on("replace_local_blocked_song_ids", null)
    .on("get_gig_blocklist", [])
    .on("resolve_song_ids_by_meta", [])
    .on("remove_blocked_song", [])
    .on("cache_gig_blocklist", null)
    .on("set_always_hidden_avatars", null);
  const cloud = fakeFetch();
  cloud.route("/api/gigs", { body: [] });
  cloud.route("/api/host/hidden-avatars", { body: { accounts: [] } });
  let token = o.token ?? "tok";
  const client = new CloudClient({ base: () => cloud.base, token: () => token, fetch: cloud.fetch });
  const store = createConsoleStore();
  store.showConnectionMode.value = storage.getItem("orvella-show-connection") === "lan" ? "lan" : "cloud";
  store.selectedGigId.value = storage.getItem("orvella-selected-gig-id") ?? "";
  const statuses: { text: string; ms?: number }[] = [];
  const songSync = vi.fn();
  let secondary = false;
  const link = createShowLink({
    store,
    commands: linkCommands,
    client,
    token: () => token,
    hidden: createHiddenPhotos(client, () => "kj@x"),
    relayBase: () => "wss://relay.test",
    status: (text, ms) => void statuses.push({ text, ms }),
    secondary: () => secondary,
    songSync,
  });
  return {
    fake,
    cloud,
    storage,
    store,
    link,
    statuses,
    songSync,
    setToken: (t: string) => (token = t),
    setSecondary: (v: boolean) => (secondary = v),
  };
}
