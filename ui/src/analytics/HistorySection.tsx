// The analytics tab's history section: the venue report export, the history panel with its
// night bars and tables, the most-sung list and the singers' saved favourites. Names and titles
// from the history and the cloud are rendered as text.
import type { ComponentChildren } from "preact";
import type { HistoryPage, HistoryView } from "./historyPage";
import {
  type HistoryDetail,
  GIG_SCOPE_NOTE,
  NO_HISTORY,
  NO_PERFORMANCES,
  barTarget,
  clockOf,
  emptyLogText,
  filterFavorites,
  filterSung,
  historyLine,
  historyTitle,
  longDate,
  mostSung,
  nightBars,
  nightChoice,
  noFavoritesText,
  noMatchText,
  whenOf,
} from "./history";

const VIEWS: [HistoryView, string][] = [
  ["history", "📋 History & Venue Reports"],
  ["mostsung", "🎤 Most sung"],
  ["saved", "⭐ Saved favorites"],
];

const selectValue = (e: Event) => (e.currentTarget as HTMLSelectElement).value;

function Song({ title, artist }: { title: string; artist: string }) {
  return (
    <>
      {title} <span class="muted">{artist || "Unknown artist"}</span>
    </>
  );
}

export function HistorySection({ h }: { h: HistoryPage }) {
  const d = h.detail.value;
  const problem = h.loadProblem.value ? (
    <p class="card-error" role="alert">
      {h.loadProblem.value}
    </p>
  ) : null;
  if (!d) return problem;
  const view = h.view.value;
  return (
    <section class="analytics-history" aria-label="Performance history">
      {problem}
      <div class="list-tabs history-views" role="group" aria-label="History views">
        {VIEWS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            class={view === id ? "active" : ""}
            aria-pressed={view === id}
            onClick={() => void h.setView(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {view === "history" ? (
        <>
          <VenueReport h={h} d={d} />
          <HistoryPanel h={h} d={d} />
        </>
      ) : view === "mostsung" ? (
        <MostSung h={h} d={d} />
      ) : (
        <SavedFavorites h={h} />
      )}
    </section>
  );
}

function VenueReport({ h, d }: { h: HistoryPage; d: HistoryDetail }) {
  return (
    <section class="settings-card" aria-label="Venue report">
      <p class="eyebrow">Venue report</p>
      <h3>Export a night or gig</h3>
      <p class="muted">
        Date- and gig-scoped export of the permanent history: totals, hourly activity, peak hour, estimated wait, and a
        staffing read. CSV for spreadsheets; the printable report opens in any browser — print it to PDF for the venue.
      </p>
      <div class="controls-row">
        <select
          aria-label="Report night"
          value={h.reportNight.value}
          onChange={(e) => (h.reportNight.value = selectValue(e))}
        >
          <option value="">All nights</option>
          {d.all_nights.map((n) => (
            <option key={n.date} value={n.date}>
              {longDate(n.date)}
            </option>
          ))}
        </select>
        <select
          aria-label="Report gig"
          value={h.reportGig.value}
          onChange={(e) => (h.reportGig.value = selectValue(e))}
        >
          <option value="">All gigs</option>
          {h.gigs.value.map((g, i) => (
            <option key={`${g.gig_id}\u0000${g.gig_label}`} value={String(i)}>
              {g.gig_label}
            </option>
          ))}
        </select>
        <button type="button" onClick={() => void h.exportReport("csv")}>
          Export CSV…
        </button>
        <button type="button" onClick={() => void h.exportReport("html")}>
          Export Printable Report…
        </button>
      </div>
      {h.gigs.value.length === 0 ? <p class="muted">{GIG_SCOPE_NOTE}</p> : null}
      {h.exportStatus.value ? <p class="export-status">{h.exportStatus.value}</p> : null}
    </section>
  );
}

function HistoryPanel({ h, d }: { h: HistoryPage; d: HistoryDetail }) {
  const night = h.night.value;
  const bars = nightBars(d.all_nights, night);
  return (
    <section class="settings-card" aria-label="History">
      <div class="controls-row history-title">
        <h3>{historyTitle(night)}</h3>
        <select
          aria-label="History night"
          value={night}
          disabled={h.loading.value}
          onChange={(e) => void h.selectNight(selectValue(e))}
        >
          <option value="">All time (combined)</option>
          {d.all_nights.map((n) => (
            <option key={n.date} value={n.date}>
              {nightChoice(n)}
            </option>
          ))}
        </select>
      </div>
      <p class="muted">{historyLine(d, night)}</p>
      {d.all_nights.length === 0 ? (
        <p class="muted">{NO_HISTORY}</p>
      ) : bars.length > 0 ? (
        <div class="night-bars" aria-label="Nights">
          {bars.map((b) => (
            <button
              key={b.date}
              type="button"
              class={`night-bar${b.selected ? " active" : ""}`}
              aria-pressed={b.selected}
              title={b.tooltip}
              onClick={() => void h.selectNight(barTarget(b.date, night))}
            >
              <span>{b.label}</span>
              <span class="hour-bar">
                <span style={{ width: `${b.share * 100}%` }} />
              </span>
              <span>{b.performances}</span>
            </button>
          ))}
        </div>
      ) : null}
      {d.performances > 0 ? <Detail d={d} night={night} /> : null}
    </section>
  );
}

// One of the night's top lists, its first twelve rows.
function TopTable({
  label,
  head,
  rows,
}: {
  label: string;
  head: [string, string];
  rows: [ComponentChildren, number][];
}) {
  return (
    <div aria-label={label} role="region">
      <h4>{label}</h4>
      <table class="library-table">
        <thead>
          <tr>
            <th>{head[0]}</th>
            <th>{head[1]}</th>
          </tr>
        </thead>
        <tbody>
          {rows.slice(0, 12).map(([what, n], i) => (
            <tr key={i}>
              <td>{what}</td>
              <td>{n}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Detail({ d, night }: { d: HistoryDetail; night: string }) {
  return (
    <>
      <div class="history-tables">
        <TopTable
          label={night ? "Songs that night" : "All-time songs"}
          head={["Song", "Sung"]}
          rows={d.top_songs.map((s) => [<Song title={s.title} artist={s.artist} />, s.n])}
        />
        <TopTable
          label={night ? "Artists that night" : "All-time artists"}
          head={["Artist", "Sung"]}
          rows={d.top_artists.map((a) => [a.name, a.n])}
        />
        <TopTable
          label={night ? "Singers that night" : "All-time singers"}
          head={["Singer", "Songs"]}
          rows={d.top_singers.map((s) => [s.name, s.n])}
        />
      </div>
      <div role="region" aria-label={night ? "Set list" : "Latest performances"}>
        <h4>{night ? "Set list" : "Latest performances"}</h4>
        {d.log.length === 0 ? (
          <p class="muted">{emptyLogText(night)}</p>
        ) : (
          <table class="library-table">
            <thead>
              <tr>
                <th>{night ? "Time" : "When"}</th>
                <th>Singer</th>
                <th>Song</th>
                <th>Source</th>
              </tr>
            </thead>
            <tbody>
              {d.log.map((r, i) => (
                <tr key={i}>
                  <td>{night ? clockOf(r.sung_at) : whenOf(r.sung_at)}</td>
                  <td>{r.singer}</td>
                  <td>
                    <Song title={r.title} artist={r.artist} />
                  </td>
                  <td>{r.source}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </>
  );
}

function Filter({ h }: { h: HistoryPage }) {
  return (
    <input
      type="search"
      class="history-filter"
      aria-label="Filter"
      placeholder="Search singer, artist, or song…"
      value={h.filter.value}
      onInput={(e) => (h.filter.value = (e.currentTarget as HTMLInputElement).value)}
    />
  );
}

function MostSung({ h, d }: { h: HistoryPage; d: HistoryDetail }) {
  const filter = h.filter.value;
  const rows = filterSung(mostSung(d.log), filter);
  return (
    <section class="settings-card" aria-label="Most sung">
      <p class="eyebrow">Performance Log</p>
      <div class="controls-row history-title">
        <h3>Most Sung</h3>
        <Filter h={h} />
      </div>
      <p class="muted">
        Songs each singer has actually performed, most-sung first. This comes from your performance log, not from
        singers' saved favorites.
      </p>
      {d.log.length === 0 ? (
        <p class="muted">{NO_PERFORMANCES}</p>
      ) : rows.length === 0 ? (
        <p class="muted">{noMatchText(filter)}</p>
      ) : (
        <table class="library-table">
          <thead>
            <tr>
              <th>Singer</th>
              <th>Song</th>
              <th>Times sung</th>
              <th>Last Performed</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((g, i) => (
              <tr key={i}>
                <td>{g.singer}</td>
                <td>
                  <Song title={g.title} artist={g.artist} />
                </td>
                <td>{g.count}×</td>
                <td>{whenOf(g.last)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function SavedFavorites({ h }: { h: HistoryPage }) {
  const filter = h.filter.value;
  const f = h.favorites.value;
  const message = h.favoritesMessage.value;
  const songs = f ? filterFavorites(f.songs, filter) : [];
  return (
    <section class="settings-card" aria-label="Saved favorites">
      <p class="eyebrow">Singer Preferences</p>
      <div class="controls-row history-title">
        <h3>Saved Favorites</h3>
        <Filter h={h} />
      </div>
      <p class="muted">
        Songs singers starred in the singer app that are in your library, from singers who have performed or checked in
        at your shows. Guests can't save favorites.
      </p>
      {h.favoritesLoading.value ? (
        <p class="muted">Loading saved favorites…</p>
      ) : message ? (
        <div class="controls-row">
          <p class="analytics-error">{message}</p>
          <button type="button" onClick={() => void h.retryFavorites()}>
            Retry
          </button>
        </div>
      ) : !f ? null : f.songs.length === 0 ? (
        <p class="muted">{noFavoritesText(f.singer_count)}</p>
      ) : songs.length === 0 ? (
        <p class="muted">{noMatchText(filter)}</p>
      ) : (
        <table class="library-table">
          <thead>
            <tr>
              <th>Song</th>
              <th>Saved by</th>
              <th>Singers</th>
            </tr>
          </thead>
          <tbody>
            {songs.map((s, i) => (
              <tr key={`${s.song_id}-${i}`}>
                <td>
                  ⭐ {s.title} <span class="muted">{s.artist}</span>
                </td>
                <td>{s.count}</td>
                <td>{s.singers.join(", ")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
