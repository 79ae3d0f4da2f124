// The history section's loads, night choice, venue report export and saved favourites from the
// cloud (a real cloud client over a fake fetch).
import { describe, expect, it } from "vitest";
import { CloudClient } from "../../src/cloud/client";
import type { FileDialogOptions } from "../../src/bridge";
import { type HistoryEnv, createHistoryPage } from "../../src/analytics/historyPage";
import { fakeFetch } from "../cloud/fakeFetch";

const deferred = <T>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};

function rig(o: Partial<HistoryEnv> & { token?: string; dialog?: string | null } = {}) {
  const cloud = fakeFetch();
  const client = new CloudClient({ base: () => cloud.base, token: () => o.token ?? "tok-1", fetch: cloud.fetch });
  const logged: string[] = [];
  const dialogs: FileDialogOptions[] = [];
  const exports: { kind: string; args: unknown }[] = [];
  const page = createHistoryPage({
    detail: async (date) => ({
      date,
      performances: date ? 2 : 9,
      all_nights: [{ date: "2026-01-02", performances: 2, singers: 1 }],
    }),
    gigs: async () => [
      { gig_id: "g1", gig_label: "Friday" },
      { gig_id: "g1", gig_label: "Friday at Joe's" },
    ],
    exportReport: async (kind, args) => (exports.push({ kind, args }), `Report saved to ${args.destPath}`),
    saveDialog: async (d) => (dialogs.push(d), o.dialog === undefined ? "/tmp/r.csv" : o.dialog),
    signedIn: () => client.signedIn(),
    favorites: () => client.allSingerFavorites(),
    log: (m) => void logged.push(m),
    ...o,
  });
  return { page, cloud, logged, dialogs, exports };
}

describe("loading the history", () => {
  it("opens on all time with the gigs, and says a failed load on the page", async () => {
    const r = rig();
    await r.page.open();
    expect(r.page.detail.value).toMatchObject({ date: null, performances: 9 });
    expect(r.page.gigs.value).toHaveLength(2);
    const broken = rig({
      detail: async () => Promise.reject("database is locked"),
      gigs: async () => Promise.reject("no such table"),
    });
    await broken.page.open();
    expect(broken.logged).toEqual(["Failed to load history analytics:", "Failed to list history gigs:"]);
    expect(broken.page.detail.value).toBeNull();
    expect(broken.page.loading.value).toBe(false);
    expect(broken.page.loadProblem.value).toBe("Couldn't read the history: database is locked");
    expect(broken.page.exportStatus.value).toBe("Couldn't list the gigs on record: no such table");
  });

  it("shows the latest night chosen even when an earlier answer comes last", async () => {
    const slow = deferred<unknown>();
    const asked: (string | null)[] = [];
    const r = rig({
      detail: (date) => (
        asked.push(date),
        date === "2026-01-01" ? slow.promise : Promise.resolve({ date, performances: 2 })
      ),
    });
    const first = r.page.selectNight("2026-01-01");
    expect(r.page.loading.value).toBe(true);
    await r.page.selectNight("");
    slow.resolve({ date: "2026-01-01", performances: 5 });
    await first;
    expect(asked).toEqual(["2026-01-01", null]);
    expect(r.page.night.value).toBe("");
    expect(r.page.detail.value).toMatchObject({ date: null, performances: 2 });
    expect(r.page.loading.value).toBe(false);
  });
});

describe("the venue report export", () => {
  it("suggests the scoped file name and passes the scope to the command", async () => {
    const r = rig();
    await r.page.open();
    r.page.reportGig.value = "1";
    r.page.reportNight.value = "2026-01-02";
    await r.page.exportReport("csv");
    expect(r.dialogs[0]).toMatchObject({
      defaultPath: "orvella-report-friday-at-joe-s-2026-01-02.csv",
      filters: [{ name: "CSV report", extensions: ["csv"] }],
    });
    expect(r.exports).toEqual([
      { kind: "csv", args: { destPath: "/tmp/r.csv", date: "2026-01-02", gigId: "g1", gigLabel: "Friday at Joe's" } },
    ]);
    expect(r.page.exportStatus.value).toBe("Report saved to /tmp/r.csv");
    r.page.reportGig.value = "";
    r.page.reportNight.value = "";
    await r.page.exportReport("html");
    expect(r.dialogs[1]).toMatchObject({
      defaultPath: "orvella-report-all-gigs-all-nights.html",
      filters: [{ name: "Printable report", extensions: ["html"] }],
    });
    expect(r.exports[1]!.args).toEqual({ destPath: "/tmp/r.csv", date: null, gigId: null, gigLabel: null });
    expect(r.page.exportStatus.value).toBe(
      "Report saved to /tmp/r.csv — open it in a browser and print to PDF for a venue hand-off.",
    );
  });

  it("does nothing on a cancelled dialog, shows Exporting… while it runs and words a failure", async () => {
    const cancelled = rig({ dialog: null });
    await cancelled.page.exportReport("csv");
    expect(cancelled.exports).toEqual([]);
    expect(cancelled.page.exportStatus.value).toBe("");
    const pending = deferred<unknown>();
    const r = rig({ exportReport: () => pending.promise });
    const run = r.page.exportReport("html");
    await expect.poll(() => r.page.exportStatus.value).toBe("Exporting…");
    pending.reject("Failed to write report: No such file or directory");
    await run;
    expect(r.page.exportStatus.value).toBe("Export failed: Failed to write report: No such file or directory");
  });
});

describe("the saved favourites", () => {
  it("load once on the first opening of the view, with the account token as bearer", async () => {
    const r = rig();
    r.cloud.route("/api/host/singer-favorites", {
      body: {
        singer_count: 2,
        songs: [{ song_id: "s1", title: "Africa", artist: "Toto", count: 2, singers: ["Ann", "Bob"] }],
      },
    });
    await r.page.setView("history");
    expect(r.cloud.seen).toHaveLength(0);
    await r.page.setView("saved");
    await r.page.setView("mostsung");
    await r.page.setView("saved");
    expect(r.cloud.seen).toHaveLength(1);
    expect(r.cloud.seen[0]!.headers.Authorization).toBe("Bearer tok-1");
    expect(r.page.favorites.value).toEqual({
      singer_count: 2,
      songs: [{ song_id: "s1", title: "Africa", artist: "Toto", count: 2, singers: ["Ann", "Bob"] }],
    });
    expect(r.page.favoritesMessage.value).toBe("");
  });

  it("ask to sign in without a token, and word a refusal so Retry can load again", async () => {
    const out = rig({ token: "" });
    await out.page.setView("saved");
    expect(out.page.favoritesMessage.value).toBe("Sign in to your Orvella account to see singers' saved favorites.");
    expect(out.cloud.seen).toHaveLength(0);

    const r = rig();
    r.cloud.route("/api/host/singer-favorites", { status: 503, body: "down" });
    await r.page.setView("saved");
    expect(r.page.favoritesMessage.value).toBe(
      "Could not load saved favorites (503). Saved favorites need an internet connection.",
    );
    expect(r.page.favoritesLoading.value).toBe(false);
    r.cloud.route("/api/host/singer-favorites", { body: { singer_count: "x" } });
    await r.page.retryFavorites();
    expect(r.page.favorites.value).toEqual({ singer_count: 0, songs: [] });
    expect(r.page.favoritesMessage.value).toBe("");
  });
});
