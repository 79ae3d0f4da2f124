import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudClient } from "../../src/cloud/client";
import { createGigsPage, gigFormDefaults, validateGigForm, venueDeleteQuestion } from "../../src/gigs/page";
import { type Gig, gigTimeText, instantTimes, isTonight, orderGigs, scheduleText } from "../../src/gigs/schedule";
import { fakeFetch } from "../cloud/fakeFetch";

beforeEach(() => {
  for (const m of ["info", "warn", "error"] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

// Friday 5 January 2024, 21:07 local time.
const friday = new Date(2024, 0, 5, 21, 7);

describe("gig texts", () => {
  it.each<[Partial<Gig>, string]>([
    [{ schedule_type: "weekly", days_of_week: [5, 0, 9] }, "Every Sun, Fri, ?"],
    [{ schedule_type: "weekly", days_of_week: [] }, "Weekly"],
    [{ schedule_type: "monthly", monthly_days: ["1st Friday", "3rd tuesday"] }, "Monthly: 1st Friday, 3rd tuesday"],
    [{ schedule_type: "monthly" }, "Monthly"],
    [{ schedule_type: "one_time", one_time_date: "2024-01-05" }, "One night: Fri Jan 5, 2024"],
    [{ schedule_type: "one_time", one_time_date: "2024-1-5" }, "One night: 2024-1-5"],
    [{ schedule_type: "one_time", one_time_date: "2024-02-30" }, "One night: 2024-02-30"],
    [{ schedule_type: "one_time" }, "One night"],
  ])("%j reads %s", (g, text) => {
    expect(scheduleText({ id: "g", ...g })).toBe(text);
  });

  it.each([
    ["20:00", "02:00", "8:00 PM – 2:00 AM"],
    ["12:30", null, "12:30 PM"],
    ["00:15:00", "11:59", "12:15 AM – 11:59 AM"],
    [null, "02:00", ""],
    ["8pm", null, ""],
  ])("times %s and %s read %s", (start, end, text) => {
    expect(gigTimeText({ id: "g", start_time: start, end_time: end })).toBe(text);
  });
});

describe("tonight and the list order", () => {
  it.each<[string, Partial<Gig>, Date, boolean]>([
    ["a weekly Friday gig on a Friday", { schedule_type: "weekly", days_of_week: [5] }, friday, true],
    ["a weekly Saturday gig on a Friday", { schedule_type: "weekly", days_of_week: [6] }, friday, false],
    ["a monthly 1st Friday on the 5th", { schedule_type: "monthly", monthly_days: [" 1ST friday "] }, friday, true],
    ["a monthly 2nd Friday on the 5th", { schedule_type: "monthly", monthly_days: ["2nd Friday"] }, friday, false],
    [
      "a 5th Tuesday on 30 January",
      { schedule_type: "monthly", monthly_days: ["5th Tuesday"] },
      new Date(2024, 0, 30, 20),
      true,
    ],
    [
      "a 4th Monday on 22 January",
      { schedule_type: "monthly", monthly_days: ["4th Monday"] },
      new Date(2024, 0, 22, 20),
      true,
    ],
    ["a one-night gig today", { schedule_type: "one_time", one_time_date: "2024-01-05" }, friday, true],
    ["a one-night gig tomorrow", { schedule_type: "one_time", one_time_date: "2024-01-06" }, friday, false],
  ])("%s: %s", (_, g, now, expected) => {
    expect(isTonight({ id: "g", ...g }, now)).toBe(expected);
  });

  it("puts tonight first, then recurring, then one nights by date and venue", () => {
    const gigs: Gig[] = [
      { id: "later", schedule_type: "one_time", one_time_date: "2024-02-01", venue_name: "A" },
      { id: "sooner", schedule_type: "one_time", one_time_date: "2024-01-20", venue_name: "Z" },
      { id: "weekly-b", schedule_type: "weekly", days_of_week: [2], venue_name: "B" },
      { id: "weekly-a", schedule_type: "weekly", days_of_week: [3], venue_name: "A" },
      { id: "tonight", schedule_type: "weekly", days_of_week: [5], venue_name: "Q" },
      { id: "undated", schedule_type: "one_time", venue_name: "M" },
    ];
    expect(orderGigs(gigs, friday).map((g) => g.id)).toEqual([
      "tonight",
      "weekly-a",
      "weekly-b",
      "undated",
      "sooner",
      "later",
    ]);
  });

  it.each([
    [new Date(2024, 0, 5, 21, 7), "21:00", "03:00"],
    [new Date(2024, 0, 5, 18, 59), "18:45", "00:45"],
    [new Date(2024, 0, 5, 0, 0), "00:00", "06:00"],
  ])("an instant gig at %s runs %s to %s", (now, start, end) => {
    expect(instantTimes(now)).toEqual({ date: "2024-01-05", start, end });
  });
});

describe("the new gig form", () => {
  const f = { ...gigFormDefaults(friday), venueId: "v1" };
  it.each([
    [{ venueId: "" }, "Pick a venue for this gig."],
    [{ date: "2024-01" }, "Pick the date for this one-night gig."],
    [{ schedule: "weekly" as const }, "Pick at least one day of the week."],
    [{ schedule: "monthly" as const }, "Add at least one monthly day (for example 1st Friday)."],
    [{ venueId: "", schedule: "weekly" as const }, "Pick a venue for this gig."],
    [{}, null],
  ])("%j: %s", (patch, text) => {
    expect(validateGigForm({ ...f, ...patch })).toBe(text);
  });

  it("asks about a venue with its gig count", () => {
    expect([0, 1, 3].map((n) => venueDeleteQuestion("Joe's", n))).toEqual([
      "Delete Joe's for good?",
      "Delete Joe's and its gig for good?",
      "Delete Joe's and its 3 gigs for good?",
    ]);
  });
});

function pageRig(o: { gigs?: Gig[]; selected?: string; mode?: "cloud" | "lan" } = {}) {
  const f = fakeFetch();
  const client = new CloudClient({ base: () => f.base, token: () => "tok", fetch: f.fetch });
  const onUseGig = vi.fn(async (_: string) => undefined);
  const onGigsChanged = vi.fn(async () => undefined);
  const position = vi.fn(async () => ({ lat: 1.5, lng: 2.5 }));
  const page = createGigsPage({
    client,
    gigs: () => o.gigs ?? [],
    selectedGigId: () => o.selected ?? "",
    mode: () => o.mode ?? "cloud",
    onUseGig,
    onGigsChanged,
    now: () => friday,
    position,
  });
  return { f, page, onUseGig, onGigsChanged, position };
}

describe("the gigs page", () => {
  it("an instant gig reuses a venue that matches apart from case and spacing, without asking for a position", async () => {
    const r = pageRig();
    r.f.route("/api/venues", { body: [{ id: "v9", name: "Joe's   BAR", address: "" }] });
    r.f.route("POST /api/gigs", { body: { id: "new-gig", venue_id: "v9" } });
    r.page.instant.value = { name: "  joe's bar ", address: "" };
    await r.page.startInstantGig();
    expect(r.position).not.toHaveBeenCalled();
    expect(r.f.last().body).toEqual({
      venue_id: "v9",
      schedule_type: "one_time",
      one_time_date: "2024-01-05",
      days_of_week: null,
      monthly_days: null,
      start_time: "21:00",
      end_time: "03:00",
    });
    expect(r.onUseGig).toHaveBeenCalledWith("new-gig");
    expect(r.page.notice.value).toEqual({
      kind: "ok",
      text: "Started joe's bar. The show is connecting now; singers join with the code on your lyrics and rotation screens.",
    });
  });

  it("an instant gig without a venue or address pins the position, else falls back to an unmapped venue", async () => {
    const r = pageRig();
    r.f.route("/api/venues", { status: 500, body: "" });
    r.f.route("POST /api/venues", { status: 500, body: "geocoder down" });
    const posted: unknown[] = [];
    r.f.route("POST /api/gigs", (req) => {
      posted.push(req.body);
      return new Response(
        JSON.stringify(posted.length === 1 ? { id: "probe", venue_id: "v-unmapped" } : { id: "real" }),
      );
    });
    r.f.route("DELETE /api/gigs/probe", { status: 204 });
    await r.page.startInstantGig();
    expect(r.f.seen.find((s) => s.method === "POST" && s.path === "/api/venues")!.body).toEqual({
      name: "Instant Gig",
      address: "",
      lat: 1.5,
      lng: 2.5,
    });
    expect(posted[0]).toEqual({ venue_name: "Instant Gig", address: "", lat: 0, lng: 0 });
    expect(r.f.seen.some((s) => s.method === "DELETE" && s.path === "/api/gigs/probe")).toBe(true);
    expect((posted[1] as { venue_id: string }).venue_id).toBe("v-unmapped");
    expect(r.onUseGig).toHaveBeenCalledWith("real");
  });

  it("an instant gig whose probe has no venue fails with the server's omission", async () => {
    const r = pageRig();
    r.f.route("/api/venues", { body: [] });
    r.page.instant.value = { name: "", address: "" };
    r.position.mockResolvedValueOnce(null as never);
    r.f.route("POST /api/gigs", { body: { id: "probe" } });
    r.f.route("DELETE /api/gigs/probe", { status: 204 });
    await r.page.startInstantGig();
    expect(r.page.notice.value).toEqual({
      kind: "error",
      text: "Could not start the instant gig: the server did not return a venue",
    });
    expect(r.page.busy.value).toBe(false);
  });

  it("creates a weekly gig, reports it, switches the show and closes the form", async () => {
    const r = pageRig();
    r.page.venues.value = [{ id: "v1", name: "Joe's Bar" }];
    r.page.setForm({ open: true, venueId: "v1", schedule: "weekly", weekdays: [5, 2] });
    r.f.route("POST /api/gigs", (req) => new Response(JSON.stringify({ id: "g7", ...(req.body as object) })));
    await r.page.createGig();
    expect(r.f.last().body).toMatchObject({
      days_of_week: [2, 5],
      one_time_date: null,
      monthly_days: null,
      start_time: "20:00",
      end_time: "02:00",
    });
    expect(r.page.notice.value!.text).toBe("Created a gig at Joe's Bar (Every Tue, Fri).");
    expect(r.onUseGig).toHaveBeenCalledWith("g7");
    expect(r.page.form.value).toMatchObject({ open: false, weekdays: [], rules: [] });
  });

  it.each([
    [{ status: 422, body: "Venue is archived" }, "Could not create the gig: Venue is archived"],
    [{ status: 500, body: "" }, "Could not create the gig: 500"],
  ])("a refused create (%j) shows %s", async (answer, text) => {
    const r = pageRig();
    r.page.setForm({ venueId: "v1" });
    r.f.route("POST /api/gigs", answer);
    await r.page.createGig();
    expect(r.page.notice.value).toEqual({ kind: "error", text });
    expect(r.onGigsChanged).not.toHaveBeenCalled();
  });

  it("monthly rules are added once each", () => {
    const r = pageRig();
    r.page.setForm({ ordinal: "2nd", weekday: "Tuesday" });
    r.page.addRule();
    r.page.addRule();
    r.page.setForm({ ordinal: "1st", weekday: "Friday" });
    r.page.addRule();
    r.page.removeRule("2nd Tuesday");
    expect(r.page.form.value.rules).toEqual(["1st Friday"]);
  });

  it("the gig in use and its venue cannot be deleted; in lan mode nothing is in use", () => {
    const gigs: Gig[] = [
      { id: "g1", venue_id: "v1" },
      { id: "g2", venue_id: "v2" },
    ];
    const cloud = pageRig({ gigs, selected: "g1" }).page;
    expect([cloud.inUse(), cloud.venueInUse("v1"), cloud.venueInUse("v2")]).toEqual(["g1", true, false]);
    const lan = pageRig({ gigs, selected: "g1", mode: "lan" }).page;
    expect([lan.inUse(), lan.venueInUse("v1")]).toEqual(["", false]);
  });

  it("deletes a venue, re-chooses the form's venue and reports a network failure", async () => {
    const r = pageRig();
    r.page.venues.value = [
      { id: "v1", name: "Joe's" },
      { id: "v2", name: "Kave" },
    ];
    r.page.setForm({ venueId: "v1" });
    r.f.route("DELETE /api/venues/v1", { status: 204 });
    await r.page.deleteVenue("v1");
    expect(r.page.form.value.venueId).toBe("v2");
    expect(r.page.notice.value!.text).toBe("Deleted venue Joe's and its gigs.");
    expect(r.onGigsChanged).toHaveBeenCalledTimes(1);
    const down = createGigsPage({
      client: new CloudClient({
        base: () => "https://x",
        token: () => "t",
        fetch: () => Promise.reject(new TypeError("Failed to fetch")),
      }),
      gigs: () => [],
      selectedGigId: () => "",
      mode: () => "cloud",
      onUseGig: () => undefined,
      onGigsChanged: async () => undefined,
      now: () => friday,
    });
    down.venues.value = [{ id: "v1", name: "Joe's" }];
    await down.deleteVenue("v1");
    expect(down.notice.value!.text).toBe("Could not reach Orvella cloud to delete the venue: Failed to fetch");
  });

  it("deletes a gig with its venue name and schedule in the notice", async () => {
    const r = pageRig({
      gigs: [{ id: "g1", venue_name: "Joe's", schedule_type: "one_time", one_time_date: "2024-01-05" }],
    });
    r.f.route("DELETE /api/gigs/g1", { status: 409, body: "Gig is live" });
    await r.page.deleteGig("g1");
    expect(r.page.notice.value!.text).toBe("Could not delete Joe's: Gig is live");
    r.f.route("DELETE /api/gigs/g1", { status: 204 });
    await r.page.deleteGig("g1");
    expect(r.page.notice.value!.text).toBe("Deleted Joe's (One night: Fri Jan 5, 2024).");
  });

  it("a new venue needs both name and address", async () => {
    const r = pageRig();
    r.page.venueForm.value = { open: true, name: "Joe's", address: " " };
    await r.page.addVenue();
    expect(r.page.notice.value!.text).toBe(
      "A new venue needs a name and an address (the address puts it on the singer map).",
    );
    expect(r.f.seen).toEqual([]);
  });
});
