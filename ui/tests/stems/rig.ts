// The stem tab rig of the tests: a fake bridge answering a connected account, the page's store
// opened on it, and stand-ins for the file picker, the confirmation box and the queue event.
import { stemsCore } from "../../src/services/core";
import { type StemsPage, createStemsPage } from "../../src/stems/page";
import type { Track } from "../../src/stems/texts";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";

export const track = (id: string, status: string, over: Partial<Track> = {}): Track => ({
  id,
  status,
  filename: `${id}.mp3`,
  error: null,
  history: null,
  created_at: null,
  updated_at: null,
  ...over,
});

export interface Rig {
  fake: FakeBridge;
  page: StemsPage;
  fire: (event: string, payload: unknown) => void;
  picks: (string[] | null)[];
  confirms: boolean[];
  asked: string[];
}

// A core whose stored key is accepted and whose account holds `tracks`.
export function connectedCore(fake: FakeBridge, tracks: Track[] = []): FakeBridge {
  return fake
    .on("get_app_setting", "nb_live_abc")
    .on("set_app_setting", null)
    .on("nb_cloud_account", { email: "kj@example.com", emailVerified: true })
    .on("nb_cloud_tracks", { tracks })
    .on("nb_track_meta", {})
    .on("nb_local_state", {})
    .on("nb_queue_list", { items: [], uploading: null, lastError: null });
}

export async function openPage(prepare: (f: FakeBridge) => void = () => undefined): Promise<Rig> {
  const fake = connectedCore(installFakeBridge());
  prepare(fake);
  const handlers = new Map<string, (p: unknown) => void>();
  const rig: Rig = {
    fake,
    page: null as unknown as StemsPage,
    fire: (e, p) => handlers.get(e)?.(p),
    picks: [],
    confirms: [],
    asked: [],
  };
  rig.page = createStemsPage({
    core: stemsCore,
    pickFiles: async () => rig.picks.shift() ?? null,
    confirm: (text) => {
      rig.asked.push(text);
      return rig.confirms.shift() ?? false;
    },
    listen: (event, h) => {
      handlers.set(event, h);
      return () => handlers.delete(event);
    },
  });
  await rig.page.open();
  await settle();
  return rig;
}

// How many times the page has loaded the account's tracks.
export const loads = (rig: Rig) => rig.fake.argsOf("nb_cloud_tracks").length;
