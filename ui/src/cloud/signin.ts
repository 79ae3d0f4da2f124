// The host's sign-in to the cloud account, as the gigs tab offers it. The e-mail address and the
// password go to the cloud once; the account token it answers goes to the core, which keeps it
// (the page holds it in memory only, never in local or session storage), and the password is
// forgotten. Nothing here writes a password or a token to the console.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { CloudStatusError, NO_TOKEN_TEXT } from "./client";

export const WRONG_PASSWORD_TEXT = "Wrong email or password.";

export interface SignInDeps {
  // The cloud's sign-in: the account token and the account's e-mail address.
  login(email: string, password: string): Promise<{ token: string; email: string }>;
  // Hands the account to the core and brings the show link up under it.
  keep(token: string, email: string): Promise<void>;
  // Forgets the account here and ends its session at the cloud.
  signOut(): Promise<void>;
}

// The text the cloud gave with a refusal, when its answer carries one.
function refusalText(body: string): string | null {
  try {
    const a = JSON.parse(body) as unknown;
    if (a !== null && typeof a === "object" && !Array.isArray(a)) {
      for (const field of ["error", "message"]) {
        const v = (a as Record<string, unknown>)[field];
        if (typeof v === "string" && v.trim()) return v.trim();
      }
    }
  } catch {
    // Not JSON (a proxy's error page, say): the status says it.
  }
  return null;
}

// What the host reads when the cloud's sign-in did not give an account token.
export function signInFailureText(e: unknown): string {
  if (e instanceof CloudStatusError) {
    return (
      refusalText(e.body) ??
      (e.status === 401 || e.status === 403 ? WRONG_PASSWORD_TEXT : `Sign-in failed (${e.status}).`)
    );
  }
  // An answer that is not JSON, or one without a token, gave no way in.
  if (e instanceof SyntaxError || (e instanceof Error && e.message === NO_TOKEN_TEXT)) return NO_TOKEN_TEXT;
  return `Could not reach Orvella cloud to sign in: ${errorText(e)}`;
}

export function createSignInForm(d: SignInDeps) {
  const email = signal("");
  const password = signal("");
  const busy = signal(false);
  const error = signal<string | null>(null);

  return {
    email,
    password,
    busy,
    error,
    canSubmit: () => !busy.value && email.value.trim() !== "" && password.value !== "",
    async signIn(): Promise<void> {
      const address = email.value.trim();
      const secret = password.value;
      if (busy.value || !address || !secret) return;
      busy.value = true;
      error.value = null;
      try {
        let account: { token: string; email: string };
        try {
          account = await d.login(address, secret);
        } catch (e) {
          error.value = signInFailureText(e);
          return;
        }
        try {
          await d.keep(account.token, account.email);
        } catch (e) {
          error.value = `Could not keep the sign-in: ${errorText(e)}`;
          return;
        }
        password.value = "";
      } finally {
        busy.value = false;
      }
    },
    async signOut(): Promise<void> {
      if (busy.value) return;
      busy.value = true;
      error.value = null;
      try {
        await d.signOut();
      } catch (e) {
        error.value = `Could not sign out: ${errorText(e)}`;
      } finally {
        busy.value = false;
      }
    },
  };
}
