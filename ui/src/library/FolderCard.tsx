// The library folder card: the folder and its song count, choosing a folder, the rescan, the
// relink, and the scan's status and progress bar.
import type { LibraryFolder } from "./folder";
import { grouped } from "./texts";

export function FolderCard({ p }: { p: LibraryFolder }) {
  const scanning = p.scanning.value;
  const prog = p.progress.value;
  const width = prog && prog.total > 0 ? Math.min(100, (prog.done / prog.total) * 100) : null;
  return (
    <section class="settings-card" aria-label="Library folder">
      <h3>Library folder</h3>
      <p class="library-path">
        {p.folder.value ?? "No library folder chosen yet — pick the folder that holds your karaoke files."}
      </p>
      <p class="muted">
        {grouped(p.songCount.value)} songs · Watcher: {p.watcher.value.running ? "Active" : "Stopped"}
      </p>
      <div class="card-actions">
        <button type="button" class="primary" disabled={scanning} onClick={() => void p.chooseFolder()}>
          {scanning ? "Scanning…" : "Choose Folder…"}
        </button>
        <button
          type="button"
          title="Rescan the current folder"
          disabled={scanning || !p.folder.value}
          onClick={() => p.rescan()}
        >
          Rescan now
        </button>
        <button
          type="button"
          title="Relink catalog to a moved drive/folder without rescanning"
          disabled={scanning}
          onClick={() => void p.relink()}
        >
          Relink Folder
        </button>
      </div>
      {p.scanStatus.value ? (
        <p class="scan-status" data-testid="scan-status">
          {p.scanStatus.value}
        </p>
      ) : null}
      {scanning ? (
        <div class={`scan-bar${width === null ? " indeterminate" : ""}`} role="progressbar" aria-label="Scan progress">
          <div style={width === null ? undefined : { width: `${width}%` }} />
        </div>
      ) : null}
    </section>
  );
}
