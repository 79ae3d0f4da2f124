// How a gig's schedule and times read, whether it is on tonight, and the order of the gig list.
import type { CloudGig } from "../cloud/client";

export interface Gig extends CloudGig {
  address?: string | null;
  schedule_type?: string | null;
  days_of_week?: number[] | null;
  monthly_days?: string[] | null;
  start_time?: string | null;
  end_time?: string | null;
  is_live?: boolean;
}

export const DAY_SHORT = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;
export const DAY_LONG = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"] as const;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export const ORDINALS = ["1st", "2nd", "3rd", "4th", "5th"] as const;

const pad = (n: number) => String(n).padStart(2, "0");

export const dateText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const timeText = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

export const isDateText = (s: unknown): s is string => {
  if (typeof s !== "string") return false;
  const m = DATE.exec(s);
  if (!m) return false;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 && d.getDate() === Number(m[3]);
};

// "Fri Jan 5, 2024"; any other text unchanged.
export function dateLabel(s: string): string {
  if (!isDateText(s)) return s;
  const [y, m, d] = s.split("-").map(Number);
  const date = new Date(y, m - 1, d);
  return `${DAY_SHORT[date.getDay()]} ${MONTHS[m - 1]} ${d}, ${y}`;
}

export function scheduleText(g: Gig): string {
  if (g.schedule_type === "weekly") {
    const days = [...(g.days_of_week ?? [])].sort((a, b) => a - b);
    return days.length === 0 ? "Weekly" : `Every ${days.map((n) => DAY_SHORT[n] ?? "?").join(", ")}`;
  }
  if (g.schedule_type === "monthly") {
    const rules = g.monthly_days ?? [];
    return rules.length === 0 ? "Monthly" : `Monthly: ${rules.join(", ")}`;
  }
  return g.one_time_date ? `One night: ${dateLabel(g.one_time_date)}` : "One night";
}

function clock12(t: string | null | undefined): string | null {
  const m = typeof t === "string" ? /^(\d{2}):(\d{2})/.exec(t) : null;
  if (!m) return null;
  const h = Number(m[1]);
  const h12 = h % 12 === 0 ? 12 : h % 12;
  return `${h12}:${m[2]} ${h >= 12 ? "PM" : "AM"}`;
}

export function gigTimeText(g: Gig): string {
  const start = clock12(g.start_time);
  const end = clock12(g.end_time);
  if (start && end) return `${start} – ${end}`;
  return start ?? "";
}

export function monthlyRuleToday(now: Date): string {
  const ordinal = ORDINALS[Math.min(4, Math.floor((now.getDate() - 1) / 7))];
  return `${ordinal} ${DAY_LONG[now.getDay()].toLowerCase()}`;
}

export function isTonight(g: Gig, now: Date): boolean {
  if (g.schedule_type === "weekly") return (g.days_of_week ?? []).includes(now.getDay());
  if (g.schedule_type === "monthly") {
    const today = monthlyRuleToday(now);
    return (g.monthly_days ?? []).some((r) => typeof r === "string" && r.trim().toLowerCase() === today);
  }
  return g.one_time_date === dateText(now);
}

// Tonight's gigs, then the other recurring ones, then the other one-night gigs; within a rank
// by date text (empty first), then by venue name.
export function orderGigs(gigs: Gig[], now: Date): Gig[] {
  const rank = (g: Gig) =>
    isTonight(g, now) ? 0 : g.schedule_type === "weekly" || g.schedule_type === "monthly" ? 1 : 2;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return [...gigs].sort(
    (a, b) =>
      rank(a) - rank(b) ||
      (text(a.one_time_date) < text(b.one_time_date) ? -1 : text(a.one_time_date) > text(b.one_time_date) ? 1 : 0) ||
      text(a.venue_name).localeCompare(text(b.venue_name)),
  );
}

export const venueKey = (name: string) => name.trim().replace(/\s+/g, " ").toLowerCase();

// An instant gig starts at now rounded down to the quarter hour and ends six hours later.
export function instantTimes(now: Date): { date: string; start: string; end: string } {
  const start = new Date(
    now.getFullYear(),
    now.getMonth(),
    now.getDate(),
    now.getHours(),
    Math.floor(now.getMinutes() / 15) * 15,
  );
  const endMinutes = (start.getHours() * 60 + start.getMinutes() + 360) % 1440;
  return {
    date: dateText(now),
    start: timeText(start),
    end: `${pad(Math.floor(endMinutes / 60))}:${pad(endMinutes % 60)}`,
  };
}
