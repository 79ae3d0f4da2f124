// The tabs used now and then (the DJ page, the library, stems, analytics, settings, gigs) are
// their own scripts, fetched the first time the tab opens, so the window starting a show loads
// and runs only what the Rotation and Inbox tabs need. Each loads once; a failed load is shown
// on the tab and tried again the next time it opens.
import type { ComponentType } from "preact";
import { signal } from "@preact/signals";
import { errorText } from "../../bridge";
import type { TabId } from "../../services/console/store";

type Page = ComponentType<Record<string, never>>;
type LazyTab = Exclude<TabId, "rotation" | "inbox">;

const loaders: Record<LazyTab, () => Promise<Page>> = {
  lullmix: () => import("../../dj/DjPage").then((m) => m.DjPageView as Page),
  library: () => import("../../library/LibraryTab").then((m) => m.LibraryTab),
  nimbral: () => import("../../stems/StemsTab").then((m) => m.StemsTab as Page),
  analytics: () => import("../../analytics/AnalyticsTab").then((m) => m.AnalyticsTab as Page),
  settings: () => import("../../settings/SettingsTab").then((m) => m.SettingsTab),
  gigs: () => import("../../gigs/GigsTab").then((m) => m.GigsTab),
};

const isLazy = (tab: TabId): tab is LazyTab => tab in loaders;

interface Loaded {
  page: Page | null;
  error: string | null;
}

const loaded = signal<Partial<Record<LazyTab, Loaded>>>({});
const pending = new Map<LazyTab, Promise<void>>();

// Fetches the tab's view when it is one of the separate scripts; resolves once it can be drawn
// (or its failure is shown).
export function loadPage(tab: TabId): Promise<void> {
  if (!isLazy(tab)) return Promise.resolve();
  if (loaded.value[tab]?.page) return Promise.resolve();
  let p = pending.get(tab);
  if (!p) {
    p = loaders[tab]()
      .then(
        (page) => ({ page, error: null }),
        (e: unknown) => ({ page: null, error: errorText(e) }),
      )
      .then((result) => {
        pending.delete(tab);
        loaded.value = { ...loaded.value, [tab]: result };
      });
    pending.set(tab, p);
  }
  return p;
}

export function LazyPage({ tab }: { tab: LazyTab }) {
  const state = loaded.value[tab];
  if (state?.page) {
    const Page = state.page;
    return <Page />;
  }
  if (state?.error && !pending.has(tab)) {
    return (
      <div class="empty-block" role="alert">
        <strong>This tab could not be loaded</strong>
        <span>{state.error}</span>
        <button type="button" onClick={() => void loadPage(tab)}>
          Try again
        </button>
      </div>
    );
  }
  void loadPage(tab);
  return (
    <div class="empty-block" aria-busy="true">
      <span>Loading…</span>
    </div>
  );
}
