// The song search panel: results over the search field (the field sits under the list), the
// result menu and its dialogs.
import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { CatalogSong } from "../../services/core";
import { useConsole } from "../../services/console/context";
import { Modal, PopMenu, inputValue } from "../common/Modal";
import { memo } from "../common/memo";
import { versionCode } from "./search";

function VersionTag({ song }: { song: CatalogSong }) {
  const versions = useConsole().show.search.versionCount(song);
  return versions > 1 ? (
    <span class="tag" title={`${versions} versions in your library — right-click to preview or pick one`}>
      ×{versions}
    </span>
  ) : null;
}

// A result row is drawn again for another song in its place (a new answer reuses the rows), when
// the song is taken or the singer changes; the version counts arriving redraw only their tags.
const ResultRow = memo(
  function ResultRow({ song }: { song: CatalogSong }) {
    const c = useConsole();
    const { search, label } = c.show;
    const taken = search.isTaken(song);
    const who = label.value;
    return (
      <li
        class={`result-row${taken ? " taken" : ""}`}
        onContextMenu={(e) => {
          e.preventDefault();
          void search.openMenu(song, e.clientX, e.clientY);
        }}
      >
        <span class="result-song">
          <strong class="result-title">{song.title}</strong>
          <span class="result-artist">{song.artist}</span>
        </span>
        <span class="result-code">{song.manufacturer_code || song.format}</span>
        <VersionTag song={song} />
        <button
          type="button"
          class={`mini${taken ? "" : " primary"}`}
          disabled={taken || !who}
          title={taken ? "Song already taken" : who ? `Add to ${who}` : "Pick a singer first"}
          onClick={() => void search.add(song)}
        >
          {taken ? "Taken" : "Add"}
        </button>
      </li>
    );
  },
  (a, b) => a.song === b.song,
);

function LoadMore() {
  const { search } = useConsole().show;
  return (
    <li class="load-more">
      <button type="button" disabled={search.loading.value} onClick={() => void search.loadMore()}>
        Load more
      </button>
    </li>
  );
}

function ResultArea() {
  const c = useConsole();
  const { search, label } = c.show;
  if (search.results.value.length > 0)
    return (
      <ul class="results" aria-label="Search results">
        {search.results.value.map((s, i) => (
          <ResultRow key={i} song={s} />
        ))}
        {search.hasMore.value ? <LoadMore /> : null}
      </ul>
    );
  if (search.countRead.value && search.songCount.value === 0)
    return (
      <div class="empty-block">
        <span class="line-empty-mark">📁</span>
        <strong>No songs in your library yet</strong>
        <span>Pick your karaoke folder on the Library tab.</span>
        <button type="button" class="primary" onClick={() => c.show.env.selectTab("library")}>
          Set up your library →
        </button>
      </div>
    );
  if (search.query.value !== "" && !search.loading.value)
    return (
      <div class="empty-block">
        <strong>No results for “{search.query.value}”</strong>
      </div>
    );
  if (label.value)
    return search.query.value === "" ? (
      <div class="empty-block">
        <strong>Results appear here</strong>
        <span>Search box is deliberately underneath the list for faster KJ flow</span>
      </div>
    ) : null;
  return (
    <div class="empty-block">
      <strong>Pick a singer first</strong>
      <span>Search stays read-only until a singer is active.</span>
    </div>
  );
}

function ResultMenu() {
  const c = useConsole();
  const { search } = c.show;
  const m = search.menu.value;
  if (!m) return null;
  const song = m.song;
  const grouped = song.version_group_id > 0;
  const item = (text: string, onClick: () => void, key?: string | number) => (
    <button key={key} type="button" role="menuitem" class="menu-item" onClick={onClick}>
      {text}
    </button>
  );
  return (
    <PopMenu x={m.x} y={m.y} label={song.title} onClose={search.closeMenu} fit={{ right: 240, bottom: 320 }}>
      <div class="menu-title">{song.title}</div>
      {item(
        search.previewing.value === song.filepath ? "⏹ Stop preview" : "🎧 Preview karaoke song",
        () => void search.togglePreview(song),
      )}
      {grouped
        ? item(`🎶 Select alternate version…${m.loadingVersions ? " (loading)" : ""}`, () => void search.loadVersions())
        : null}
      {m.versions ? (
        <div class="submenu">
          <div class="menu-note">Pick a version — it can become the default</div>
          {m.versions.map((v) =>
            item(
              `${v.is_default_version ? "✓ " : ""}${versionCode(v)}`,
              () => search.openDialog({ kind: "default", song, version: v }),
              v.id,
            ),
          )}
        </div>
      ) : null}
      {item("✏️ Rename file…", () => search.openDialog({ kind: "rename", song, name: song.filename }))}
      {item("☣️ Quarantine this file…", () => search.openDialog({ kind: "quarantine", song }))}
      <div class="menu-note">Queue for…</div>
      {c.store.singers.value.map((s) => item(s.name, () => void search.queueFor(s.name, song), s.id))}
      {m.newSinger === null ? (
        item("＋ Add new singer…", () => search.setNewSinger(""))
      ) : (
        <form
          class="menu-form"
          onSubmit={(e) => {
            e.preventDefault();
            void search.queueFor(m.newSinger ?? "", song);
          }}
        >
          <input
            type="text"
            placeholder="New singer's name"
            value={m.newSinger}
            autoFocus
            onInput={(e) => search.setNewSinger(inputValue(e))}
            onKeyDown={(e) => e.key === "Escape" && search.closeMenu()}
          />
          <button type="submit" class="mini primary">
            Add
          </button>
        </form>
      )}
    </PopMenu>
  );
}

