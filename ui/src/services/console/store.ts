// The console's state: signals outside the views, one store per main window. Views read them
// and call the console's actions; nothing here talks to the core.
import { computed, signal } from "@preact/signals";
import type { CatalogSong, LineView, ResumableTurn, Singer, StartedTurnView } from "../core";

// One pending phone request as the inbox holds it: the "singer-request" payload with every
// field kept, plus the host's choices (who it goes to, which file, the versions on offer).
export interface InboxEntry {
  key: string;
  singer_name: string;
  title: string;
  artist: string;
  assignTo: string;
  selectedFilepath: string;
  versions: CatalogSong[];
  rotation_reservation_id?: unknown;
  account_id?: unknown;
  song_id?: unknown;
  singer_names?: unknown;
  band_name?: unknown;
  filepath?: unknown;
  [field: string]: unknown;
}

export interface Claim {
  account_id: string;
  account_name: string;
  target_name: string;
}

export const TABS = [
  { id: "rotation", label: "Rotation" },
  { id: "inbox", label: "Inbox" },
  { id: "lullmix", label: "Lullmix" },
  { id: "library", label: "Library" },
  { id: "nimbral", label: "Nimbral" },
  { id: "analytics", label: "Analytics" },
  { id: "settings", label: "Settings" },
  { id: "gigs", label: "Gigs" },
] as const;
export type TabId = (typeof TABS)[number]["id"];

export interface NextUp {
  singerNames: string[];
  songTitle: string | null;
  songArtist: string | null;
}

export interface Gig {
  id: string;
  venue_name?: string;
  [field: string]: unknown;
}

export interface PaneSizes {
  playerH: number;
  rotW: number;
  searchPct: number;
}

export function createConsoleStore() {
  const pendingRequests = signal<InboxEntry[]>([]);
  const claims = signal<Claim[]>([]);
  const gigs = signal<Gig[]>([]);
  const selectedGigId = signal<string>("");
  const singers = signal<Singer[]>([]);
  const startedTurn = signal<StartedTurnView | null>(null);
  return {
    currentTab: signal<TabId>("rotation"),
    lineView: signal<LineView | null>(null),
    singers,
    // The display order as singer ids; null until the first refresh has read it.
    singerOrder: signal<string[] | null>(null),
    takenSongs: signal<ReadonlySet<string>>(new Set()),
    selectedSingerIds: signal<string[]>([]),
    startedTurn,
    nextUp: signal<NextUp | null>(null),
    liveApplause: signal(0),
    pendingRequests,
    claims,
    inboxCount: computed(() => pendingRequests.value.length + claims.value.length),
    singerCount: computed(() => singers.value.length),
    isLive: computed(() => startedTurn.value !== null),
    gigs,
    selectedGigId,
    showName: computed(() => {
      const gig = gigs.value.find((g) => g.id === selectedGigId.value);
      return gig && typeof gig.venue_name === "string" && gig.venue_name ? gig.venue_name : "No Gig Selected";
    }),
    showConnectionMode: signal<"cloud" | "lan">("cloud"),
    cloudConnected: signal(false),
    acceptingRequests: signal(false),
    autoApprove: signal(false),
    resumeOffer: signal<ResumableTurn | null>(null),
    displayWindows: signal({ lyrics: false, rotation: false }),
    panes: signal<PaneSizes>({ playerH: 142, rotW: 360, searchPct: 50 }),
    uiScale: signal(1),
    appVersion: signal<string | null>(null),
    djProfiles: signal<string[]>([]),
    activeProfile: signal<string>(""),
    unreadMessages: signal(0),
    status: signal(""),
    connection: signal<"connecting" | "open" | "lost">("connecting"),
  };
}

export type ConsoleStore = ReturnType<typeof createConsoleStore>;
