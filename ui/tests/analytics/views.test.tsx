// The history section as the host sees it: the three views, the night bars and choices, the
// night's tables, and names from the history and the cloud written as text.
import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { HistorySection } from "../../src/analytics/HistorySection";
import { type HistoryEnv, createHistoryPage } from "../../src/analytics/historyPage";
import { mountRoot } from "../support/mountRoot";

const HOSTILE = '<img src=x onerror="window.pwned=1">';
let root: HTMLElement;

mountRoot((el) => (root = el));

const ALL_TIME = {
  date: null,
  performances: 3,
  singers: 2,
  songs: 2,
  top_songs: [{ title: "Africa", artist: "", n: 2 }],
  top_artists: [{ name: "Toto", n: 2 }],
  top_singers: [{ name: HOSTILE, n: 2 }],
  all_nights: [
    { date: "2026-01-03", performances: 1, singers: 1 },
    { date: "2026-01-02", performances: 2, singers: 2 },
  ],
  log: [
    { singer: HOSTILE, artist: "Toto", title: "Africa", sung_at: "2026-01-03 21:05:00", source: "live" },
    { singer: "Bob", artist: "Toto", title: "Africa", sung_at: "2026-01-02 20:00:00", source: "import" },
    { singer: HOSTILE, artist: "toto", title: "AFRICA", sung_at: "2026-01-02 20:30:00", source: "live" },
  ],
};

async function mount(o: Partial<HistoryEnv> = {}) {
  const asked: (string | null)[] = [];
  const h = createHistoryPage({
    detail: async (date) => (asked.push(date), date ? { ...ALL_TIME, date, performances: 0, log: [] } : ALL_TIME),
    gigs: async () => [],
    exportReport: async () => "",
    saveDialog: async () => null,
    signedIn: () => true,
    favorites: async () => ({
      singer_count: 1,
      songs: [{ song_id: "1", title: HOSTILE, artist: "Toto", count: 1, singers: ["Ann", "Bob"] }],
    }),
    log: () => undefined,
    ...o,
  });
  await act(async () => {
    render(<HistorySection h={h} />, root);
    await h.open();
  });
  return { h, asked };
}

const click = async (el: Element) => act(async () => void (el as HTMLElement).click());
const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;

describe("the history section", () => {
  it("shows the nights as bars and choices, and a bar click chooses that night", async () => {
    const { asked } = await mount();
    expect(root.querySelector("h3")?.textContent).toBe("Export a night or gig");
    expect(root.textContent).toContain("Gig scoping starts with shows hosted from now on");
    const bars = [...root.querySelectorAll(".night-bar")];
    expect(bars.map((b) => [...b.children].map((c) => c.textContent))).toEqual([
      ["Jan 2", "", "2"],
      ["Jan 3", "", "1"],
    ]);
    expect(bars.map((b) => (b.querySelector(".hour-bar > span") as HTMLElement).style.width)).toEqual(["100%", "50%"]);
    expect(root.querySelector('[aria-label="History"] > p')?.textContent).toBe(
      "3 performances · 2 singers · 2 distinct songs · 2 nights",
    );
    expect(root.querySelector('[aria-label="All-time songs"]')?.textContent).toContain("Africa Unknown artist");
    expect(root.querySelector('[aria-label="Latest performances"] th')?.textContent).toBe("When");
    await click(bars[0]!);
    expect(asked).toEqual([null, "2026-01-02"]);
    expect(root.querySelector('[aria-label="History"] h3')?.textContent).toBe("Fri, Jan 2, 2026");
    expect(root.querySelector(".night-bar.active")?.getAttribute("title")).toBe(
      "2026-01-02: 2 performances, 2 singers — click to view",
    );
    expect(root.querySelector('[aria-label="Songs that night"]')).toBeNull();
    await click(root.querySelector(".night-bar.active")!);
    expect(asked).toEqual([null, "2026-01-02", null]);
  });

  it("shows the night's three top lists under their headings, twelve rows at most", async () => {
    const artists = Array.from({ length: 13 }, (_, i) => ({ name: `Artist ${i + 1}`, n: 13 - i }));
    await mount({ detail: async () => ({ ...ALL_TIME, top_artists: artists }) });
    const table = (label: string) => {
      const region = root.querySelector(`[aria-label="${label}"]`)!;
      const cells = (sel: string) =>
        [...region.querySelectorAll(sel)].map((r) => [...r.children].map((c) => c.textContent));
      return [region.querySelector("h4")?.textContent, ...cells("thead tr"), ...cells("tbody tr")];
    };
    expect(table("All-time songs")).toEqual(["All-time songs", ["Song", "Sung"], ["Africa Unknown artist", "2"]]);
    expect(table("All-time singers")).toEqual(["All-time singers", ["Singer", "Songs"], [HOSTILE, "2"]]);
    const shown = table("All-time artists");
    expect(shown.slice(0, 3)).toEqual(["All-time artists", ["Artist", "Sung"], ["Artist 1", "13"]]);
    expect([shown.length - 2, shown.at(-1)]).toEqual([12, ["Artist 12", "2"]]);
  });

  it("keeps the night choices but no bars for a single night", async () => {
    await mount({ detail: async () => ({ ...ALL_TIME, all_nights: [ALL_TIME.all_nights[0]] }) });
    expect(root.querySelector(".night-bars")).toBeNull();
    const options = [...root.querySelectorAll('select[aria-label="History night"] option')].map((o) => o.textContent);
    expect(options).toEqual(["All time (combined)", "Sat, Jan 3, 2026 — 1 songs"]);
  });

  it("lists the most sung from the log and the favourites, names as text", async () => {
    const { h } = await mount();
    await click(button("🎤 Most sung"));
    const rows = [...root.querySelectorAll('[aria-label="Most sung"] tbody tr')].map((r) =>
      [...r.children].slice(0, 3).map((c) => c.textContent),
    );
    expect(rows).toEqual([
      [HOSTILE, "Africa Toto", "2×"],
      ["Bob", "Africa Toto", "1×"],
    ]);
    await act(async () => void (h.filter.value = "zzz"));
    expect(root.textContent).toContain('No songs matching "zzz"');
    await act(async () => void (h.filter.value = ""));
    await click(button("⭐ Saved favorites"));
    expect(button("⭐ Saved favorites").getAttribute("aria-pressed")).toBe("true");
    expect(root.querySelector('[aria-label="Saved favorites"] tbody td')?.textContent).toBe(`⭐ ${HOSTILE} Toto`);
    expect(root.querySelector('[aria-label="Saved favorites"] tbody')?.textContent).toContain("Ann, Bob");
    expect(root.querySelector("img")).toBeNull();
  });

  it("offers Retry with the failure and words an empty answer", async () => {
    let fail = true;
    await mount({
      favorites: async () =>
        fail ? Promise.reject(new Error("Could not load saved favorites (500)")) : { singer_count: 0, songs: [] },
    });
    await click(button("⭐ Saved favorites"));
    await expect
      .poll(() => root.textContent)
      .toContain("Could not load saved favorites (500). Saved favorites need an internet connection.");
    fail = false;
    await click(button("Retry"));
    await expect
      .poll(() => root.textContent)
      .toContain("No saved favorites yet. Singers with an account can ⭐ songs from the singer app.");
  });
});
