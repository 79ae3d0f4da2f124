// The break-music library dock under the decks: the search pane and the folder explorer, their
// track rows with analysis and the load and queue buttons, the row menu, batch analysis and the
// identification progress.
import { useState } from "preact/hooks";
import { ContextMenu, type MenuAt } from "./ContextMenu";
import { type Dock, type DockRow, SEARCH_LIMIT, identifyRunningText, pathBar } from "./dock";
import { needsAnalysis } from "./playlist";
import { menuHeading } from "./selection";
import { breakLibraryPane, breakLibraryPath } from "./stores";

export function LibraryDock({ dock, load }: { dock: Dock; load: (deck: 0 | 1, path: string) => void }) {
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const root = breakLibraryPath.value;
  const pane = breakLibraryPane.value;
  const rows = dock.visibleRows();
  const pending = rows.filter(needsAnalysis).length;
  const progress = dock.progress.value;

  const openMenu = (e: MouseEvent, i: number) => {
    e.preventDefault();
    const chosen = dock.menuRows(i);
    const one = chosen.length === 1;
    const row = rows[i];
    setMenu({
      x: e.clientX,
      y: e.clientY,
      entries: [
        { kind: "heading", text: menuHeading(chosen) },
        {
          kind: "item",
          text: one ? "Add as next" : `Add ${chosen.length} as next`,
          run: () => void (one ? dock.addNext(row) : dock.addManyNext(chosen)),
        },
        {
          kind: "item",
          text: one ? "Add at end" : `Add ${chosen.length} at end`,
          run: () => void (one ? dock.addEnd(row) : dock.addManyEnd(chosen)),
        },
        {
          kind: "item",
          text: one ? "Load in Deck A" : `Load "${row.title}" in Deck A`,
          run: () => load(0, row.filepath),
          separator: true,
        },
        {
          kind: "item",
          text: one ? "Load in Deck B" : `Load "${row.title}" in Deck B`,
          run: () => load(1, row.filepath),
        },
        {
          kind: "item",
          text: one ? "Analyze song" : `Analyze ${chosen.length} songs`,
          disabled: dock.batchBusy.value,
          run: () => void dock.analyzeBatch(chosen),
          separator: true,
        },
      ],
    });
  };

  const toolbar = (count: string) => (
    <div class="dj-dock-tools">
      <span>{count}</span>
      {dock.batchStatus.text.value && <span class="dj-batch">{dock.batchStatus.text.value}</span>}
      {pending > 0 && (
        <button type="button" disabled={dock.batchBusy.value} onClick={() => void dock.analyzeAll()}>
          ⚡ Analyze All ({pending})
        </button>
      )}
    </div>
  );

  const trackList = (list: DockRow[]) => (
    <ul class="dj-dock-rows" aria-label="Break tracks" aria-multiselectable="true">
      {list.map((r, i) => (
        <TrackRow key={r.filepath} dock={dock} r={r} i={i} load={load} onMenu={openMenu} />
      ))}
    </ul>
  );

  let body;
  if (pane === "search") {
    const q = dock.query.value.trim();
    body = !root ? (
      <p class="dj-empty">Choose your break-music folder to see its tracks here.</p>
    ) : dock.searching.value && rows.length === 0 ? (
      <p class="dj-empty">Scanning…</p>
    ) : rows.length === 0 ? (
      <p class="dj-empty">
        {q ? `No audio files found for “${q}”.` : "No audio files (mp3, wav, m4a, ogg, flac) found in this folder."}
      </p>
    ) : (
      <>
        {toolbar(`${rows.length} tracks`)}
        {trackList(rows)}
        {rows.length === SEARCH_LIMIT && (
          <p class="dj-more">Showing the first 25 tracks — search to narrow the list.</p>
        )}
      </>
    );
  } else {
    const l = dock.listing.value;
    const crumbs = l ? pathBar(root, l.current) : [];
    body = !root ? (
      <p class="dj-empty">Choose your break-music folder to browse it.</p>
    ) : (
      <>
        <nav class="dj-crumbs" aria-label="Folder path">
          <button type="button" class="link" onClick={() => void dock.list(root)}>
            Library
          </button>
          {crumbs.map((c) => (
            <span key={c.path}>
              {" / "}
              <button type="button" class="link" onClick={() => void dock.list(c.path)}>
                {c.name}
              </button>
            </span>
          ))}
          {l?.parent && (
            <button type="button" onClick={() => void dock.list(l.parent!)}>
              ↑ Up
            </button>
          )}
        </nav>
        {dock.opening.value && !l ? (
          <p class="dj-empty">Opening folder…</p>
        ) : !l || (l.folders.length === 0 && l.tracks.length === 0) ? (
          <p class="dj-empty">{dock.opening.value ? "Opening folder…" : "This folder is empty."}</p>
        ) : (
          <>
            {toolbar(`${l.folders.length} folders · ${l.tracks.length} tracks`)}
            <ul class="dj-dock-rows folders">
              {l.folders.map((f) => (
                <li key={f.filepath} class="dj-folder" onClick={() => void dock.list(f.filepath)}>
                  📁 {f.name}
                </li>
              ))}
            </ul>
            {trackList(l.tracks)}
          </>
        )}
      </>
    );
  }

  return (
    <section class="dj-dock" aria-label="Break-music library">
      <div class="dj-dock-top">
        <input
          type="search"
          placeholder="Search artist or title..."
          disabled={!root}
          value={dock.query.value}
          aria-label="Search break music"
          hidden={pane !== "search"}
          onInput={(e) => dock.type((e.currentTarget as HTMLInputElement).value)}
        />
        {dock.message.text.value && (
          <span class="dj-dock-msg" role="status">
            {dock.message.text.value}
          </span>
        )}
      </div>
      {progress && (
        <div class="dj-identify">
          <progress max={progress.total || 1} value={progress.total ? progress.done : undefined} />
          <span>{identifyRunningText(progress)}</span>
        </div>
      )}
      {/* The dock's own scroll: the decks above never move with it. */}
      <div class="dj-dock-body">{body}</div>
      {menu && <ContextMenu at={menu} onClose={() => setMenu(null)} />}
    </section>
  );
}

