// The operator's cloud account as the interface holds it: the token and the e-mail address,
// read from the core (which stores them) and kept in memory only, never in local or session
// storage and never logged. The API and relay addresses are deployment settings with
// overrides in the preferences (staging servers and tests point them elsewhere).
import { signal } from "@preact/signals";
import { readPref } from "../services/prefs/storage";
import { linkCommands } from "../services/core";

// The desktop window's content policy lets the page reach this host.
export const DEFAULT_API_BASE = "https://api.orvella.com";
export const DEFAULT_RELAY_BASE = "wss://api.orvella.com";
export const API_BASE_KEY = "orvella-cloud-api-base";
export const RELAY_BASE_KEY = "orvella-cloud-relay-base";

export function apiBase(): string {
  return (readPref(API_BASE_KEY) ?? "").trim() || DEFAULT_API_BASE;
}

export function relayBase(): string {
  return (readPref(RELAY_BASE_KEY) ?? "").trim() || DEFAULT_RELAY_BASE;
}

export function createCloudAccount(
  commands: Pick<typeof linkCommands, "getCloudAccount" | "setCloudAccount"> = linkCommands,
) {
  const token = signal("");
  const email = signal("");
  return {
    token,
    email,
    // The e-mail address as the always-hidden cache names its owner.
    owner: () => email.value.trim().toLowerCase(),
    async load(): Promise<void> {
      const a = await commands.getCloudAccount();
      token.value = a && typeof a.token === "string" ? a.token : "";
      email.value = a && typeof a.email === "string" ? a.email : "";
    },
    async signIn(newToken: string, newEmail: string): Promise<void> {
      const t = newToken.trim();
      await commands.setCloudAccount(t, newEmail.trim());
      email.value = t ? newEmail.trim() : "";
      token.value = t;
    },
    async signOut(): Promise<void> {
      await commands.setCloudAccount("", "");
      token.value = "";
      email.value = "";
    },
  };
}
