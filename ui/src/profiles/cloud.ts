// A linked DJ profile's settings in the vendor's cloud: one PUT and one GET of
// "/api/dj-link/profile", authorised by the profile's own sync token, which the core keeps and
// hands out on request. Every call is aborted after 5 s; failures only reach the console.
import { settingsCommands } from "../services/core";
import { apiBase } from "../cloud/account";
import type { DjProfile } from "./profiles";

export const PROFILE_PATH = "/api/dj-link/profile";
export const PROFILE_TIMEOUT_MS = 5000;

export interface CloudProfile {
  settings: Record<string, string>;
  show_config: unknown;
}

export interface ProfileCloudConfig {
  base: string;
  fetch: typeof fetch;
  // The profile's sync token, or null when the core holds none.
  token(name: string): Promise<string | null>;
  timeoutMs: number;
}

export function profileCloud(over: Partial<ProfileCloudConfig> = {}) {
  const cfg: ProfileCloudConfig = {
    base: apiBase(),
    fetch: (...a) => globalThis.fetch(...a),
    token: settingsCommands.profileSyncToken,
    timeoutMs: PROFILE_TIMEOUT_MS,
    ...over,
  };

  async function call(profile: DjProfile, init: RequestInit): Promise<Response | null> {
    if (!profile.linked_account) return null;
    // A profile linked a moment ago still holds its token until it is saved; the core keeps it after.
    const fresh = profile.linked_account.sync_token;
    const token = typeof fresh === "string" && fresh ? fresh : await cfg.token(profile.name);
    if (!token) return null;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), cfg.timeoutMs);
    try {
      return await cfg.fetch(`${cfg.base.replace(/\/+$/, "")}${PROFILE_PATH}`, {
        ...init,
        headers: { ...(init.headers as Record<string, string> | undefined), Authorization: `Bearer ${token}` },
        signal: abort.signal,
      });
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    // False when the cloud refused the copy or could not be reached.
    async push(profile: DjProfile): Promise<boolean> {
      try {
        const body = JSON.stringify({
          profile: JSON.stringify({ settings: profile.settings, show_config: profile.show_config ?? null }),
        });
        const r = await call(profile, { method: "PUT", headers: { "Content-Type": "application/json" }, body });
        if (r && !r.ok) {
          console.error(`pushCloudProfile: ${r.status} for "${profile.name}"`);
          return false;
        }
        return true;
      } catch (e) {
        console.error("pushCloudProfile failed:", e);
        return false;
      }
    },

    async pull(profile: DjProfile): Promise<CloudProfile | null> {
      try {
        const r = await call(profile, { method: "GET" });
        if (!r) return null;
        if (!r.ok) {
          console.error(`pullCloudProfile: ${r.status} for "${profile.name}"`);
          return null;
        }
        const answer = (await r.json()) as { profile?: unknown } | null;
        if (typeof answer?.profile !== "string") return null;
        const v = JSON.parse(answer.profile) as { settings?: unknown; show_config?: unknown } | null;
        if (!v || typeof v !== "object" || !v.settings || typeof v.settings !== "object" || Array.isArray(v.settings))
          return null;
        const settings: Record<string, string> = {};
        for (const [k, val] of Object.entries(v.settings)) if (typeof val === "string") settings[k] = val;
        return { settings, show_config: v.show_config ?? null };
      } catch (e) {
        console.error("pullCloudProfile failed:", e);
        return null;
      }
    },
  };
}

export type ProfileCloud = ReturnType<typeof profileCloud>;
