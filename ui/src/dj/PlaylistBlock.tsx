// The Lullmix playlist under deck A: its head with shuffle, save and load, the rows with the
// automix marks and hop glyphs, the row menu, and the break-music folder row with Identify.
import { useState } from "preact/hooks";
import { ContextMenu, type MenuAt } from "./ContextMenu";
import { hopGlyph, moreBelowText, needsAnalysis, type Playlist, type PlaylistRow } from "./playlist";
import { menuHeading, plural } from "./selection";
import { automixState, breakLibraryPath, chooseBreakLibraryFolder, setBreakLibraryPath } from "./stores";
import type { AutomixPanel } from "./automix";

export interface PlaylistProps {
  p: Playlist;
  automix: AutomixPanel;
  load: (deck: 0 | 1, path: string) => void;
}

export function PlaylistBlock({ p, automix, load }: PlaylistProps) {
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const rows = p.rows.value;
  const state = automixState.value;
  const running = !!state?.running;
  const sel = p.selection.value.paths;

  const openMenu = (e: MouseEvent, i: number) => {
    e.preventDefault();
    const chosen = p.menuRows(i);
    const one = chosen.length === 1;
    const row = rows[i];
    const paths = chosen.map((r) => r.filepath);
    setMenu({
      x: e.clientX,
      y: e.clientY,
      entries: [
        { kind: "heading", text: menuHeading(chosen) },
        {
          kind: "item",
          text: one ? "Load in Deck A" : `Load "${row.title}" in Deck A`,
          run: () => load(0, row.filepath),
        },
        {
          kind: "item",
          text: one ? "Load in Deck B" : `Load "${row.title}" in Deck B`,
          run: () => load(1, row.filepath),
        },
        {
          kind: "item",
          text: one ? "Analyze song" : `Analyze ${chosen.length} songs`,
          disabled: p.analyzing.value > 0,
          run: () => void p.analyze(paths),
          separator: true,
        },
        {
          kind: "item",
          text: one ? "Remove from playlist" : `Remove ${plural(chosen.length, "track")} from playlist`,
          danger: true,
          run: () => void p.removeSelected(paths),
        },
      ],
    });
  };

  return (
    <section class="dj-playlist" aria-label="Lullmix playlist block">
      <header class="dj-pl-head">
        <span class="dj-pl-title">LULLMIX PLAYLIST ({rows.length})</span>
        <button
          type="button"
          title="Shuffle the Lullmix playlist"
          disabled={rows.length < 2 || p.busy.value}
          onClick={() => void p.shuffle()}
        >
          🔀
        </button>
        <button type="button" title="Save this playlist" onClick={() => p.openSave()}>
          💾
        </button>
        <button type="button" title="Load a saved playlist" onClick={() => void p.listSaved()}>
          📂
        </button>
      </header>
      {p.saveName.value !== null && (
        <div class="dj-pl-save">
          <input
            type="text"
            placeholder="Playlist name…"
            value={p.saveName.value}
            onInput={(e) => (p.saveName.value = (e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === "Enter" && p.canSave() && void p.save()}
          />
          <button type="button" disabled={!p.canSave()} onClick={() => void p.save()}>
            Save
          </button>
          <button type="button" onClick={() => p.cancelSave()}>
            Cancel
          </button>
        </div>
      )}
      {p.saved.value !== null && (
        <div class="dj-pl-saved">
          {p.saved.value.length === 0 ? (
            <span class="dim">No saved playlists yet.</span>
          ) : (
            p.saved.value.map((s) => (
              <div key={s.id} class="dj-pl-saved-row">
                <button type="button" class="link" onClick={() => void p.loadSaved(s.id)}>
                  {s.name}
                </button>
                <button type="button" title="Delete this saved playlist" onClick={() => void p.deleteSaved(s.id)}>
                  ✕
                </button>
              </div>
            ))
          )}
          <button type="button" onClick={() => p.closeSaved()}>
            Close
          </button>
        </div>
      )}
      {rows.length === 0 ? (
        <p class="dj-empty">No tracks queued. Add tracks from the library browser below (→A / →B).</p>
      ) : (
        <ol class="dj-rows" aria-label="Lullmix playlist" aria-multiselectable="true">
          {rows.map((r, i) => (
            <Row
              key={r.filepath}
              p={p}
              r={r}
              i={i}
              last={i === rows.length - 1}
              selected={sel.has(r.filepath)}
              running={running}
              now={running && state?.current_filepath === r.filepath}
              next={running && state?.next_filepath === r.filepath}
              glyph={hopGlyph(rows, i)}
              automix={automix}
              load={load}
              onMenu={openMenu}
            />
          ))}
        </ol>
      )}
      {moreBelowText(rows.length) && <p class="dj-more">{moreBelowText(rows.length)}</p>}
      <div class="dj-folder-row">
        <input
          type="text"
          placeholder="Break-music folder…"
          value={breakLibraryPath.value}
          aria-label="Break-music folder"
          onChange={(e) => setBreakLibraryPath((e.currentTarget as HTMLInputElement).value.trim())}
        />
        <button type="button" onClick={() => void chooseBreakLibraryFolder()}>
          Browse…
        </button>
        <button
          type="button"
          title="Fingerprint break tracks via AcoustID"
          disabled={p.identifying.value}
          onClick={() => void p.identify()}
        >
          Identify
        </button>
      </div>
      {p.message.text.value && (
        <div class="dj-status" role="status">
          {p.message.text.value}
        </div>
      )}
      {menu && <ContextMenu at={menu} onClose={() => setMenu(null)} />}
    </section>
  );
}

interface RowProps extends PlaylistProps {
  r: PlaylistRow;
  i: number;
  last: boolean;
  selected: boolean;
  running: boolean;
  now: boolean;
  next: boolean;
  glyph: string;
  onMenu: (e: MouseEvent, i: number) => void;
}

function Row({ p, r, i, last, selected, running, now, next, glyph, automix, load, onMenu }: RowProps) {
  const stop = (e: Event) => e.stopPropagation();
  return (
    <li
      class={`dj-row${selected ? " selected" : ""}${now ? " now" : ""}`}
      tabIndex={0}
      aria-selected={selected}
      onClick={(e) => p.click(i, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey })}
      onKeyDown={(e) =>
        (e.key === "Enter" || e.key === " ") &&
        (e.preventDefault(), p.click(i, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }))
      }
      onContextMenu={(e) => onMenu(e, i)}
    >
      <span class="dj-row-n">{i + 1}</span>
      {now && <span class="dj-mark now">NOW</span>}
      {next && <span class="dj-mark next">NEXT</span>}
      <span class="dj-row-name">
        <span class="dj-row-title">{r.title}</span>
        <span class="dj-row-artist">{r.artist}</span>
      </span>
      <span class="dj-row-meta">
        {r.bpm != null && <span>{Math.round(r.bpm)}</span>}
        {r.key_camelot && <span>{r.key_camelot}</span>}
        {glyph && <span title="Planned transition into the next track (⚡ beat-locked, ∿ timed fade)">{glyph}</span>}
        {needsAnalysis(r) && <span title="Analyzing BPM and key in the background…">⏳</span>}
      </span>
      <span class="dj-row-buttons" onClick={stop}>
        {running && !now && !next && (
          <button type="button" title="Play this track next" onClick={() => void automix.setNext(r.filepath)}>
            ▶ next
          </button>
        )}
        <button type="button" title="Load in Deck A" onClick={() => load(0, r.filepath)}>
          A
        </button>
        <button type="button" title="Load in Deck B" onClick={() => load(1, r.filepath)}>
          B
        </button>
        <button type="button" title="Move up" disabled={i === 0} onClick={() => void p.move(i, -1)}>
          ▲
        </button>
        <button type="button" title="Move down" disabled={last} onClick={() => void p.move(i, 1)}>
          ▼
        </button>
        <button type="button" title="Remove from playlist" onClick={() => void p.remove(i)}>
          ✕
        </button>
      </span>
    </li>
  );
}
