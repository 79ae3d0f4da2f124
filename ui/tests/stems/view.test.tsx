// The stem tab rendered against the fake bridge: the account card's states, the tracks table
// with each kind of status (words, bar, style class and actions) and the upload queue's rows.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { stemsCore } from "../../src/services/core";
import { StemsTab } from "../../src/stems/StemsTab";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";
import { connectedCore, track } from "./rig";
import { mountRoot } from "../support/mountRoot";

let fake: FakeBridge;
let root: HTMLElement;
beforeEach(() => {
  fake = connectedCore(installFakeBridge());
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
});
mountRoot((el) => (root = el));

async function mount() {
  const env = { core: stemsCore, pickFiles: async () => null, confirm: () => false, listen: () => () => undefined };
  await act(() => render(<StemsTab env={env} />, root));
  await act(() => settle(20));
}

const row = (id: string) => root.querySelector<HTMLElement>(`tr.stems-track[data-job="${id}"]`)!;
const buttons = (el: HTMLElement) => Array.from(el.querySelectorAll("button")).map((b) => b.textContent);
const text = (el: Element | null) => el?.textContent ?? "";

describe("the stem tab", () => {
  it("shows each kind of track with its status, bar and actions", async () => {
    const took = JSON.stringify([
      { t: 1e9, s: "queued" },
      { t: 1e9 + 61, s: "done" },
    ]);
    fake
      .on("nb_cloud_tracks", {
        tracks: [
          track("q", "queued"),
          track("r", "rendering"),
          track("w", "awaiting_review"),
          track("h", "done", { history: took }),
          track("l", "done", { history: took }),
          track("f", "failed", { error: "Audio too short" }),
        ],
      })
      .on("nb_track_meta", { l: { seq: 42, artist: "Lizzo", title: "Juice" } })
      .on("nb_local_state", { h: "pending", l: "library" });
    await mount();
    expect(text(root.querySelector('[data-testid="nb-account-badge"]'))).toBe("Connected — kj@example.com");
    expect(text(root.querySelector(".stems-card .badge:not([data-testid])"))).toBe("6 tracks");

    const bar = (id: string) => row(id).querySelector<HTMLElement>(".stems-bar > div")?.style.width ?? null;
    expect([bar("q"), bar("r"), bar("w"), bar("h"), bar("f")]).toEqual(["12%", "92%", null, null, null]);
    expect(row("r").querySelector(".stems-status-cell")!.classList.contains("rendering")).toBe(true);
    expect(text(row("w").querySelector(".stems-status-cell"))).toBe("ready to review");
    expect(text(row("h").querySelector(".stems-status-cell"))).toBe("Ready — review · 1m 1s · downloaded for review");
    expect(text(row("l").querySelector(".stems-status-cell"))).toBe("✓ In your library · 1m 1s");
    expect(text(row("f").querySelector(".stems-status-cell"))).toBe("failedAudio too short");
    expect(text(row("l").querySelector(".stems-track-name"))).toBe("NB-0042 - Lizzo - Juicewas l.mp3");

    expect(buttons(row("q"))).toEqual(["Rename", "Cancel"]);
    expect(buttons(row("w"))).toEqual(["Title Screen", "Lyrics"]);
    expect(buttons(row("h"))).toEqual(["Rename", "Edit & downloads", "Review", "Add to library", "Discard"]);
    expect(buttons(row("l"))).toEqual(["Rename", "Edit & downloads"]);
    expect(buttons(row("f"))).toEqual(["Rename"]);
  });

  it("lists the upload queue with the uploading item's remove button disabled", async () => {
    fake.on("nb_queue_list", {
      items: [
        { id: "1", path: "/m/Queen - Under Pressure.mp3", artist: "Queen", title: "Under Pressure" },
        { id: "2", path: "/m/demo take.wav", artist: "", title: "demo take" },
      ],
      uploading: "1",
      lastError: "Upload failed: timed out",
    });
    await mount();
    const queue = root.querySelector<HTMLElement>(".stems-queue")!;
    expect(text(queue.querySelector("p"))).toBe(
      "⏳ 2 songs waiting to upload — this continues in the background (uploading now).",
    );
    const items = Array.from(queue.querySelectorAll("li"));
    expect(items.map((li) => text(li.querySelector("span")))).toEqual(["Queen — Under Pressure", "demo take.wav"]);
    expect(items.map((li) => li.querySelector("button")!.disabled)).toEqual([true, false]);
    expect(text(items[0].querySelector(".stems-uploading"))).toBe("uploading…");
    expect(root.textContent).toContain("Upload queue: Upload failed: timed out");
  });

  it("disables choosing files and asks to sign in while not connected", async () => {
    fake.on("get_app_setting", null);
    await mount();
    expect(text(root.querySelector('[data-testid="nb-account-badge"]'))).toBe("Not connected");
    const pick = root.querySelector<HTMLButtonElement>(".stems-pick")!;
    expect(pick.disabled).toBe(true);
    expect(pick.textContent).toContain("Connect your account to get started");
    expect(root.textContent).toContain("Connect your account to see your tracks.");
    const signIn = Array.from(root.querySelectorAll("button")).find((b) => b.textContent === "Sign in")!;
    expect(signIn.disabled).toBe(true);
  });
});
