// The host's sign-in form over the real cloud client and a fake fetch: what the host reads for
// each way the cloud can say no, and what is kept and forgotten on the way in and out.
import { describe, expect, it, vi } from "vitest";
import { CloudClient, NO_TOKEN_TEXT } from "../../src/cloud/client";
import { WRONG_PASSWORD_TEXT, createSignInForm } from "../../src/cloud/signin";
import { fakeFetch } from "./fakeFetch";

function rig() {
  const f = fakeFetch();
  const client = new CloudClient({ base: () => f.base, token: () => "", fetch: f.fetch });
  const keep = vi.fn(async (_token: string, _email: string) => undefined);
  const signOut = vi.fn(async () => undefined);
  const form = createSignInForm({ login: (e, p) => client.hostLogin(e, p), keep, signOut });
  form.email.value = "  kj@example.com ";
  form.password.value = "pw 1";
  return { f, form, keep, signOut };
}

describe("signing in to the cloud account", () => {
  it("hands the answered token and address on, sends the trimmed address, and forgets the password", async () => {
    const { f, form, keep } = rig();
    f.route("POST /api/host/login", { body: { token: "tok-9", email: "KJ@example.com" } });
    expect(form.canSubmit()).toBe(true);
    await form.signIn();
    expect(f.last().body).toEqual({ email: "kj@example.com", password: "pw 1" });
    expect(keep.mock.calls).toEqual([["tok-9", "KJ@example.com"]]);
    expect([form.password.value, form.error.value, form.busy.value]).toEqual(["", null, false]);
  });

  it.each([
    [
      "the cloud's own text",
      { status: 403, body: { error: "This account is <b>suspended</b>." } },
      "This account is <b>suspended</b>.",
    ],
    [
      "a message field",
      { status: 429, body: { message: "Too many tries; wait a minute." } },
      "Too many tries; wait a minute.",
    ],
    ["401 without a text", { status: 401, body: "" }, WRONG_PASSWORD_TEXT],
    ["403 with an empty text", { status: 403, body: { error: "  " } }, WRONG_PASSWORD_TEXT],
    ["a proxy's page", { status: 502, body: "<html><body>Bad gateway</body></html>" }, "Sign-in failed (502)."],
    ["an answer without a token", { status: 200, body: { ok: true } }, NO_TOKEN_TEXT],
    ["an answer that is not JSON", { status: 200, body: "welcome" }, NO_TOKEN_TEXT],
  ])(
    "a refusal with %s reads as the cloud meant it, keeps nothing and leaves the password to retry",
    async (_case, answer, text) => {
      const { f, form, keep } = rig();
      f.route("POST /api/host/login", answer);
      await form.signIn();
      expect([form.error.value, keep.mock.calls.length, form.password.value, form.busy.value]).toEqual([
        text,
        0,
        "pw 1",
        false,
      ]);
    },
  );

  it("tells an unreachable cloud apart from a core that could not keep the account", async () => {
    const { f, form, keep } = rig();
    f.route("POST /api/host/login", () => Promise.reject(new TypeError("Failed to fetch")));
    await form.signIn();
    expect(form.error.value).toBe("Could not reach Orvella cloud to sign in: Failed to fetch");
    f.route("POST /api/host/login", { body: { token: "tok" } });
    keep.mockRejectedValueOnce("database is locked");
    await form.signIn();
    expect([form.error.value, form.password.value]).toEqual(["Could not keep the sign-in: database is locked", "pw 1"]);
  });

  it("sends nothing without both fields, and only one sign-in at a time", async () => {
    const { f, form } = rig();
    form.password.value = "";
    expect(form.canSubmit()).toBe(false);
    await form.signIn();
    expect(f.seen).toEqual([]);
    form.password.value = "pw";
    let answer: (r: Response) => void = () => undefined;
    f.route("POST /api/host/login", () => new Promise<Response>((r) => (answer = r)));
    const first = form.signIn();
    expect(form.canSubmit()).toBe(false);
    await form.signIn();
    answer(new Response(JSON.stringify({ token: "t" })));
    await first;
    expect(f.seen.length).toBe(1);
  });

  it("shows a failed sign-out and clears the text on the next try", async () => {
    const { form, signOut } = rig();
    signOut.mockRejectedValueOnce("database is locked");
    await form.signOut();
    expect(form.error.value).toBe("Could not sign out: database is locked");
    await form.signOut();
    expect([form.error.value, signOut.mock.calls.length]).toEqual([null, 2]);
  });
});
