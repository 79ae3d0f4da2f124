// The Gigs tab's state and actions: venues, the new-gig and new-venue forms, the instant gig and
// the two-step deletes. Gigs and venues live in the host's cloud account; the gig list itself
// belongs to the main window, which passes it in and reloads it when told.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type CloudClient, type CloudVenue, CloudStatusError } from "../cloud/client";
import { type Gig, DAY_LONG, dateText, instantTimes, isDateText, scheduleText, venueKey } from "./schedule";

export type ScheduleType = "one_time" | "weekly" | "monthly";

export interface GigForm {
  open: boolean;
  venueId: string;
  schedule: ScheduleType;
  date: string;
  weekdays: number[];
  rules: string[];
  ordinal: string;
  weekday: string;
  start: string;
  end: string;
  switchShow: boolean;
}

export interface Notice {
  kind: "ok" | "error";
  text: string;
}

export interface GigsDeps {
  client: CloudClient;
  gigs: () => Gig[];
  selectedGigId: () => string;
  mode: () => "cloud" | "lan";
  onUseGig: (id: string) => Promise<void> | void;
  onGigsChanged: () => Promise<void>;
  now: () => Date;
  // The device's position for an instant gig's map pin, or null.
  position?: () => Promise<{ lat: number; lng: number } | null>;
}

export const GEO_GIVE_UP_MS = 7000;

export function browserPosition(): Promise<{ lat: number; lng: number } | null> {
  const geo = globalThis.navigator?.geolocation;
  if (!geo) return Promise.resolve(null);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), GEO_GIVE_UP_MS);
    geo.getCurrentPosition(
      (p) => {
        clearTimeout(timer);
        resolve({ lat: p.coords.latitude, lng: p.coords.longitude });
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
      { timeout: 6000, maximumAge: 600000 },
    );
  });
}

const reason = (e: unknown) => (e instanceof CloudStatusError ? e.message : errorText(e));

export function gigFormDefaults(now: Date): GigForm {
  return {
    open: false,
    venueId: "",
    schedule: "one_time",
    date: dateText(now),
    weekdays: [],
    rules: [],
    ordinal: "1st",
    weekday: "Friday",
    start: "20:00",
    end: "02:00",
    switchShow: true,
  };
}

// The first complaint about the form, or null when it can be sent.
export function validateGigForm(f: GigForm): string | null {
  if (!f.venueId) return "Pick a venue for this gig.";
  if (f.schedule === "one_time" && !isDateText(f.date)) return "Pick the date for this one-night gig.";
  if (f.schedule === "weekly" && f.weekdays.length === 0) return "Pick at least one day of the week.";
  if (f.schedule === "monthly" && f.rules.length === 0) return "Add at least one monthly day (for example 1st Friday).";
  return null;
}

export function gigBody(f: GigForm): Record<string, unknown> {
  return {
    venue_id: f.venueId,
    schedule_type: f.schedule,
    one_time_date: f.schedule === "one_time" ? f.date : null,
    days_of_week: f.schedule === "weekly" ? [...f.weekdays].sort((a, b) => a - b) : null,
    monthly_days: f.schedule === "monthly" ? f.rules : null,
    start_time: f.start || null,
    end_time: f.end || null,
  };
}

// "the venue and its gig" texts of a venue delete confirmation.
export function venueDeleteQuestion(name: string, gigs: number): string {
  const tail = gigs === 0 ? "" : gigs === 1 ? " and its gig" : ` and its ${gigs} gigs`;
  return `Delete ${name}${tail} for good?`;
}

