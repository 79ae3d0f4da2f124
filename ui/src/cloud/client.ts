// The vendor's cloud API: gigs, venues, blocked songs, photos, badges, favourites, DJ links and
// profiles, history backfill and the song-list sync. One client over fetch: JSON bodies, the
// account token as a bearer, 8 s (and 5 s for the profile calls) time-outs, and a refused call
// as "{fixed text} ({status})". Network failures and time-outs pass on fetch's own error.
// Every id that goes into a path or a query is percent-encoded.

export const HOST_TIMEOUT_MS = 8000;
export const NO_TOKEN_TEXT = "Signed in, but the cloud sent no account token.";
export const PROFILE_TIMEOUT_MS = 5000;

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

export interface CloudConfig {
  // The API's HTTPS base address, without a trailing slash.
  base: () => string;
  // The account token; "" when signed out.
  token: () => string;
  fetch?: FetchLike;
}

// A refused call: the caller's text, its HTTP status and the body the API sent.
export class CloudStatusError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly body: string,
  ) {
    super(message);
    this.name = "CloudStatusError";
  }
}

export interface BlockedSong {
  id: number | string;
  artist: string;
  title: string;
}

export interface CloudGig {
  id: string;
  venue_id?: string | null;
  venue_name?: string | null;
  one_time_date?: string | null;
  [field: string]: unknown;
}

export interface CloudVenue {
  id: string;
  name: string;
  address?: string | null;
  [field: string]: unknown;
}

export interface CloudBadge {
  id: string;
  emoji: string;
  name: string;
  description: string;
}

export interface CloudFavorite {
  artist: string;
  title: string;
}

interface Call {
  method?: string;
  path: string;
  // The account token, none, or a token of the call's own (a DJ profile's, or the one a sign-out ends).
  auth?: "bearer" | "none" | { token: string };
  timeout?: number;
  body?: unknown;
  // The fixed text of a refusal; without one the API's body text (else the status) is used.
  refused?: string;
}

const enc = encodeURIComponent;

