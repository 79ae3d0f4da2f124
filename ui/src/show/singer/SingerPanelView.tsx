// The selected singer's panel: the active queue, then their history or favourites.
import { useState } from "preact/hooks";
import type { SingerQueueEntry } from "../../services/core";
import { useConsole } from "../../services/console/context";
import { PopMenu } from "../common/Modal";
import { localDate } from "../common/text";
import { versionCode } from "../search/search";
import { FAVORITES_SHOWN, SORT_LABELS, type SortKey, sortRows } from "./history";

const DRAG_JSON = "application/json";

function QueueRow({ entry, index, count }: { entry: SingerQueueEntry; index: number; count: number }) {
  const c = useConsole();
  const { singer, replace, turns } = c.show;
  const target = replace.target.value;
  const playing = entry.status === "Playing";
  const [over, setOver] = useState(false);
  const queue = singer.queue.value;
  return (
    <li
      class={`queue-row${playing ? " playing" : ""}${over ? " drop-over" : ""}`}
      tabIndex={0}
      title="Drag to reorder — double-click to play now"
      draggable={!playing}
      onDblClick={() => void turns.playRequestNow(entry.request_id)}
      onKeyDown={(e) =>
        e.key === "Enter" && e.target === e.currentTarget && void turns.playRequestNow(entry.request_id)
      }
      onContextMenu={(e) => {
        e.preventDefault();
        void singer.openMenu(entry, e.clientX, e.clientY);
      }}
      onDragStart={(e) => {
        e.dataTransfer?.setData("text/x-queue-index", String(index));
        c.setDragging(true);
      }}
      onDragEnd={() => c.setDragging(false)}
      onDragOver={(e) => {
        if (!e.dataTransfer?.types.includes("text/x-queue-index")) return;
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        const from = e.dataTransfer?.getData("text/x-queue-index");
        if (!from) return;
        e.preventDefault();
        e.stopPropagation();
        setOver(false);
        c.setDragging(false);
        void singer.dragMove(Number(from), index);
      }}
    >
      <span class="queue-song">
        <strong>{entry.song_title}</strong>
        <span class="muted">{entry.song_artist}</span>
      </span>
      <span class="queue-tags">
        {playing ? (
          <span class="tag now">▶ Playing</span>
        ) : entry.is_group ? (
          <span class="tag">👥 Group song — sings when every member is free</span>
        ) : null}
        {target && target.requestId === entry.request_id ? <span class="tag">Replacing</span> : null}
        {target && replace.validSource(queue, entry) ? (
          <button
            type="button"
            class="mini primary"
            title="Move this song into the replaced song's place"
            onClick={() => void replace.useQueued(queue, entry)}
          >
            Use this
          </button>
        ) : null}
      </span>
      {!playing ? (
        <span class="queue-buttons">
          <button
            type="button"
            class="mini"
            title="Move up in queue"
            disabled={index === 0}
            onClick={() => void singer.moveUp(entry)}
          >
            ▲
          </button>
          <button
            type="button"
            class="mini"
            title="Move down in queue"
            disabled={index === count - 1}
            onClick={() => void singer.moveDown(entry)}
          >
            ▼
          </button>
          <button
            type="button"
            class="mini remove"
            title="Remove this song from the queue"
            onClick={() => void singer.removeEntry(entry)}
          >
            ✕
          </button>
        </span>
      ) : null}
    </li>
  );
}

