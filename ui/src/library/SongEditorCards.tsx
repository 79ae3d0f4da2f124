// The cards that fix a song's details: the unparsed songs and the search for any song, each
// opening the song editor in its row.
import type { CatalogSong } from "../services/core";
import { inputValue } from "../show/common/Modal";
import type { FileActions } from "./fileActions";
import { type SongEditor, UNPARSED_SHOWN } from "./songEditor";
import type { SongSearch } from "./songSearch";
import { grouped } from "./texts";

function EditorForm({ p, showNote }: { p: SongEditor; showNote: boolean }) {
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

export function UnparsedCard({ p }: { p: SongEditor & Pick<FileActions, "openQuarantine"> }) {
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

export function EditSearchCard({ p }: { p: SongEditor & SongSearch }) {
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
