// The analytics tab's history section: the detail of a night or of all time, the gigs for the
// venue report's scope, the report export, the three views and the saved favourites.
import { signal } from "@preact/signals";
import { type FileDialogOptions, errorText, transport } from "../bridge";
import { type ShowReport, historyCommands } from "../services/core";
import {
  type HistoryDetail,
  type HistoryGig,
  type ReportKind,
  type SavedFavorites,
  HTML_EXPORT_TAIL,
  REPORT_FILTERS,
  SIGN_IN_FOR_FAVORITES,
  favoritesFailure,
  readDetail,
  readFavorites,
  readGigs,
  reportFileName,
} from "./history";

export type HistoryView = "history" | "mostsung" | "saved";

export interface HistoryEnv {
  detail(date: string | null): Promise<unknown>;
  gigs(): Promise<unknown>;
  exportReport(kind: ReportKind, args: ShowReport): Promise<unknown>;
  saveDialog(o: FileDialogOptions): Promise<string | null>;
  // Whether the host is signed in to the cloud (the token itself stays with the client).
  signedIn(): boolean;
  favorites(): Promise<{ songs: unknown[]; singer_count: number }>;
  log(message: string, e: unknown): void;
}

export function defaultHistoryEnv(cloud: {
  signedIn(): boolean;
  allSingerFavorites(): Promise<{ songs: unknown[]; singer_count: number }>;
}): HistoryEnv {
  return {
    detail: historyCommands.detail,
    gigs: historyCommands.gigs,
    exportReport: historyCommands.exportReport,
    saveDialog: (o) => transport().saveDialog(o),
    signedIn: () => cloud.signedIn(),
    favorites: () => cloud.allSingerFavorites(),
    log: (message, e) => console.error(message, e),
  };
}

export function createHistoryPage(env: HistoryEnv) {
  const detail = signal<HistoryDetail | null>(null);
  const night = signal("");
  const loading = signal(false);
  const view = signal<HistoryView>("history");
  const filter = signal("");
  const favorites = signal<SavedFavorites | null>(null);
  const favoritesLoading = signal(false);
  const favoritesMessage = signal("");
  const gigs = signal<HistoryGig[]>([]);
  const reportNight = signal("");
  const reportGig = signal("");
  const exportStatus = signal("");
  // Why the night could not be read; cleared by the next read that works.
  const loadProblem = signal("");
  // Only the latest night choice's answer is shown, whatever order the answers come in.
  let asked = 0;

  async function loadDetail(date: string): Promise<void> {
    const mine = ++asked;
    loading.value = true;
    try {
      const d = readDetail(await env.detail(date || null));
      if (mine === asked) {
        detail.value = d;
        loadProblem.value = "";
      }
    } catch (e) {
      env.log("Failed to load history analytics:", e);
      if (mine === asked) loadProblem.value = `Couldn't read the history: ${errorText(e)}`;
    } finally {
      if (mine === asked) loading.value = false;
    }
  }

  async function loadGigs(): Promise<void> {
    try {
      gigs.value = readGigs(await env.gigs());
    } catch (e) {
      env.log("Failed to list history gigs:", e);
      exportStatus.value = `Couldn't list the gigs on record: ${errorText(e)}`;
    }
  }

  async function loadFavorites(): Promise<void> {
    if (!env.signedIn()) {
      favoritesMessage.value = SIGN_IN_FOR_FAVORITES;
      return;
    }
    favoritesLoading.value = true;
    favoritesMessage.value = "";
    try {
      favorites.value = readFavorites(await env.favorites());
    } catch (e) {
      favoritesMessage.value = favoritesFailure(errorText(e));
    } finally {
      favoritesLoading.value = false;
    }
  }

  return {
    detail,
    night,
    loading,
    view,
    filter,
    favorites,
    favoritesLoading,
    favoritesMessage,
    gigs,
    reportNight,
    reportGig,
    exportStatus,
    loadProblem,
    // The tab's opening loads: all time and the gigs, side by side.
    open: () => Promise.all([loadDetail(""), loadGigs()]).then(() => undefined),
    selectNight(date: string): Promise<void> {
      night.value = date;
      return loadDetail(date);
    },
    setView(v: HistoryView): Promise<void> {
      view.value = v;
      if (v === "saved" && favorites.value === null && !favoritesLoading.value) return loadFavorites();
      return Promise.resolve();
    },
    retryFavorites: loadFavorites,
    async exportReport(kind: ReportKind): Promise<void> {
      // The choice is the gig's place in the list: a gig recorded under two labels is listed twice.
      const gig = reportGig.value === "" ? undefined : gigs.value[Number(reportGig.value)];
      const gigLabel = gig ? gig.gig_label : null;
      const date = reportNight.value || null;
      try {
        const destPath = await env.saveDialog({
          title: kind === "csv" ? "Export CSV report" : "Export printable report",
          defaultPath: reportFileName(gigLabel, reportNight.value, kind),
          filters: [{ name: REPORT_FILTERS[kind], extensions: [kind] }],
        });
        if (!destPath) return;
        exportStatus.value = "Exporting…";
        const answer = String(
          await env.exportReport(kind, { destPath, date, gigId: gig ? gig.gig_id : null, gigLabel }),
        );
        exportStatus.value = kind === "html" ? `${answer}${HTML_EXPORT_TAIL}` : answer;
      } catch (e) {
        exportStatus.value = `Export failed: ${errorText(e)}`;
      }
    },
  };
}

export type HistoryPage = ReturnType<typeof createHistoryPage>;
