// The main window: header, status line and the current tab's panel.
import { useComputed } from "@preact/signals";
import { useEffect, useMemo } from "preact/hooks";
import { Console, type ConsoleOptions } from "./console";
import { ConsoleContext } from "../../services/console/context";
import { Header } from "./Header";
import { RotationTab } from "./RotationTab";
import { StatusLine } from "./StatusLine";
import { TABS } from "../../services/console/store";
import { InboxTab } from "../../show/inbox/InboxTab";
import { SetupWizard, TourCard } from "../../onboarding/OnboardingViews";
import { ThemeDecorations } from "../../theme/decorations/Decorations";
import { themeStore } from "../../theme/theme";
import { DjInboxDialog } from "../../show/messages/DjInboxDialog";
import { LazyPage } from "./pages";

export function MainWindow(props: { options?: ConsoleOptions; console?: Console }) {
  const c = useMemo(() => props.console ?? new Console(props.options), []);
  useEffect(() => {
    c.start().catch((e) => console.error("Console start-up failed:", e));
    return () => c.dispose();
  }, [c]);
  // Bound to the attribute itself: a new line view redraws the line, not the whole window.
  const ready = useComputed(() => (c.store.lineView.value ? "true" : "false"));
  const tab = c.store.currentTab.value;
  const gig = c.store.gigs.value.find((g) => g.id === c.store.selectedGigId.value);
  const venue = gig && typeof gig.venue_name === "string" && gig.venue_name ? gig.venue_name : null;
  return (
    <ConsoleContext.Provider value={c}>
      <div class="console" data-ready={ready}>
        <ThemeDecorations theme={themeStore.value} showName={venue} />
        <Header />
        <StatusLine />
        <div class="tab-panels">
          {TABS.map((t) => (
            <section
              key={t.id}
              id={`panel-${t.id}`}
              role="tabpanel"
              aria-labelledby={`tab-${t.id}`}
              hidden={t.id !== tab}
              class={`tab-panel tab-panel-${t.id}`}
            >
              {t.id !== tab ? null : t.id === "rotation" ? (
                <RotationTab />
              ) : t.id === "inbox" ? (
                <InboxTab />
              ) : (
                <LazyPage tab={t.id} />
              )}
            </section>
          ))}
        </div>
        <DjInboxDialog inbox={c.link.inbox} />
        <SetupWizard o={c.onboarding} />
        <TourCard o={c.onboarding} />
      </div>
    </ConsoleContext.Provider>
  );
}