const record = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export class CloudClient {
  constructor(private readonly config: CloudConfig) {}

  signedIn(): boolean {
    return this.config.token() !== "";
  }

  url(path: string): string {
    return `${this.config.base().replace(/\/+$/, "")}${path}`;
  }

  // One request; answers the response when its status is a success.
  async request(c: Call): Promise<Response> {
    const headers: Record<string, string> = {};
    const auth = c.auth ?? "bearer";
    if (auth === "bearer") headers.Authorization = `Bearer ${this.config.token()}`;
    else if (auth !== "none") headers.Authorization = `Bearer ${auth.token}`;
    const init: RequestInit = { method: c.method ?? "GET", headers };
    if (c.body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(c.body);
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    if (c.timeout) {
      const abort = new AbortController();
      init.signal = abort.signal;
      timer = setTimeout(() => abort.abort(), c.timeout);
    }
    try {
      const f = this.config.fetch ?? ((url: string, i?: RequestInit) => globalThis.fetch(url, i));
      const res = await f(this.url(c.path), init);
      if (!res.ok) {
        const body = await res.text().catch(() => "");
        const message = c.refused ? `${c.refused} (${res.status})` : body.trim() || String(res.status);
        throw new CloudStatusError(message, res.status, body);
      }
      return res;
    } finally {
      if (timer !== null) clearTimeout(timer);
    }
  }

  async json(c: Call): Promise<unknown> {
    const res = await this.request(c);
    const text = await res.text();
    return text.trim() === "" ? null : JSON.parse(text);
  }

  // ---- the host's own account ----
  // Signs the host in: answers the account token and the e-mail address the cloud knows the
  // account by (the one typed when the answer names none). The password goes into this one
  // request and nowhere else.
  async hostLogin(email: string, password: string): Promise<{ token: string; email: string }> {
    const a = record(
      await this.json({
        method: "POST",
        path: "/api/host/login",
        auth: "none",
        timeout: HOST_TIMEOUT_MS,
        body: { email, password },
      }),
    );
    const token = typeof a.token === "string" ? a.token.trim() : "";
    if (!token) throw new Error(NO_TOKEN_TEXT);
    return { token, email: typeof a.email === "string" && a.email.trim() ? a.email.trim() : email };
  }

  // Ends the session of `token` at the cloud, so the token stops working everywhere.
  async hostLogout(token: string): Promise<void> {
    await this.request({ method: "POST", path: "/api/host/logout", auth: { token }, timeout: HOST_TIMEOUT_MS });
  }

  // ---- blocked songs of a gig ----
  async gigBlockedSongs(gigId: string): Promise<BlockedSong[]> {
    const a = record(
      await this.json({
        path: `/api/gigs/${enc(gigId)}/song-blocks`,
        timeout: HOST_TIMEOUT_MS,
        refused: "Could not load blocked songs",
      }),
    );
    return Array.isArray(a.songs) ? (a.songs as BlockedSong[]) : [];
  }

  async saveGigBlockedSongs(gigId: string, songIds: (number | string)[]): Promise<void> {
    await this.request({
      method: "PUT",
      path: `/api/gigs/${enc(gigId)}/song-blocks`,
      timeout: HOST_TIMEOUT_MS,
      body: { song_ids: songIds },
      refused: "Could not save blocked songs",
    });
  }

  // ---- photos ----
  async alwaysHiddenPhotos(): Promise<string[]> {
    const a = record(
      await this.json({
        path: "/api/host/hidden-avatars",
        timeout: HOST_TIMEOUT_MS,
        refused: "Could not load hidden photos",
      }),
    );
    return Array.isArray(a.accounts) ? a.accounts.filter((x): x is string => typeof x === "string") : [];
  }

  async setPhotoHiddenEverywhere(accountId: string, hidden: boolean): Promise<void> {
    await this.request({
      method: hidden ? "POST" : "DELETE",
      path: `/api/host/hidden-avatars/${enc(accountId)}`,
      timeout: HOST_TIMEOUT_MS,
      refused: "Could not update hidden photos",
    });
  }

  async reportPhoto(accountId: string, reason: string): Promise<void> {
    await this.request({
      method: "POST",
      path: "/api/host/avatar-reports",
      timeout: HOST_TIMEOUT_MS,
      body: { account_id: accountId, reason },
      refused: "Could not send report",
    });
  }

  // Used as an image address; a failed load shows the fallback badge.
  avatarUrl(accountId: string): string {
    return this.url(`/api/singer/${enc(accountId)}/avatar`);
  }

  // ---- badges ----
  async badges(): Promise<CloudBadge[]> {
    try {
      const a = await this.json({ path: "/api/achievements", auth: "none" });
      return Array.isArray(a) ? (a as CloudBadge[]) : [];
    } catch {
      return [];
    }
  }

  // Answers whether the badge was newly granted; a refusal carries its status.
  async grantBadge(accountId: string, achievementId: string): Promise<boolean> {
    const res = await this.request({
      method: "POST",
      path: "/api/achievements/grant",
      body: { account_id: accountId, achievement_id: achievementId },
      refused: "Could not grant the badge",
    });
    let answer: Record<string, unknown> = {};
    try {
      answer = record(JSON.parse(await res.text()));
    } catch {
      answer = {};
    }
    return answer.granted === true;
  }

  async featuredBadges(singerIds: string[]): Promise<{ singer_id: string; achievement_id: string }[]> {
    if (singerIds.length === 0) return [];
    try {
      const a = await this.json({ path: `/api/singers/featured?ids=${singerIds.map(enc).join(",")}`, auth: "none" });
      return Array.isArray(a) ? (a as { singer_id: string; achievement_id: string }[]) : [];
    } catch {
      return [];
    }
  }

  // ---- favourites ----
  // A refused or unreadable answer counts as no favourites.
  async singerFavorites(accountId: string): Promise<CloudFavorite[]> {
    try {
      const a = record(await this.json({ path: `/api/host/singer-favorites/${enc(accountId)}` }));
      return Array.isArray(a.favorites) ? (a.favorites as CloudFavorite[]) : [];
    } catch (e) {
      if (e instanceof CloudStatusError) return [];
      throw e;
    }
  }

  async allSingerFavorites(): Promise<{ songs: unknown[]; singer_count: number }> {
    const a = record(
      await this.json({
        path: "/api/host/singer-favorites",
        timeout: HOST_TIMEOUT_MS,
        refused: "Could not load saved favorites",
      }),
    );
    return {
      songs: Array.isArray(a.songs) ? a.songs : [],
      singer_count: typeof a.singer_count === "number" ? a.singer_count : 0,
    };
  }

  // ---- history and the song list ----
  async historyBackfill(
    accountId: string,
    performances: unknown[],
  ): Promise<{ imported: number; newly_earned: string[] }> {
    const a = record(
      await this.json({
        method: "POST",
        path: "/api/history/backfill",
        body: { account_id: accountId, performances },
        refused: "History backfill failed",
      }),
    );
    return {
      imported: typeof a.imported === "number" ? a.imported : 0,
      newly_earned: Array.isArray(a.newly_earned) ? a.newly_earned.map(String) : [],
    };
  }

  async syncSongs(songs: [string, string, string][], clear: boolean): Promise<number> {
    let res: Response;
    try {
      res = await this.request({ method: "POST", path: "/api/songs/sync", body: { songs, clear } });
    } catch (e) {
      if (e instanceof CloudStatusError)
        throw new CloudStatusError(`Sync failed with status: ${e.status}`, e.status, e.body);
      throw e;
    }
    const n = Number(await res.text());
    return Number.isFinite(n) ? n : 0;
  }

  // ---- gigs and venues ----
  async gigs(): Promise<CloudGig[]> {
    const a = await this.json({ path: "/api/gigs", timeout: HOST_TIMEOUT_MS });
    if (!Array.isArray(a)) throw new Error("the gig list is not a list");
    return a as CloudGig[];
  }

  async venues(): Promise<CloudVenue[]> {
    const a = await this.json({ path: "/api/venues", timeout: HOST_TIMEOUT_MS });
    return Array.isArray(a) ? (a as CloudVenue[]) : [];
  }

  async createVenue(body: { name: string; address: string; lat?: number; lng?: number }): Promise<CloudVenue> {
    return record(
      await this.json({ method: "POST", path: "/api/venues", timeout: HOST_TIMEOUT_MS, body }),
    ) as unknown as CloudVenue;
  }

  async deleteVenue(id: string): Promise<void> {
    await this.request({ method: "DELETE", path: `/api/venues/${enc(id)}`, timeout: HOST_TIMEOUT_MS });
  }

  async createGig(body: Record<string, unknown>): Promise<CloudGig> {
    return record(
      await this.json({ method: "POST", path: "/api/gigs", timeout: HOST_TIMEOUT_MS, body }),
    ) as unknown as CloudGig;
  }

  async deleteGig(id: string): Promise<void> {
    await this.request({ method: "DELETE", path: `/api/gigs/${enc(id)}`, timeout: HOST_TIMEOUT_MS });
  }

  // ---- host profile ----
  // The catalogue preview is on unless the account has turned it off.
  async hostProfile(): Promise<{ catalog_preview_enabled: boolean }> {
    const a = record(await this.json({ path: "/api/host/profile", timeout: HOST_TIMEOUT_MS }));
    return { catalog_preview_enabled: a.catalog_preview_enabled !== false };
  }

  async setCatalogPreview(enabled: boolean): Promise<{ catalog_preview_enabled: boolean }> {
    const a = record(await this.json({ method: "POST", path: "/api/host/catalog-preview", body: { enabled } }));
    return { catalog_preview_enabled: a.catalog_preview_enabled === true };
  }

  // ---- DJ accounts ----
  async linkDj(
    singerToken: string,
    stageName: string,
  ): Promise<{ singer_id: string; display_name: string; email: string }> {
    return record(
      await this.json({
        method: "POST",
        path: "/api/dj-link",
        body: { singer_token: singerToken, stage_name: stageName },
      }),
    ) as unknown as { singer_id: string; display_name: string; email: string };
  }

  async unlinkDj(stageName: string): Promise<void> {
    await this.request({ method: "DELETE", path: "/api/dj-link", body: { stage_name: stageName } });
  }

  async singerLogin(email: string, password: string): Promise<string> {
    const a = record(
      await this.json({ method: "POST", path: "/api/singer/login", auth: "none", body: { email, password } }),
    );
    if (typeof a.token !== "string" || !a.token) throw new Error("the cloud sent no token");
    return a.token;
  }

  // A linked DJ profile's settings, with the profile's own sync token.
  async djProfile(syncToken: string): Promise<unknown> {
    const a = record(
      await this.json({ path: "/api/dj-link/profile", auth: { token: syncToken }, timeout: PROFILE_TIMEOUT_MS }),
    );
    return a.profile ?? null;
  }

  async saveDjProfile(syncToken: string, profile: { settings: unknown; show_config: unknown }): Promise<void> {
    await this.request({
      method: "PUT",
      path: "/api/dj-link/profile",
      auth: { token: syncToken },
      timeout: PROFILE_TIMEOUT_MS,
      body: { profile: JSON.stringify(profile) },
    });
  }
}