function SearchDialogs() {
  const { search } = useConsole().show;
  const d = search.dialog.value;
  if (!d) return null;
  const close = search.closeDialog;
  if (d.kind === "default")
    return (
      <Modal label="Default version" onClose={close}>
        <h3>Make this the new default version?</h3>
        <p>
          “{d.song.artist} - {d.song.title}” would use {versionCode(d.version)} ({d.version.filename}) everywhere a
          singer requests it — search, phone requests, and the kiosk.
        </p>
        <div class="modal-actions">
          <button type="button" onClick={close}>
            No, keep current default
          </button>
          <button type="button" class="primary" onClick={() => void search.confirmDialog()}>
            Yes — make it the default
          </button>
        </div>
      </Modal>
    );
  if (d.kind === "rename")
    return (
      <Modal label="Rename file" onClose={close}>
        <h3>Rename file</h3>
        <p>
          The filename is the song's metadata — artist, title, and manufacturer are re-read from the new name (“KV-1 -
          Artist - Title” style). The extension stays.
        </p>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void search.confirmDialog();
          }}
        >
          <input type="text" value={d.name} autoFocus onInput={(e) => search.setRenameText(inputValue(e))} />
          <div class="modal-actions">
            <button type="button" onClick={close}>
              Cancel
            </button>
            <button type="submit" class="primary" disabled={!d.name.trim()}>
              Rename
            </button>
          </div>
        </form>
      </Modal>
    );
  return (
    <Modal label="Quarantine this file" onClose={close}>
      <h3>Quarantine this file?</h3>
      <p>
        “{d.song.filename}” moves to the library's Quarantine folder (never deleted) and leaves the catalog. Queued
        copies of the song switch to another version if one exists.
      </p>
      <div class="modal-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button type="button" class="danger" onClick={() => void search.confirmDialog()}>
          Quarantine it
        </button>
      </div>
    </Modal>
  );
}

export function ReplaceBanner() {
  const { replace } = useConsole().show;
  const t = replace.target.value;
  if (!t) return null;
  return (
    <div class="replace-banner" role="alert">
      <span>
        Replacing “{t.title}” for {t.label}. Pick a new song from search, their queue, or their history — or Cancel.
      </span>
      <button type="button" onClick={replace.cancel}>
        Cancel
      </button>
    </div>
  );
}

// The panel's parts that change while the host types and the answers come each read their own
// signals, so a keystroke, the spinner or the counts redraw only themselves.
function SearchFor() {
  const { label } = useConsole().show;
  return (
    <span class={`search-for${label.value ? "" : " placeholder"}`}>{label.value || "Pick a singer to add songs"}</span>
  );
}

function SearchCounts() {
  const { search } = useConsole().show;
  const count = search.songCount.value;
  const total = search.total.value;
  return (
    <span class="search-counts">
      {count > 0 ? <span>{count.toLocaleString()} songs</span> : null}
      {total > 0 ? <span>{total.toLocaleString()} matches</span> : null}
    </span>
  );
}

function SearchMessage() {
  const { search } = useConsole().show;
  return search.message.value ? <div class="panel-message">{search.message.value}</div> : null;
}

function SearchField({ field }: { field: RefObject<HTMLInputElement> }) {
  const { search } = useConsole().show;
  return (
    <input
      ref={field}
      type="search"
      aria-label="Search songs"
      placeholder="Search artist or title..."
      value={search.query.value}
      onInput={(e) => search.type(inputValue(e))}
    />
  );
}

function Spinner() {
  const { search } = useConsole().show;
  return search.loading.value ? <span class="spinner" aria-label="Searching" /> : null;
}

export function SearchPanel() {
  const c = useConsole();
  const { search } = c.show;
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    void search.open();
    const off = c.show.onFocusSearch(() => field.current?.focus());
    return () => {
      off();
      search.close();
    };
  }, []);
  return (
    <section class="pane pane-search" aria-label="Song search">
      <div class="search-head">
        <h2 class="pane-title">Song search</h2>
        <SearchFor />
        <SearchCounts />
      </div>
      <ReplaceBanner />
      <div class="result-area">
        <ResultArea />
      </div>
      <SearchMessage />
      <div class="search-field">
        <SearchField field={field} />
        <Spinner />
      </div>
      <ResultMenu />
      <SearchDialogs />
    </section>
  );
}
