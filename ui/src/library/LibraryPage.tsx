// The library page: folder and scan, watcher, brand priority, duplicate groups and versions,
// the unparsed fixer and the song editor; the health cards are in HealthCards.tsx.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { listenUntilUndone, transport } from "../bridge";
import type { CatalogSong } from "../services/core";
import { Modal, PopMenu, inputValue } from "../show/common/Modal";
import { libraryCore } from "../services/core";
import { HealthCards, HealthSummary } from "./HealthCards";
import { type LibraryPage, type LibraryPageEnv, createLibraryPage } from "./page";
import { pickLibraryFolder } from "./scan";
import { UNPARSED_SHOWN } from "./songEditor";
import { grouped, keyLabel } from "./texts";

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
      <Dialogs p={p} />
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

function FolderCard({ p }: { p: LibraryPage }) {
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

function BrandCard({ p }: { p: LibraryPage }) {
  const list = p.brands.value;
  const saving = p.brandsSaving.value;
  return (
    <section class="settings-card" aria-label="Brand priority">
      <h3>Brand priority</h3>
      <div class="controls-row">
        <input
          type="text"
          class="brand-input"
          aria-label="Add a code manually (e.g. SC)"
          placeholder="Add a code manually (e.g. SC)"
          value={p.brandInput.value}
          disabled={saving}
          onInput={(e) => (p.brandInput.value = inputValue(e))}
          onKeyDown={(e) => e.key === "Enter" && p.addBrand()}
        />
        <button type="button" disabled={saving} onClick={() => p.addBrand()}>
          Add Code
        </button>
      </div>
      {p.brandsChanged.value ? (
        <div class="controls-row brand-unsaved">
          <span>Order changed — not saved yet.</span>
          <button type="button" class="primary" disabled={saving} onClick={() => void p.saveBrands()}>
            {saving ? "Saving…" : "💾 Save Order"}
          </button>
          <button type="button" disabled={saving} onClick={() => void p.revertBrands()}>
            Revert
          </button>
        </div>
      ) : null}
      {list.length === 0 ? (
        <p class="muted">
          No brands detected yet — scan your library and they'll appear here automatically. Defaulting to oldest record.
        </p>
      ) : (
        <ol class="brand-list">
          {list.map((b, i) => (
            <li
              key={`${b.manufacturer_code}-${i}`}
              class={`brand-row${p.dragOver.value === i ? " drag-over" : ""}`}
              draggable={!saving}
              onDragStart={(e) => {
                p.dragFrom.value = i;
                e.dataTransfer?.setData("text/plain", String(i));
              }}
              onDragOver={(e) => {
                e.preventDefault();
                p.dragOver.value = i;
              }}
              onDragLeave={() => p.dragOver.value === i && (p.dragOver.value = null)}
              onDrop={(e) => {
                e.preventDefault();
                p.dropBrand(i);
              }}
            >
              <span class="brand-pos">#{i + 1}</span>
              <span class="brand-code">{b.manufacturer_code}</span>
              <span class="card-actions">
                <button
                  type="button"
                  title="Send to top"
                  disabled={saving || i === 0}
                  onClick={() => p.moveBrand(i, 0)}
                >
                  ⤒
                </button>
                <button type="button" title="Up" disabled={saving || i === 0} onClick={() => p.moveBrand(i, i - 1)}>
                  ▲
                </button>
                <button
                  type="button"
                  title="Down"
                  disabled={saving || i === list.length - 1}
                  onClick={() => p.moveBrand(i, i + 1)}
                >
                  ▼
                </button>
                <button
                  type="button"
                  title="Send to bottom"
                  disabled={saving || i === list.length - 1}
                  onClick={() => p.moveBrand(i, list.length - 1)}
                >
                  ⤓
                </button>
                <button type="button" title="Remove" disabled={saving} onClick={() => p.removeBrand(i)}>
                  ✕
                </button>
              </span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

function DuplicatesCard({ p }: { p: LibraryPage }) {
  const { shown, matching } = p.visibleGroups();
  const filter = p.groupFilter.value.trim();
  return (
    <section class="settings-card" aria-label="Duplicate tracks">
      <h3>Duplicate Tracks ({grouped(p.groups.value.length)})</h3>
      <input
        type="search"
        aria-label="Filter duplicate groups"
        placeholder="Filter by artist or title"
        value={p.groupFilter.value}
        onInput={(e) => p.setGroupFilter(inputValue(e))}
      />
      {p.groups.value.length === 0 ? (
        <p class="muted">No duplicate song groups found in active library.</p>
      ) : matching === 0 ? (
        <p class="muted">No duplicates match "{filter}".</p>
      ) : (
        <ul class="library-list">
          {shown.map((g) => (
            <li key={g.version_group_id}>
              <button
                type="button"
                class={`link-row${p.selected.value?.id === g.version_group_id ? " active" : ""}`}
                onClick={() => void p.selectGroup(g)}
              >
                {g.artist} - {g.title}
              </button>
            </li>
          ))}
        </ul>
      )}
      {matching > shown.length ? (
        <p class="muted">
          Showing {grouped(shown.length)} of {grouped(matching)}.{" "}
          <button type="button" onClick={() => p.showMoreGroups()}>
            Show more
          </button>
        </p>
      ) : null}
    </section>
  );
}

function VersionsCard({ p }: { p: LibraryPage }) {
  const sel = p.selected.value;
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (sel && p.highlight.value) ref.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [sel?.id, p.highlight.value]);
  if (!sel) return null;
  const previewing = p.previewing.value;
  return (
    <section
      ref={ref}
      class={`settings-card versions-card${p.highlight.value ? " highlight" : ""}`}
      aria-label="Version options"
    >
      <h3>Version Options: {sel.label}</h3>
      <div class="controls-row preview-bar">
        <span title="Karaoke preview — plays on the headphone cue device only; the live output never changes. Separate from Lullmix deck cueing.">
          🎧 Karaoke preview (cue device)
        </span>
        <label>
          Key
          <input
            type="range"
            min={-6}
            max={6}
            step={0.5}
            value={p.previewKey.value}
            onInput={(e) => void p.setPreviewKey(Number(inputValue(e)))}
          />
        </label>
        <span class="preview-key">{keyLabel(p.previewKey.value)}</span>
        {previewing ? (
          <button type="button" onClick={() => void p.stopPreview()}>
            ⏹ Stop preview
          </button>
        ) : null}
        {p.previewMessage.value ? <span class="muted">{p.previewMessage.value}</span> : null}
      </div>
      <table class="library-table">
        <thead>
          <tr>
            <th>Default</th>
            <th>Brand</th>
            <th>Disk/Track</th>
            <th>Filename</th>
            <th>Action</th>
          </tr>
        </thead>
        <tbody>
          {sel.versions.map((v) => {
            const isDef = p.isDefault(v);
            return (
              <tr
                key={v.id}
                class={isDef ? "default-row" : undefined}
                onContextMenu={(e) => {
                  e.preventDefault();
                  p.openVersionMenu(v, e.clientX, e.clientY, window.innerWidth, window.innerHeight);
                }}
              >
                <td>{isDef ? <span class="badge live">DEFAULT</span> : null}</td>
                <td>{v.manufacturer_code}</td>
                <td>
                  {v.disk_number} / {v.track_number}
                </td>
                <td title={v.filepath}>{v.filename}</td>
                <td class="card-actions">
                  <button
                    type="button"
                    aria-label={previewing === v.filepath ? "Stop preview" : "Preview"}
                    onClick={() => void p.togglePreview(v)}
                  >
                    {previewing === v.filepath ? "⏹" : "🎧"}
                  </button>
                  {isDef ? (
                    <button type="button" disabled>
                      Selected
                    </button>
                  ) : (
                    <button type="button" onClick={() => void p.makeDefault(v)}>
                      Make Default
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}

function EditorForm({ p, showNote }: { p: LibraryPage; showNote: boolean }) {
  const e = p.editor.value;
  if (!e) return null;
  const onKey = (k: KeyboardEvent) => k.key === "Enter" && void p.saveEditor();
  return (
    <div class="song-editor" role="group" aria-label="Song editor">
      {showNote && e.note ? <p class="editor-note">💡 {e.note}</p> : null}
      <input
        type="text"
        aria-label="Artist"
        placeholder="Artist"
        value={e.artist}
        onInput={(x) => p.editField("artist", inputValue(x))}
        onKeyDown={onKey}
      />
      <input
        type="text"
        aria-label="Title"
        placeholder="Title"
        value={e.title}
        onInput={(x) => p.editField("title", inputValue(x))}
        onKeyDown={onKey}
      />
      <input
        type="text"
        aria-label="Brand"
        placeholder="Brand"
        value={e.brand}
        onInput={(x) => p.editField("brand", inputValue(x))}
        onKeyDown={onKey}
      />
      <label>
        <input
          type="checkbox"
          checked={e.rename}
          onChange={(x) => p.editField("rename", (x.currentTarget as HTMLInputElement).checked)}
        />{" "}
        Rename file to match
      </label>
      <button type="button" class="primary" disabled={e.saving} onClick={() => void p.saveEditor()}>
        {e.saving ? "Saving…" : "Save"}
      </button>
      <button type="button" onClick={() => p.closeEditor()}>
        Cancel
      </button>
    </div>
  );
}

function UnparsedCard({ p }: { p: LibraryPage }) {
  const list = p.unparsed.value;
  const e = p.editor.value;
  return (
    <section class="settings-card" aria-label="Fix unparsed songs">
      <h3>Fix Unparsed Songs ({grouped(list.length)})</h3>
      {list.length === 0 ? <p class="muted">Nothing to fix — every file parsed cleanly.</p> : null}
      <ul class="library-list">
        {list.slice(0, UNPARSED_SHOWN).map((s) => (
          <li key={s.id} class="unparsed-row">
            <span title={s.filepath}>{s.filename}</span>
            <button type="button" onClick={() => void p.openEditor(s, "unparsed")}>
              Fix…
            </button>
            <button
              type="button"
              title="Not a song (or junk)? Move the file to the library's Quarantine folder — never deleted"
              onClick={() => p.openQuarantine(s)}
            >
              Quarantine
            </button>
            {e?.id === s.id && e.from === "unparsed" ? <EditorForm p={p} showNote /> : null}
          </li>
        ))}
      </ul>
      {list.length > UNPARSED_SHOWN ? (
        <p class="muted">Showing the first 200 of {grouped(list.length)}. Fix these and the next batch appears.</p>
      ) : null}
    </section>
  );
}

const part = (s: string) => (s.trim() ? s : "?");

function EditSearchCard({ p }: { p: LibraryPage }) {
  const q = p.searchQuery.value.trim();
  const e = p.editor.value;
  const results: CatalogSong[] = p.searchResults.value;
  return (
    <section class="settings-card" aria-label="Edit song details">
      <h3>Edit Song Details</h3>
      <input
        type="search"
        aria-label="Search any song"
        placeholder="Search any song"
        value={p.searchQuery.value}
        onInput={(x) => p.setSearchQuery(inputValue(x))}
      />
      {p.searching.value ? (
        <p class="muted">Searching…</p>
      ) : q.length >= 2 && results.length === 0 ? (
        <p class="muted">No songs match "{q}".</p>
      ) : null}
      <ul class="library-list">
        {results.map((s) => (
          <li key={s.id} class="unparsed-row">
            <span>
              {part(s.artist)} - {part(s.title)}
            </span>
            {s.manufacturer_code ? <span class="badge">{s.manufacturer_code}</span> : null}
            <span class="muted" title={s.filepath}>
              {s.filename}
            </span>
            <button type="button" onClick={() => void p.openEditor(s, "search")}>
              Edit…
            </button>
            {e?.id === s.id && e.from === "search" ? <EditorForm p={p} showNote={false} /> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}

function Dialogs({ p }: { p: LibraryPage }) {
  const c = p.confirmation.value;
  const menu = p.versionMenu.value;
  const rename = p.renameDialog.value;
  const q = p.quarantineDialog.value;
  return (
    <>
      {c ? (
        <Modal label={c.title} onClose={() => p.cancelConfirmation()}>
          <h3>{c.title}</h3>
          <p>{c.body}</p>
          <div class="card-actions">
            <button type="button" onClick={() => p.cancelConfirmation()}>
              Cancel
            </button>
            <button type="button" class="primary" onClick={() => void p.runConfirmation()}>
              {c.goLabel}
            </button>
          </div>
        </Modal>
      ) : null}
      {menu ? (
        <PopMenu x={menu.x} y={menu.y} label={menu.version.filename} onClose={() => (p.versionMenu.value = null)}>
          <p class="menu-title">{menu.version.filename}</p>
          {!p.isDefault(menu.version) ? (
            <button type="button" role="menuitem" class="menu-item" onClick={() => void p.makeDefault(menu.version)}>
              ⭐ Make this the default version
            </button>
          ) : null}
          <button type="button" role="menuitem" class="menu-item" onClick={() => p.openRename(menu.version)}>
            ✏️ Rename file…
          </button>
          <button type="button" role="menuitem" class="menu-item" onClick={() => p.openQuarantine(menu.version)}>
            ☣️ Quarantine this file…
          </button>
        </PopMenu>
      ) : null}
      {rename ? (
        <Modal label="Rename file" onClose={() => (p.renameDialog.value = null)}>
          <h3>Rename file</h3>
          <p class="muted">
            The filename is the song's metadata — artist, title, and manufacturer are re-read from the new name ("KV-1 -
            Artist - Title" style). The extension stays.
          </p>
          <input
            type="text"
            aria-label="New file name"
            value={rename.name}
            onInput={(e) => (p.renameDialog.value = { ...rename, name: inputValue(e) })}
            onKeyDown={(e) => e.key === "Enter" && void p.confirmRename()}
          />
          <div class="card-actions">
            <button type="button" onClick={() => (p.renameDialog.value = null)}>
              Cancel
            </button>
            <button type="button" class="primary" disabled={!rename.name.trim()} onClick={() => void p.confirmRename()}>
              Rename
            </button>
          </div>
        </Modal>
      ) : null}
      {q ? (
        <Modal label="Quarantine this file?" onClose={() => (p.quarantineDialog.value = null)}>
          <h3>Quarantine this file?</h3>
          <p>
            "{q.filename}" moves to the library's Quarantine folder (never deleted) and leaves the catalog. Queued
            copies of the song switch to another version if one exists.
          </p>
          <div class="card-actions">
            <button type="button" onClick={() => (p.quarantineDialog.value = null)}>
              Cancel
            </button>
            <button type="button" class="primary" onClick={() => void p.confirmQuarantine()}>
              Quarantine it
            </button>
          </div>
        </Modal>
      ) : null}
    </>
  );
}
