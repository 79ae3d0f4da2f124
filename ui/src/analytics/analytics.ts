// The analytics tab's show section: tonight's figures from the core and the host's exports of
// them (clipboard copies and the printable report window).
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { historyCommands } from "../services/core";
import { type ShowAnalytics, reportPage, reportText, scopedCsv, showCsv, showJson } from "./exports";

export interface AnalyticsEnv {
  load: () => Promise<ShowAnalytics>;
  copy: (text: string) => Promise<void>;
  // A new window for the printable report, or null when pop-ups are blocked.
  openWindow: () => { document: { write(html: string): void; close(): void }; focus?(): void; print(): void } | null;
}

export const EMPTY_ANALYTICS: ShowAnalytics = {
  generated_at: "",
  summary: {
    total_singers: 0,
    active_singers: 0,
    paused_singers: 0,
    songs_completed: 0,
    queued_requests: 0,
    total_requests: 0,
    completion_rate: 0,
    average_wait_secs: null,
    peak_hour: null,
    solo_songs_completed: 0,
    group_songs_completed: 0,
    total_applause: 0,
  },
  top_singers: [],
  top_songs: [],
  hourly: [],
  performances: [],
};

export const defaultAnalyticsEnv = (): AnalyticsEnv => ({
  load: historyCommands.showAnalytics,
  copy: (text) => navigator.clipboard.writeText(text),
  openWindow: () => window.open("", "_blank"),
});

export function createAnalytics(env: AnalyticsEnv) {
  const analytics = signal<ShowAnalytics>(EMPTY_ANALYTICS);
  const loading = signal(false);
  const error = signal("");
  const copied = signal("");

  async function refresh(): Promise<void> {
    loading.value = true;
    try {
      const a = await env.load();
      analytics.value = { ...EMPTY_ANALYTICS, ...a, summary: { ...EMPTY_ANALYTICS.summary, ...(a?.summary ?? {}) } };
      error.value = "";
    } catch (e) {
      error.value = errorText(e);
    } finally {
      loading.value = false;
    }
  }

  async function copy(text: string, done: string): Promise<void> {
    try {
      await env.copy(text);
      copied.value = done;
      error.value = "";
    } catch (e) {
      error.value = `Couldn't copy to clipboard: ${errorText(e)}`;
    }
  }

  return {
    analytics,
    loading,
    error,
    copied,
    refresh,
    copyCsv: () => copy(showCsv(analytics.value), "Copied CSV report"),
    copyScopedCsv: (gigName: string, gigId: string) =>
      copy(scopedCsv(analytics.value, gigName, gigId), "Copied scoped CSV report"),
    copyJson: () => copy(showJson(analytics.value), "Copied JSON report"),
    printReport(gigName: string, gigId: string): void {
      const text = reportText(analytics.value, gigName, gigId);
      const w = env.openWindow();
      if (!w) {
        error.value = "Allow pop-ups to open the printable report.";
        return;
      }
      w.document.write(reportPage(text));
      w.document.close();
      w.focus?.();
      w.print();
    },
  };
}

export type Analytics = ReturnType<typeof createAnalytics>;
