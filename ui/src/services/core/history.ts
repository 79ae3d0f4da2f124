// The performance history's commands: tonight's analytics, the nights and gigs on record,
// show reports, and the history files imported from other hosts and exported to them.
import { invoke } from "../../bridge";

export interface ShowSummary {
  total_singers: number;
  active_singers: number;
  paused_singers: number;
  songs_completed: number;
  queued_requests: number;
  total_requests: number;
  completion_rate: number;
  average_wait_secs: number | null;
  peak_hour: string | null;
  solo_songs_completed: number;
  group_songs_completed: number;
  total_applause: number;
}

export interface ShowPerformance {
  performed_at: string;
  singer_names: string[];
  song_title: string;
  song_artist: string;
  is_group: boolean;
  applause: number;
}

export interface ShowAnalytics {
  generated_at: string;
  summary: ShowSummary;
  top_singers: { name: string; songs_completed: number; group_songs_completed: number; applause: number }[];
  top_songs: { song_title: string; song_artist: string; times_sung: number; applause: number }[];
  hourly: { hour_label: string; performances: number }[];
  performances: ShowPerformance[];
}

export type ReportKind = "csv" | "html";

export interface ShowReport {
  destPath: string;
  date: string | null;
  gigId: string | null;
  gigLabel: string | null;
}

export const historyCommands = {
  showAnalytics: () => invoke<ShowAnalytics>("get_show_analytics"),
  detail: (date: string | null) => invoke<unknown>("get_history_detail", { date }),
  gigs: () => invoke<unknown>("list_history_gigs_cmd"),
  exportReport: (kind: ReportKind, r: ShowReport) =>
    invoke(kind === "csv" ? "export_show_report_csv" : "export_show_report_html", {
      destPath: r.destPath,
      date: r.date,
      gigId: r.gigId,
      gigLabel: r.gigLabel,
    }),
  importFile: (filePath: string) => invoke<{ detail: string }>("import_history_file", { filePath }),
  importFolder: (dirPath: string) => invoke<{ detail: string }>("import_history_folder", { dirPath }),
  exportHistory: (kind: "csv" | "openkj", destPath: string) =>
    invoke(kind === "csv" ? "export_history_csv" : "export_history_openkj", { destPath }),
};
