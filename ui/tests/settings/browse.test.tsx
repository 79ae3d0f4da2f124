// The catalogue preview card against the real cloud client over a fake fetch: what it loads,
// the venues' QR addresses, and the switch put back with the right text when saving fails.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { CloudClient } from "../../src/cloud/client";
import { BrowseCard } from "../../src/settings/BrowseCard";
import { NO_CODES, createBrowse } from "../../src/settings/browse";
import { fakeFetch } from "../cloud/fakeFetch";
import { settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

let root: HTMLElement;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
mountRoot((el) => (root = el));

function rig(token = "acct", profile: unknown = {}, venues: unknown = []) {
  const f = fakeFetch();
  f.route("GET /api/host/profile", { body: profile });
  f.route("GET /api/venues", { body: venues });
  const client = new CloudClient({ base: () => f.base, token: () => token, fetch: f.fetch });
  const encoded: string[] = [];
  const b = createBrowse(client, async (text) => (encoded.push(text), `data:image/png;base64,${btoa(text)}`));
  return { f, b, encoded, show: () => act(() => render(<BrowseCard b={b} />, root)) };
}

const box = () => root.querySelector<HTMLInputElement>('input[type="checkbox"]')!;

describe("browse before you go", () => {
  it("is on unless the account turned it off, and shows each coded venue's QR of its singer-site address", async () => {
    const r = rig("acct", {}, [
      { id: "v1", name: "Joe's Bar", code: "AB 12&x" },
      { id: "v2", name: "No Code Inn" },
      { id: "v3", name: "Kave", code: "KV9" },
    ]);
    await r.b.load();
    await r.b.load();
    expect(r.f.seen.map((s) => `${s.method} ${s.path} ${s.headers.Authorization}`)).toEqual([
      "GET /api/host/profile Bearer acct",
      "GET /api/venues Bearer acct",
    ]);
    expect(r.encoded).toEqual(["https://sing.orvella.com/?venue=AB%2012%26x", "https://sing.orvella.com/?venue=KV9"]);
    await r.show();
    expect(box().checked).toBe(true);
    const imgs = [...root.querySelectorAll("img")];
    expect(imgs.map((i) => [i.alt, i.width])).toEqual([
      ["QR code for Joe's Bar", 160],
      ["QR code for Kave", 160],
    ]);
    expect(root.textContent).toContain("Code: AB 12&x");
    expect(root.textContent).not.toContain("No Code Inn");
  });

  it("turned off in the account: the box is clear and no codes show; with none coded, says so", async () => {
    const off = rig("acct", { catalog_preview_enabled: false }, [{ id: "v1", name: "Bar", code: "B1" }]);
    await off.b.load();
    await off.show();
    expect(box().checked).toBe(false);
    expect(root.querySelectorAll("img")).toHaveLength(0);

    const none = rig("acct", { catalog_preview_enabled: true }, [{ id: "v1", name: "Bar" }]);
    await none.b.load();
    await none.show();
    expect(root.textContent).toContain(NO_CODES);
  });

  it("signed out it asks nothing and the box cannot change", async () => {
    const r = rig("");
    await r.b.load();
    await r.show();
    expect(r.f.seen).toEqual([]);
    expect(box().disabled).toBe(true);
  });

  it.each([
    [204, null],
    [401, "⚠️ Couldn't save — sign in again"],
    [403, "⚠️ Couldn't save — sign in again"],
    [500, "⚠️ Couldn't save (500)"],
    ["down", "⚠️ Couldn't save — you're offline"],
  ] as const)("saving answered %s", async (status, shown) => {
    const r = rig();
    await r.b.load();
    let answer: (res: Response) => void = () => undefined;
    r.f.route("POST /api/host/catalog-preview", (req) => {
      expect(req.body).toEqual({ enabled: false });
      if (status === "down") return Promise.reject(new TypeError("Failed to fetch"));
      return new Promise<Response>((res) => (answer = res));
    });
    await r.show();
    await act(async () => {
      box().click();
      await settle(3);
    });
    // The new state shows at once, with the box held while it saves.
    if (status !== "down") {
      expect(box().checked).toBe(false);
      expect(box().disabled).toBe(true);
      await act(async () => {
        answer(new Response(status === 204 ? null : "no", { status }));
        await settle();
      });
    }
    await act(() => settle());
    expect(box().disabled).toBe(false);
    expect(box().checked).toBe(shown === null ? false : true);
    expect(root.querySelector('[role="alert"]')?.textContent ?? null).toBe(shown);
  });

  it("a failed load says so in the card, and the next load tries again", async () => {
    const r = rig();
    r.f.route("GET /api/venues", { status: 500 });
    await r.b.load();
    expect(console.error).toHaveBeenCalledWith("Failed to load catalog preview settings:", expect.anything());
    await r.show();
    expect(box().checked).toBe(true);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("⚠️ Couldn't read the preview setting (500)");
    r.f.route("GET /api/host/profile", { body: { catalog_preview_enabled: false } });
    r.f.route("GET /api/venues", { body: [] });
    await r.b.load();
    expect(r.b.enabled.value).toBe(false);
    expect(r.b.message.value).toBe("");
  });
});