export function createGigsPage(d: GigsDeps) {
  const venues = signal<CloudVenue[]>([]);
  const busy = signal(false);
  const refreshing = signal(false);
  const notice = signal<Notice | null>(null);
  const confirmGig = signal<string | null>(null);
  const confirmVenue = signal<string | null>(null);
  const form = signal<GigForm>(gigFormDefaults(d.now()));
  const venueForm = signal({ open: false, name: "", address: "" });
  const instant = signal({ name: "", address: "" });
  const position = d.position ?? browserPosition;

  const signedIn = () => d.client.signedIn();
  const setForm = (patch: Partial<GigForm>) => (form.value = { ...form.value, ...patch });
  const ok = (text: string) => (notice.value = { kind: "ok", text });
  const fail = (text: string) => (notice.value = { kind: "error", text });
  // The gig this show runs on; none in lan mode.
  const inUse = () => (d.mode() === "lan" ? "" : d.selectedGigId());

  // One cloud write at a time; a second is refused while one runs.
  async function write(run: () => Promise<void>): Promise<void> {
    if (busy.value || !signedIn()) return;
    busy.value = true;
    try {
      await run();
    } finally {
      busy.value = false;
    }
  }

  async function loadVenues(): Promise<void> {
    if (!signedIn()) return;
    try {
      venues.value = await d.client.venues();
      if (!form.value.venueId && venues.value.length > 0) setForm({ venueId: venues.value[0].id });
    } catch (e) {
      console.error("Could not load venues:", e);
      fail(`Couldn't load your venues: ${reason(e)}`);
    }
  }

  async function refresh(): Promise<void> {
    if (refreshing.value) return;
    refreshing.value = true;
    try {
      await Promise.all([
        d.onGigsChanged().catch((e) => {
          console.error("Could not reload gigs:", e);
          fail(`Couldn't reload your gigs: ${reason(e)}`);
        }),
        loadVenues(),
      ]);
    } finally {
      refreshing.value = false;
    }
  }

  async function venueForInstant(name: string, address: string): Promise<string> {
    if (venues.value.length === 0) await loadVenues();
    const same = venues.value.find((v) => venueKey(v.name ?? "") === venueKey(name));
    if (same) return same.id;
    const where = address ? null : await position();
    if (address || where) {
      try {
        const v = await d.client.createVenue({ name, address, ...(where ? { lat: where.lat, lng: where.lng } : {}) });
        venues.value = [...venues.value, v];
        return v.id;
      } catch (e) {
        console.warn("Instant gig: venue create failed, creating an unmapped venue instead:", e);
      }
    }
    const probe = await d.client.createGig({ venue_name: name, address, lat: 0, lng: 0 });
    d.client.deleteGig(probe.id).catch(() => undefined);
    if (!probe.venue_id) throw "the server did not return a venue";
    await loadVenues();
    return probe.venue_id;
  }

  async function startInstantGig(): Promise<void> {
    const name = instant.value.name.trim() || "Instant Gig";
    const address = instant.value.address.trim();
    notice.value = null;
    await write(async () => {
      try {
        const venueId = await venueForInstant(name, address);
        const t = instantTimes(d.now());
        const gig = await d.client.createGig({
          venue_id: venueId,
          schedule_type: "one_time",
          one_time_date: t.date,
          days_of_week: null,
          monthly_days: null,
          start_time: t.start,
          end_time: t.end,
        });
        await d.onGigsChanged();
        await d.onUseGig(gig.id);
        instant.value = { name: "", address: "" };
        ok(
          `Started ${name}. The show is connecting now; singers join with the code on your lyrics and rotation screens.`,
        );
      } catch (e) {
        fail(`Could not start the instant gig: ${reason(e)}`);
      }
    });
  }

  async function createGig(): Promise<void> {
    const f = form.value;
    const problem = validateGigForm(f);
    if (problem) {
      fail(problem);
      return;
    }
    await write(async () => {
      let gig: Gig;
      try {
        gig = (await d.client.createGig(gigBody(f))) as Gig;
      } catch (e) {
        if (e instanceof CloudStatusError) fail(`Could not create the gig: ${e.message}`);
        else fail(`Could not reach Orvella cloud to create the gig: ${errorText(e)}`);
        return;
      }
      await d.onGigsChanged();
      const venue = venues.value.find((v) => v.id === f.venueId)?.name || "the venue";
      const schedule = scheduleText({ ...(gigBody(f) as Gig), ...gig });
      ok(`Created a gig at ${venue} (${schedule}).`);
      if (f.switchShow) await d.onUseGig(gig.id);
      setForm({ open: false, weekdays: [], rules: [], date: dateText(d.now()) });
    });
  }

  async function addVenue(): Promise<void> {
    const name = venueForm.value.name.trim();
    const address = venueForm.value.address.trim();
    if (!name || !address) {
      fail("A new venue needs a name and an address (the address puts it on the singer map).");
      return;
    }
    await write(async () => {
      try {
        const v = await d.client.createVenue({ name, address });
        venues.value = [...venues.value, v];
        setForm({ venueId: v.id });
        venueForm.value = { open: false, name: "", address: "" };
        ok(`Added venue ${v.name || name}.`);
      } catch (e) {
        if (e instanceof CloudStatusError) fail(`Could not add the venue: ${e.message}`);
        else fail(`Could not reach Orvella cloud to add the venue: ${errorText(e)}`);
      }
    });
  }

  async function deleteVenue(id: string): Promise<void> {
    const v = venues.value.find((x) => x.id === id);
    if (!v) return;
    await write(async () => {
      try {
        await d.client.deleteVenue(id);
      } catch (e) {
        if (e instanceof CloudStatusError) fail(`Could not delete ${v.name}: ${e.message}`);
        else fail(`Could not reach Orvella cloud to delete the venue: ${errorText(e)}`);
        return;
      }
      venues.value = venues.value.filter((x) => x.id !== id);
      if (form.value.venueId === id) setForm({ venueId: venues.value[0]?.id ?? "" });
      confirmVenue.value = null;
      ok(`Deleted venue ${v.name} and its gigs.`);
      await d.onGigsChanged();
    });
  }

  async function deleteGig(id: string): Promise<void> {
    const g = d.gigs().find((x) => x.id === id);
    await write(async () => {
      try {
        await d.client.deleteGig(id);
      } catch (e) {
        if (e instanceof CloudStatusError) fail(`Could not delete ${g?.venue_name || "that gig"}: ${e.message}`);
        else fail(`Could not reach Orvella cloud to delete the gig: ${errorText(e)}`);
        return;
      }
      confirmGig.value = null;
      ok(`Deleted ${g?.venue_name || "the gig"} (${g ? scheduleText(g) : "One night"}).`);
      await d.onGigsChanged();
    });
  }

  return {
    venues,
    busy,
    refreshing,
    notice,
    confirmGig,
    confirmVenue,
    form,
    venueForm,
    instant,
    signedIn,
    inUse,
    setForm,
    refresh,
    loadVenues,
    startInstantGig,
    createGig,
    addVenue,
    deleteVenue,
    deleteGig,
    useGig: async (id: string) => {
      await d.onUseGig(id);
    },
    toggleForm() {
      notice.value = null;
      setForm({ open: !form.value.open });
    },
    openNewVenue() {
      notice.value = null;
      setForm({ open: true });
      venueForm.value = { ...venueForm.value, open: true };
    },
    toggleWeekday(day: number) {
      const w = form.value.weekdays;
      setForm({ weekdays: w.includes(day) ? w.filter((x) => x !== day) : [...w, day] });
    },
    addRule() {
      const rule = `${form.value.ordinal} ${DAY_LONG.find((x) => x === form.value.weekday) ?? form.value.weekday}`;
      if (!form.value.rules.includes(rule)) setForm({ rules: [...form.value.rules, rule] });
    },
    removeRule(rule: string) {
      setForm({ rules: form.value.rules.filter((r) => r !== rule) });
    },
    askDeleteGig(id: string) {
      confirmVenue.value = null;
      confirmGig.value = id;
    },
    askDeleteVenue(id: string) {
      confirmGig.value = null;
      confirmVenue.value = id;
    },
    keep() {
      confirmGig.value = null;
      confirmVenue.value = null;
    },
    gigCount: (venueId: string) => d.gigs().filter((g) => g.venue_id === venueId).length,
    venueInUse: (venueId: string) => {
      const id = inUse();
      return id !== "" && d.gigs().some((g) => g.id === id && g.venue_id === venueId);
    },
  };
}

export type GigsPage = ReturnType<typeof createGigsPage>;
