// The blocked songs card as the host sees it offline: the cached list shows, searching,
// blocking and unblocking are disabled, and local entries can still be removed.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { createBlockedSongs } from "../../src/settings/blocked";
import { BlockedSongsCard } from "../../src/settings/SingerCards";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

let fake: FakeBridge;
let root: HTMLElement;
beforeEach(() => {
  fake = installFakeBridge();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
});
mountRoot((el) => (root = el));

const buttons = (text: string) => [...root.querySelectorAll("button")].filter((b) => b.textContent === text);

describe("blocked songs card", () => {
  it("offline: the cached list shows, changes are disabled, local entries can be removed", async () => {
    fake
      .on("set_active_gig", null)
      .on("get_gig_blocklist", [{ artist: "Local Band", title: "Garage Song" }])
      .on("get_gig_blocklist_cache", [{ id: 9, artist: "Cached", title: "Song" }])
      .on("remove_blocked_song", []);
    const b = createBlockedSongs(() => ({ signedIn: () => false, load: async () => [], save: async () => undefined }));
    await b.selectGig({ id: "g1", label: "The Anchor" });
    await act(() => render(<BlockedSongsCard b={b} />, root));
    expect(root.querySelector("h3")?.textContent).toBe("🚫 Blocked Songs (this gig)");
    expect(root.textContent).toContain(
      "Offline — showing the last saved list (still enforced). Reconnect to make changes.",
    );
    expect(root.querySelector<HTMLInputElement>('input[type="search"]')!.disabled).toBe(true);
    expect(buttons("Unblock").map((x) => x.disabled)).toEqual([true]);
    expect(root.textContent).toContain("Local Band — Garage Song not in library — enforced on this computer only");
    const remove = buttons("Remove")[0];
    expect(remove.disabled).toBe(false);
    await act(async () => {
      remove.click();
      await settle();
    });
    expect(fake.argsOf("remove_blocked_song")).toEqual([{ artist: "Local Band", title: "Garage Song" }]);
    expect(root.textContent).toContain('Removed "Garage Song".');
  });

  it("without a gig it asks for one and names the default show", async () => {
    fake.on("set_active_gig", null).on("get_gig_blocklist", []);
    const b = createBlockedSongs();
    await b.selectGig(null);
    await act(() => render(<BlockedSongsCard b={b} />, root));
    expect(root.textContent).toContain("Select a gig to manage its blocked songs.");
    expect(root.textContent).toContain("No blocked songs for the default show.");
    expect(root.textContent).toContain("can't be requested at shows without a gig selected");
  });
});
