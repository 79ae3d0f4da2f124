// The "🔎 Browse Before You Go" card's logic: whether anyone with one of the host's venue show
// codes may preview the song list, and each coded venue's address on the singer web site as a
// QR code.
import { signal } from "@preact/signals";
import { CloudStatusError } from "../cloud/client";
import { qrImage } from "../windows/display";

export const SINGER_SITE = "https://sing.orvella.com";
export const NO_CODES = "No venue show codes yet — add a venue to get one.";

export interface BrowseCloud {
  signedIn(): boolean;
  hostProfile(): Promise<{ catalog_preview_enabled: boolean }>;
  venues(): Promise<{ id: string; name: string; code?: unknown }[]>;
  setCatalogPreview(enabled: boolean): Promise<unknown>;
}

export interface CodedVenue {
  id: string;
  name: string;
  code: string;
  qr: string | null;
}

export const venueAddress = (code: string) => `${SINGER_SITE}/?venue=${encodeURIComponent(code)}`;

export function saveFailure(e: unknown): string {
  if (e instanceof CloudStatusError)
    return e.status === 401 || e.status === 403 ? "Couldn't save — sign in again" : `Couldn't save (${e.status})`;
  return "Couldn't save — you're offline";
}

export function loadFailure(e: unknown): string {
  if (e instanceof CloudStatusError)
    return e.status === 401 || e.status === 403
      ? "Couldn't read the preview setting — sign in again"
      : `Couldn't read the preview setting (${e.status})`;
  return "Couldn't read the preview setting — you're offline";
}

export function createBrowse(
  cloud: BrowseCloud,
  qr: (text: string) => Promise<string | null> = (t) => qrImage(t, { width: 160, margin: 1 }),
) {
  const enabled = signal(true);
  const venues = signal<CodedVenue[]>([]);
  const saving = signal(false);
  const message = signal("");
  let loaded = false;

  async function load(): Promise<void> {
    if (loaded || !cloud.signedIn()) return;
    loaded = true;
    try {
      const [profile, list] = await Promise.all([cloud.hostProfile(), cloud.venues()]);
      enabled.value = profile.catalog_preview_enabled;
      const coded = list.filter((v) => typeof v.code === "string" && v.code !== "");
      venues.value = await Promise.all(
        coded.map(async (v) => ({
          id: v.id,
          name: v.name,
          code: v.code as string,
          qr: await qr(venueAddress(v.code as string)),
        })),
      );
      message.value = "";
    } catch (e) {
      console.error("Failed to load catalog preview settings:", e);
      message.value = loadFailure(e);
      loaded = false; // the next opening tries again
    }
  }

  async function toggle(next: boolean): Promise<void> {
    if (saving.value) return;
    const before = enabled.value;
    enabled.value = next;
    saving.value = true;
    message.value = "";
    try {
      await cloud.setCatalogPreview(next);
    } catch (e) {
      enabled.value = before;
      message.value = saveFailure(e);
    } finally {
      saving.value = false;
    }
  }

  return { enabled, venues, saving, message, load, toggle, signedIn: () => cloud.signedIn() };
}

export type Browse = ReturnType<typeof createBrowse>;