function QueueColumn() {
  const c = useConsole();
  const { singer, turns } = c.show;
  const selected = c.store.selectedSingerIds.value.length > 0;
  const active = singer.active();
  const done = singer.queue.value.filter((e) => e.status === "Completed");
  return (
    <div
      class="singer-col"
      onDragOver={(e) => selected && e.dataTransfer?.types.includes(DRAG_JSON) && e.preventDefault()}
      onDrop={(e) => {
        const raw = e.dataTransfer?.getData(DRAG_JSON);
        if (!selected || !raw) return;
        e.preventDefault();
        try {
          void singer.requestAgain(JSON.parse(raw));
        } catch {
          // not a song row
        }
      }}
    >
      <h3 class="col-title">Active Queue</h3>
      {selected && singer.problems.value.queue ? (
        <p class="card-error" role="alert">
          ⚠️ {singer.problems.value.queue}
        </p>
      ) : !selected ? (
        <div class="empty-block">
          <strong>No singer selected</strong>
          <span>This queue fills once a singer is highlighted in rotation.</span>
        </div>
      ) : active.length === 0 && done.length === 0 ? (
        <div class="empty-block">
          <strong>No active requests</strong>
          <span>Search a song above or drag one here from history.</span>
        </div>
      ) : (
        <ul class="queue-list" aria-label="Active queue">
          {active.map((e, i) => (
            <QueueRow key={e.request_id} entry={e} index={i} count={active.length} />
          ))}
          {done.length > 0 ? <li class="divider">Sung tonight</li> : null}
          {done.map((e) => (
            <li
              key={e.request_id}
              class="queue-row done"
              tabIndex={0}
              onDblClick={() => void turns.playRequestNow(e.request_id)}
              onKeyDown={(k) => k.key === "Enter" && void turns.playRequestNow(e.request_id)}
            >
              <span class="queue-song">
                <strong>{e.song_title}</strong>
                <span class="muted">{e.song_artist}</span>
              </span>
              <span class="tag" title="Double-click to restart this song">
                ✓ Completed
              </span>
              <button
                type="button"
                class="mini"
                title="Reset to unplayed (back in the queue)"
                onClick={() => void singer.requeue(e)}
              >
                ↺
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function SongRow(props: { title: string; artist: string; filepath: string; extra: string[]; favorite?: boolean }) {
  const { singer, replace } = useConsole().show;
  const row = { song_title: props.title, song_artist: props.artist, filepath: props.filepath };
  const has = !!props.filepath;
  return (
    <li
      class={`song-row${has ? "" : " missing"}`}
      tabIndex={0}
      draggable={has}
      title={
        has
          ? props.favorite
            ? "Double-click or drag to Active Queue to request"
            : "Double-click or drag to Active Queue to request again"
          : "Not in the current library"
      }
      onDragStart={(e) => e.dataTransfer?.setData(DRAG_JSON, JSON.stringify(row))}
      onDblClick={() => void singer.requestAgain(row)}
      onKeyDown={(e) => e.key === "Enter" && void singer.requestAgain(row)}
    >
      <span class="queue-song">
        <strong>{props.favorite ? `⭐ ${props.title}` : props.title}</strong>
        <span class="muted">{props.artist}</span>
      </span>
      <span class="song-meta">
        {props.extra.map((t) => (
          <span key={t}>{t}</span>
        ))}
        {has ? null : <span class="tag">not in library</span>}
      </span>
      {replace.target.value && has ? (
        <button
          type="button"
          class="mini primary"
          onClick={() => void replace.useSong({ file: props.filepath, title: props.title, artist: props.artist })}
        >
          Use this
        </button>
      ) : null}
    </li>
  );
}

function HistoryColumn() {
  const c = useConsole();
  const { singer } = c.show;
  const selected = c.store.selectedSingerIds.value.length > 0;
  const column = singer.column.value;
  const sort = singer.sort.value;
  return (
    <div class="singer-col">
      <div class="col-head">
        <div class="two-way" role="group" aria-label="History or favourites">
          <button
            type="button"
            class={column === "history" ? "active" : ""}
            aria-pressed={column === "history"}
            onClick={() => singer.showColumn("history")}
          >
            History
          </button>
          <button
            type="button"
            class={column === "favorites" ? "active" : ""}
            aria-pressed={column === "favorites"}
            onClick={() => singer.showColumn("favorites")}
          >
            Favorites
          </button>
        </div>
        {column === "history" ? (
          <span class="sort-buttons">
            {(Object.keys(SORT_LABELS) as SortKey[]).map((k) => (
              <button
                key={k}
                type="button"
                class={`mini${sort.key === k ? " active" : ""}`}
                title={`Sort by ${SORT_LABELS[k].toLowerCase()}`}
                onClick={() => singer.sortBy(k)}
              >
                {SORT_LABELS[k]}
                {sort.key === k ? (sort.ascending ? " ↑" : " ↓") : ""}
              </button>
            ))}
          </span>
        ) : null}
      </div>
      {column === "history" ? (
        !selected ? (
          <div class="empty-block">
            <strong>No singer selected</strong>
            <span>Recent requests appear here once a singer is selected.</span>
          </div>
        ) : singer.problems.value.history ? (
          <p class="card-error" role="alert">
            ⚠️ {singer.problems.value.history}
          </p>
        ) : singer.history.value.length === 0 ? (
          <div class="empty-block">
            <strong>No history yet</strong>
            <span>Songs completed for this singer (tonight or any past show) appear here.</span>
          </div>
        ) : (
          <ul class="queue-list" aria-label="History">
            {sortRows(singer.history.value, sort).map((h) => (
              <SongRow
                key={`${h.song_artist}|${h.song_title}`}
                title={h.song_title}
                artist={h.song_artist}
                filepath={h.filepath}
                extra={[`${h.times_sung}× sung`, `last ${localDate(h.last_sung)}`]}
              />
            ))}
          </ul>
        )
      ) : !selected ? (
        <div class="empty-block">
          <strong>No singer selected</strong>
          <span>Singer favorites will appear here once a singer is selected.</span>
        </div>
      ) : singer.problems.value.favorites ? (
        <p class="card-error" role="alert">
          ⚠️ {singer.problems.value.favorites}
        </p>
      ) : singer.favorites.value.length === 0 ? (
        <div class="empty-block">
          <strong>No favorites saved</strong>
          <span>Songs the singer stars in the phone app appear here (linked accounts only).</span>
          <span>Favorites saved in the PWA by this singer will appear here.</span>
        </div>
      ) : (
        <ul class="queue-list" aria-label="Favorites">
          {singer.favorites.value.slice(0, FAVORITES_SHOWN).map((f) => (
            <SongRow
              key={`${f.song_artist}|${f.song_title}`}
              favorite
              title={f.song_title}
              artist={f.song_artist}
              filepath={f.filepath}
              extra={["Saved Favorite", `${f.times_sung}× sung`]}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

function QueueMenu() {
  const c = useConsole();
  const { singer, dialogs } = c.show;
  const m = singer.menu.value;
  if (!m) return null;
  const close = () => (singer.menu.value = null);
  const v = m.versions;
  return (
    <PopMenu x={m.x} y={m.y} label={m.entry.song_title} onClose={close} fit={{ right: 320, bottom: 260 }}>
      <div class="menu-title">{m.entry.song_title}</div>
      <div class="menu-note">Song actions &amp; versions</div>
      <button
        type="button"
        role="menuitem"
        class="menu-item"
        onClick={() => ((singer.menu.value = null), (singer.changeSong.value = m.entry))}
      >
        🔄 Change song…
      </button>
      <button
        type="button"
        role="menuitem"
        class="menu-item"
        onClick={() => {
          close();
          void dialogs.openQuarantine({ requestId: m.entry.request_id, title: m.entry.song_title, report: "status" });
        }}
      >
        ☣️ Quarantine song file…
      </button>
      <hr />
      <div class="menu-note">Song versions:</div>
      {v === null ? (
        <span class="menu-note">Loading…</span>
      ) : v.length === 0 ? (
        <span class="menu-note">Not in the catalog by this name</span>
      ) : v.length === 1 ? (
        <span class="menu-note">Only one version in the library</span>
      ) : (
        v.map((x) => (
          <button
            key={x.id}
            type="button"
            role="menuitem"
            class="menu-item"
            title="Make this the default version — the queued copy switches too"
            onClick={() => void singer.chooseVersion(x)}
          >
            {x.is_default_version ? "✓ " : ""}
            {versionCode(x)} — {x.filename}
          </button>
        ))
      )}
    </PopMenu>
  );
}

export function SingerPanelView() {
  const c = useConsole();
  const { label, replace, singerDialogs } = c.show;
  const ids = c.store.selectedSingerIds.value;
  const single = ids.length === 1;
  return (
    <section class="pane pane-singer" aria-label="Selected singer">
      <div class="singer-head">
        <h2 class="pane-title">{label.value ? `Singer: ${label.value}` : "Selected Singer Details"}</h2>
        {single ? (
          <>
            <button type="button" class="mini" title="Rename singer" onClick={() => singerDialogs.openRename(ids)}>
              ✎
            </button>
            <button
              type="button"
              class="mini"
              title="Merge into another singer (same person, duplicate entry)"
              onClick={() => singerDialogs.openMerge(ids[0])}
            >
              ⇄
            </button>
          </>
        ) : null}
      </div>
      <p class="pane-sub">
        {replace.target.value
          ? 'Replace mode: choose a queued song or a history/favorite ("Use this") to take its place.'
          : label.value
            ? "Queue on the left. History on the right."
            : "Pick a singer to start filling these panels."}
      </p>
      <div class="singer-cols">
        <QueueColumn />
        <HistoryColumn />
      </div>
      <QueueMenu />
    </section>
  );
}
