// The library page: its cards in order, each reading the stores of its own concern; the page
// is made once per mount and opened and closed with it.
import { useEffect, useMemo } from "preact/hooks";
import { listenUntilUndone, transport } from "../bridge";
import { libraryCore } from "../services/core";
import { BrandCard } from "./BrandCard";
import { DuplicatesCard } from "./DuplicatesCard";
import { FolderCard } from "./FolderCard";
import { HealthCards, HealthSummary } from "./HealthCards";
import { LibraryDialogs } from "./LibraryDialogs";
import { EditSearchCard, UnparsedCard } from "./SongEditorCards";
import { VersionsCard } from "./VersionsCard";
import { type LibraryPage, type LibraryPageEnv, createLibraryPage } from "./page";
import { pickLibraryFolder } from "./scan";

export function defaultLibraryEnv(onLibraryChanged: () => void): LibraryPageEnv {
  return {
    core: libraryCore,
    pickFolder: pickLibraryFolder,
    saveFile: (o) => transport().saveDialog(o),
    listen: listenUntilUndone,
    onLibraryChanged,
  };
}

export function LibraryPageView(props: { onBack: () => void; onLibraryChanged: () => void; env?: LibraryPageEnv }) {
  const p = useMemo(() => createLibraryPage(props.env ?? defaultLibraryEnv(props.onLibraryChanged)), []);
  useEffect(() => {
    void p.open();
    return () => p.close();
  }, [p]);
  return (
    <div class="library-page">
      <Top p={p} onBack={props.onBack} />
      <FolderCard p={p} />
      <HealthSummary p={p} />
      <div class="library-columns">
        <BrandCard p={p} />
        <DuplicatesCard p={p} />
      </div>
      <VersionsCard p={p} />
      <div class="library-columns">
        <UnparsedCard p={p} />
        <EditSearchCard p={p} />
      </div>
      <HealthCards p={p} />
      <LibraryDialogs p={p} />
    </div>
  );
}

function Top({ p, onBack }: { p: LibraryPage; onBack: () => void }) {
  const running = p.watcher.value.running;
  return (
    <div class="library-top">
      <button type="button" onClick={onBack}>
        ← Back
      </button>
      <h2>Library</h2>
      <span class={`badge${running ? " online" : ""}`}>Watcher: {running ? "Active" : "Stopped"}</span>
      <button type="button" title="Start or stop the live folder watcher" onClick={() => void p.toggleWatcher()}>
        {running ? "Stop Watcher" : "Start Watcher"}
      </button>
      <button
        type="button"
        title="Reload the stats and every list"
        disabled={p.refreshing.value}
        onClick={() => void p.refresh()}
      >
        ↻ Refresh
      </button>
      <p class="library-message" role="status">
        {p.message.value}
      </p>
    </div>
  );
}
