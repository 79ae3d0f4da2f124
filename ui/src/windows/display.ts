// What the two display windows (lyrics and rotation) share: the server info and the join
// address, the QR image, the 2 s poll of the line and the server, and the singers' faces
// (photos, initials and featured badges from the vendor's cloud).
import QRCode from "qrcode";
import { type LineView, core } from "../services/core";
import { apiBase } from "../cloud/account";
import { linkCommands } from "../services/core";

export interface ServerInfo {
  addr?: string;
  port?: number;
  qr_data?: string | null;
  connected?: boolean;
  cloud_qr_data?: string | null;
  cloud_show_code?: string | null;
  kiosk_only?: boolean | null;
}

// The address a phone opens to join: the cloud singer site while the show is linked, else the
// LAN server's singer page (its socket address turned into the page address).
export function joinUrl(info: ServerInfo | null | undefined): string {
  if (!info) return "";
  if (info.cloud_qr_data) return info.cloud_qr_data;
  if (!info.qr_data) return "";
  let url = info.qr_data;
  if (url.startsWith("ws://")) url = "http://" + url.slice("ws://".length);
  if (url.endsWith("/singer")) url = url.slice(0, -"/singer".length) + "/";
  return info.kiosk_only ? `${url}?kiosk=1` : url;
}

export interface QrOptions {
  width: number;
  margin: number;
  dark?: string;
  light?: string;
}

// A PNG data address of the text as a QR code; null for an empty text or a failed rendering.
export async function qrImage(text: string, o: QrOptions): Promise<string | null> {
  if (!text) return null;
  try {
    const color = o.dark || o.light ? { dark: o.dark ?? "#000000", light: o.light ?? "#ffffff" } : undefined;
    return await QRCode.toDataURL(text, { width: o.width, margin: o.margin, ...(color ? { color } : {}) });
  } catch (e) {
    console.error("QR code failed:", e);
    return null;
  }
}

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const realTimers: Timers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

export const POLL_MS = 2000;

// Polls the line view and then the server info at once and every 2 s, one poll at a time. A
// failure keeps what was there and is only logged under `label`. Answers the stop.
export function startDisplayPoll(
  onLine: (view: LineView) => void,
  onServer: (info: ServerInfo | null) => void,
  label: string,
  timers: Timers = realTimers,
): () => void {
  let running = false;
  let stopped = false;
  const poll = async () => {
    if (running || stopped) return;
    running = true;
    try {
      const view = await core.getLineView();
      if (!stopped) onLine(view);
      const info = await linkCommands.getServerInfo();
      if (!stopped) onServer(info ?? null);
    } catch (e) {
      console.error(label, e);
    } finally {
      running = false;
    }
  };
  void poll();
  const handle = timers.setInterval(() => void poll(), POLL_MS);
  return () => {
    stopped = true;
    timers.clearInterval(handle);
  };
}

// ---- faces: photos, initials, featured badges ----

export interface BadgeInfo {
  id: string;
  name: string;
  emoji: string;
  tier?: number;
}

export interface FeaturedEntry {
  singer_id: string;
  achievement_id: string;
}

// The vendor's cloud as the display windows use it: no credentials, and nothing at all while
// no API base is configured.
export interface DisplayCloud {
  badges(): Promise<BadgeInfo[]>;
  featured(accountIds: string[]): Promise<FeaturedEntry[]>;
  avatarUrl(accountId: string): string | null;
}

let displayBase = "";

// The cloud API's base address (a deployment setting); "" leaves the displays offline.
export function setDisplayApiBase(base: string): void {
  displayBase = base;
}

// The displays ask the cloud for photos and badges only for a host signed in to it; otherwise
// they stay offline and show initials.
export async function connectDisplayCloud(
  account: () => Promise<{ token?: unknown } | null> = linkCommands.getCloudAccount,
  base: () => string = apiBase,
): Promise<void> {
  try {
    const a = await account();
    setDisplayApiBase(a && typeof a.token === "string" && a.token.trim() !== "" ? base() : "");
  } catch {
    setDisplayApiBase("");
  }
}

type Fetch = (url: string) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

export function cloudOver(baseAddress: () => string, fetchFn: Fetch = (u) => globalThis.fetch(u)): DisplayCloud {
  const base = () => baseAddress().replace(/\/+$/, "");
  const get = async (path: string): Promise<unknown> => {
    const root = base();
    if (!root) throw "no cloud API configured";
    const res = await fetchFn(root + path);
    if (!res.ok) throw "cloud answered with an error";
    return res.json();
  };
  return {
    async badges() {
      const list = await get("/api/achievements");
      return Array.isArray(list) ? (list as BadgeInfo[]).filter((b) => b && typeof b.id === "string") : [];
    },
    async featured(ids) {
      const list = await get(`/api/singers/featured?ids=${ids.map(encodeURIComponent).join(",")}`);
      return Array.isArray(list) ? (list as FeaturedEntry[]) : [];
    },
    avatarUrl(id) {
      const root = base();
      return root ? `${root}/api/singer/${encodeURIComponent(id)}/avatar` : null;
    },
  };
}

export const defaultCloud: DisplayCloud = cloudOver(() => displayBase);

// The key of the account set the featured badges were asked for: the distinct, non-empty
// account ids of every slot and paused entry, sorted and joined by ",".
export function accountSetKey(view: LineView | null): string {
  if (!view) return "";
  const ids = new Set<string>();
  for (const s of [...view.slots, ...view.pause_queue]) for (const id of s.account_ids ?? []) if (id) ids.add(id);
  return Array.from(ids).sort().join(",");
}

export function featuredMap(entries: FeaturedEntry[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const e of entries) if (e && typeof e.singer_id === "string") map.set(e.singer_id, e.achievement_id);
  return map;
}

// The badge a row wears: the first of its accounts whose featured achievement is in the
// catalogue.
export function featuredBadge(
  accountIds: readonly (string | null)[],
  featured: ReadonlyMap<string, string>,
  catalogue: readonly BadgeInfo[],
): BadgeInfo | null {
  for (const id of accountIds) {
    if (!id) continue;
    const achievement = featured.get(id);
    if (achievement === undefined) continue;
    const badge = catalogue.find((b) => b.id === achievement);
    if (badge) return badge;
  }
  return null;
}

export function badgeRing(tier: number | undefined): "gold" | "silver" | "bronze" {
  if ((tier ?? 0) >= 3) return "gold";
  if (tier === 2) return "silver";
  return "bronze";
}

export type Face = { photo: string; accountId: string } | { initial: string };

// One member's face: the cloud photo when the row carries an account for that position that is
// neither hidden tonight nor known to fail, else the first letter of the name ("🎤" for none).
export function memberFace(
  name: string,
  index: number,
  accountIds: readonly (string | null)[],
  hidden: readonly string[],
  failed: ReadonlySet<string>,
  cloud: DisplayCloud,
): Face {
  const id = accountIds[index];
  if (id && !hidden.includes(id) && !failed.has(id)) {
    const url = cloud.avatarUrl(id);
    if (url) return { photo: url, accountId: id };
  }
  const first = Array.from(name.trim())[0];
  return { initial: first ? first.toUpperCase() : "🎤" };
}