function TrackRow({
  dock,
  r,
  i,
  load,
  onMenu,
}: {
  dock: Dock;
  r: DockRow;
  i: number;
  load: (deck: 0 | 1, path: string) => void;
  onMenu: (e: MouseEvent, i: number) => void;
}) {
  const selected = dock.selection.value.paths.has(r.filepath);
  const busy = dock.analyzingRows.value.has(r.filepath);
  const click = (e: MouseEvent | KeyboardEvent) => dock.click(i, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
  return (
    <li
      class={`dj-track-row${selected ? " selected" : ""}`}
      tabIndex={0}
      aria-selected={selected}
      onClick={click}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), click(e))}
      onContextMenu={(e) => onMenu(e, i)}
    >
      <span class="dj-row-name">
        <span class="dj-row-title">{r.title}</span>
        <span class="dj-row-artist">{r.artist}</span>
      </span>
      <span class="dj-row-meta">
        {r.bpm != null && <span>{Math.round(r.bpm)} BPM</span>}
        {r.key_camelot && <span>{r.key_camelot}</span>}
      </span>
      <span class="dj-row-buttons" onClick={(e) => e.stopPropagation()}>
        {needsAnalysis(r) && (
          <button
            type="button"
            title="Analyze BPM and Camelot Key for this track"
            disabled={busy}
            onClick={() => void dock.analyzeRow(r)}
          >
            ⚡ {busy ? "..." : "Analyze"}
          </button>
        )}
        <button type="button" title="Load onto Deck A now" onClick={() => load(0, r.filepath)}>
          →A
        </button>
        <button type="button" title="Load onto Deck B now" onClick={() => load(1, r.filepath)}>
          →B
        </button>
        <button type="button" title="Add as next — front of the Lullmix playlist" onClick={() => void dock.addNext(r)}>
          ⤒ Next
        </button>
        <button type="button" title="Add at end of the Lullmix playlist" onClick={() => void dock.addEnd(r)}>
          + End
        </button>
      </span>
    </li>
  );
}
