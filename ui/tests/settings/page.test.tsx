// The settings page's frame: groups and cards in order with the anchors the pre-show check
// jumps to, and where each fix button takes the host.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACTION_ANCHORS, GROUPS, LIBRARY_TAB_HINT, REQUESTS_HINT, runPreshowAction } from "../../src/settings/frame";
import { type PageRig, openSettingsPage } from "./rig";

let rig: PageRig | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  rig?.close();
  rig = null;
  vi.useRealTimers();
});

describe("page frame", () => {
  it("shows the groups with their cards in order, and every anchor on its card", async () => {
    rig = await openSettingsPage();
    const groups = [...rig.root.querySelectorAll<HTMLElement>(".settings-group")];
    expect(groups.map((g) => g.querySelector("h2")!.textContent)).toEqual(GROUPS.map((g) => g.title));
    groups.forEach((g, i) => {
      const titles = [...g.querySelectorAll(".settings-cards > section > h3")].map((h) =>
        h.textContent!.replace(/ \(this gig\)$/, ""),
      );
      expect(titles).toEqual(GROUPS[i].cards.map((c) => c.title));
      for (const card of GROUPS[i].cards.filter((c) => c.anchor)) {
        const el = rig!.root.querySelector(`#${card.anchor}`);
        expect(el?.querySelector("h3")?.textContent, card.anchor).toBe(card.title);
      }
    });
    expect(rig.root.querySelector("#card-dj-audio")?.closest("#card-audio")).not.toBeNull();
    expect(rig.root.querySelector("h1")?.textContent).toBe("Host Preferences & Settings");
  });

  it("loads the cards' values from the core and polls the ban list only while open", async () => {
    rig = await openSettingsPage((f) =>
      f.on("get_guest_tax", 40).on("list_banned_singers", [{ name: "Rowdy", account_id: null, device_id: "d1" }]),
    );
    expect(rig.root.querySelector('[data-testid="guest-tax"]')?.textContent).toBe("40");
    expect(rig.root.textContent).toContain("Rowdy");
    expect(rig.root.textContent).toContain("device");
    const polls = () => rig!.fake.names().filter((n) => n === "list_banned_singers").length;
    const before = polls();
    await vi.advanceTimersByTimeAsync(5000);
    expect(polls()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls()).toBe(before + 3);
    const fake = rig.fake;
    rig.close();
    rig = null;
    const closed = fake.names().filter((n) => n === "list_banned_singers").length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fake.names().filter((n) => n === "list_banned_singers").length).toBe(closed);
  });
});

describe("pre-show actions", () => {
  const env = () => {
    const seen: string[] = [];
    return {
      seen,
      scrollTo: (a: string) => void seen.push(`scroll ${a}`),
      openGigs: () => void seen.push("gigs"),
      pickFolder: vi.fn(async (): Promise<string | null> => "/media/karaoke"),
      relink: vi.fn(async () => ({ matched: 18, sampled: 20 })),
      status: (t: string) => void seen.push(t),
    };
  };

  it.each(Object.entries(ACTION_ANCHORS))("%s scrolls to %s", async (action, anchor) => {
    const e = env();
    await runPreshowAction(action, e);
    expect(e.seen).toEqual([`scroll ${anchor}`]);
  });

  it.each([
    ["gig", ["gigs"]],
    ["scan-library", [LIBRARY_TAB_HINT, "scroll card-session"]],
    ["library-missing", [LIBRARY_TAB_HINT, "scroll card-session"]],
    ["requests", [REQUESTS_HINT]],
    ["something-new", []],
  ])("%s", async (action, expected) => {
    const e = env();
    await runPreshowAction(action, e);
    expect(e.seen).toEqual(expected);
  });

  it("relinks the library to a chosen folder and words the sample", async () => {
    const e = env();
    await runPreshowAction("relink-library", e);
    expect(e.relink).toHaveBeenCalledWith("/media/karaoke");
    expect(e.seen).toEqual([
      "Verifying that folder against your catalog…",
      "Library relinked to /media/karaoke — 18 of 20 sampled files found there.",
    ]);

    const nothing = env();
    nothing.relink.mockResolvedValue({ matched: 0, sampled: 0 });
    await runPreshowAction("relink-library", nothing);
    expect(nothing.seen.at(-1)).toBe("Library relinked to /media/karaoke.");

    const failing = env();
    failing.relink.mockRejectedValue("Not a reachable folder: /media/karaoke");
    await runPreshowAction("relink-library", failing);
    expect(failing.seen.at(-1)).toBe("Relink failed: Not a reachable folder: /media/karaoke");

    const cancelled = env();
    cancelled.pickFolder.mockResolvedValue(null);
    await runPreshowAction("relink-library", cancelled);
    expect(cancelled.seen).toEqual([]);
    expect(cancelled.relink).not.toHaveBeenCalled();
  });

  it("a fix button on the page reaches its card's anchor", async () => {
    rig = await openSettingsPage((f) =>
      f
        .on("run_preshow_check", [
          { id: "audio", label: "Karaoke output", status: "fail", detail: "missing", action: "audio-device" },
        ])
        .on("check_for_update", null),
    );
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    [...rig.root.querySelectorAll("button")].find((b) => b.textContent === "Run Pre-show Check")!.click();
    await vi.advanceTimersByTimeAsync(0);
    [...rig.root.querySelectorAll("button")].find((b) => b.textContent === "Pick audio output")!.click();
    expect(scrolled).toEqual(["card-audio"]);
  });
});
