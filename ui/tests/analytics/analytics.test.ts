// The analytics tab's show section: loading, the copied lines and clipboard failures, and the
// printable report window.
import { describe, expect, it } from "vitest";
import { EMPTY_ANALYTICS, createAnalytics } from "../../src/analytics/analytics";
import { reportPage, reportText, showCsv } from "../../src/analytics/exports";

const tonight = {
  ...EMPTY_ANALYTICS,
  generated_at: "2026-12-15T22:00:00",
  summary: { ...EMPTY_ANALYTICS.summary, songs_completed: 1, peak_hour: "21:00" },
  hourly: [{ hour_label: "21:00", performances: 1 }],
  performances: [
    {
      performed_at: "2026-12-15T21:05:00",
      singer_names: ["Ann"],
      song_title: "Africa",
      song_artist: "Toto",
      is_group: false,
      applause: 2,
    },
  ],
};

function rig(
  o: { load?: () => Promise<never> | Promise<typeof tonight>; copyFails?: boolean; blocked?: boolean } = {},
) {
  const copies: string[] = [];
  const written: string[] = [];
  let printed = 0;
  const a = createAnalytics({
    load: o.load ?? (async () => tonight),
    copy: async (t) => {
      if (o.copyFails) throw new Error("Document is not focused.");
      copies.push(t);
    },
    openWindow: () =>
      o.blocked
        ? null
        : {
            document: { write: (h: string) => void written.push(h), close: () => undefined },
            print: () => void printed++,
          },
  });
  return { a, copies, written, printed: () => printed };
}

describe("the show section", () => {
  it("loads the figures and copies each export with its line", async () => {
    const r = rig();
    expect(r.a.analytics.value.summary.average_wait_secs).toBeNull();
    await r.a.refresh();
    expect(r.a.analytics.value.performances).toHaveLength(1);
    await r.a.copyCsv();
    expect(r.copies[0]).toBe(showCsv(tonight));
    expect(r.a.copied.value).toBe("Copied CSV report");
    await r.a.copyScopedCsv("", "");
    expect(r.copies[1].split("\n")[1]).toBe("report_scope,gig,No gig selected");
    expect(r.a.copied.value).toBe("Copied scoped CSV report");
    await r.a.copyJson();
    expect(JSON.parse(r.copies[2])).toEqual(tonight);
    expect(r.a.copied.value).toBe("Copied JSON report");
  });

  it("shows a failed load and a failed copy on the error line", async () => {
    const r = rig({ load: async () => Promise.reject("database is locked"), copyFails: true });
    await r.a.refresh();
    expect(r.a.error.value).toBe("database is locked");
    expect(r.a.loading.value).toBe(false);
    await r.a.copyJson();
    expect(r.a.error.value).toBe("Couldn't copy to clipboard: Document is not focused.");
  });

  it("writes the report page into a new window and prints it, or asks for pop-ups", async () => {
    const r = rig();
    await r.a.refresh();
    r.a.printReport("Friday Night", "g1");
    expect(r.written).toEqual([reportPage(reportText(tonight, "Friday Night", "g1"))]);
    expect(r.printed()).toBe(1);
    const blocked = rig({ blocked: true });
    blocked.a.printReport("", "");
    expect(blocked.a.error.value).toBe("Allow pop-ups to open the printable report.");
  });
});
