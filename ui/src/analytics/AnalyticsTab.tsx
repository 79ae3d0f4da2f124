// The analytics tab: tonight's proof sheet with its metric cards, top lists, hourly bars,
// performance log and exports, and below it the permanent history.
import { useEffect, useMemo } from "preact/hooks";
import { useConsole } from "../services/console/context";
import { type Analytics, type AnalyticsEnv, createAnalytics, defaultAnalyticsEnv } from "./analytics";
import { waitText } from "./exports";
import { HistorySection } from "./HistorySection";
import { type HistoryEnv, createHistoryPage, defaultHistoryEnv } from "./historyPage";

const clockTime = (at: string): string => {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : d.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
};

export function AnalyticsTab(props: { env?: AnalyticsEnv; historyEnv?: HistoryEnv }) {
  const c = useConsole();
  const a = useMemo(() => createAnalytics(props.env ?? defaultAnalyticsEnv()), []);
  const h = useMemo(() => createHistoryPage(props.historyEnv ?? defaultHistoryEnv(c.link.client)), []);
  useEffect(() => {
    void a.refresh();
    void h.open();
  }, [a, h]);
  const gigId = c.store.selectedGigId.value;
  // The show name is the selected gig's venue; with none the exports fall back to the gig id.
  const gig = c.store.gigs.value.find((g) => g.id === gigId);
  const gigName = gig && typeof gig.venue_name === "string" ? gig.venue_name : "";
  return (
    <div class="analytics-page">
      <ShowSection a={a} gigName={gigName} gigId={gigId} />
      <HistorySection h={h} />
    </div>
  );
}

function Metric({ title, value, note }: { title: string; value: string | number; note: string }) {
  return (
    <div class="metric-card">
      <span class="metric-title">{title}</span>
      <strong>{value}</strong>
      <small>{note}</small>
    </div>
  );
}

export function ShowSection({ a, gigName, gigId }: { a: Analytics; gigName: string; gigId: string }) {
  const x = a.analytics.value;
  const s = x.summary;
  const maxHour = Math.max(1, ...x.hourly.map((h) => h.performances));
  const log = [...x.performances].slice(-50).reverse();
  return (
    <div class="analytics-show">
      <header class="analytics-head">
        <p class="eyebrow">Show analytics</p>
        <h2>Tonight's proof sheet</h2>
        <p class="muted">
          Exportable host report: singers, requests, completed songs, peak hour, applause, and which songs actually got
          performed.
        </p>
        <div class="card-actions">
          <button type="button" disabled={a.loading.value} onClick={() => void a.refresh()}>
            {a.loading.value ? "Refreshing…" : "Refresh"}
          </button>
          <button type="button" disabled={x.performances.length === 0} onClick={() => void a.copyCsv()}>
            Copy CSV
          </button>
          <button type="button" onClick={() => void a.copyScopedCsv(gigName, gigId)}>
            Copy Scoped CSV
          </button>
          <button type="button" onClick={() => a.printReport(gigName, gigId)}>
            Print Report
          </button>
          <button type="button" onClick={() => void a.copyJson()}>
            Copy JSON
          </button>
        </div>
        {a.error.value ? <p class="analytics-error">{a.error.value}</p> : null}
        {a.copied.value ? <p class="analytics-copied">{a.copied.value}</p> : null}
      </header>
      <div class="metric-cards">
        <Metric
          title="Completed"
          value={s.songs_completed}
          note={`${Math.round(s.completion_rate * 100)}% completion rate`}
        />
        <Metric
          title="Singers"
          value={s.total_singers}
          note={`${s.active_singers} active · ${s.paused_singers} paused`}
        />
        <Metric title="Queued" value={s.queued_requests} note={`${s.total_requests} total requests tracked`} />
        <Metric title="Avg wait" value={waitText(s.average_wait_secs)} note="Based on current line durations" />
        <Metric title="Peak hour" value={s.peak_hour ?? "—"} note="Most completed performances" />
        <Metric title="Applause" value={s.total_applause} note="Audience taps stamped to completed songs" />
      </div>
      <div class="library-columns">
        <section class="settings-card" aria-label="Top singers">
          <h3>Top singers</h3>
          {x.top_singers.length === 0 ? (
            <p class="muted">No completed singers yet.</p>
          ) : (
            <table class="library-table">
              <thead>
                <tr>
                  <th>Singer</th>
                  <th>Songs</th>
                  <th>Groups</th>
                  <th>Applause</th>
                </tr>
              </thead>
              <tbody>
                {x.top_singers.slice(0, 12).map((t) => (
                  <tr key={t.name}>
                    <td>{t.name}</td>
                    <td>{t.songs_completed}</td>
                    <td>{t.group_songs_completed}</td>
                    <td>{t.applause}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
        <section class="settings-card" aria-label="Top songs">
          <h3>Top songs</h3>
          {x.top_songs.length === 0 ? (
            <p class="muted">No completed songs yet.</p>
          ) : (
            <table class="library-table">
              <thead>
                <tr>
                  <th>Song</th>
                  <th>Sung</th>
                  <th>Applause</th>
                </tr>
              </thead>
              <tbody>
                {x.top_songs.slice(0, 12).map((t) => (
                  <tr key={`${t.song_title}\u0000${t.song_artist}`}>
                    <td>
                      {t.song_title} <span class="muted">{t.song_artist || "Unknown artist"}</span>
                    </td>
                    <td>{t.times_sung}</td>
                    <td>{t.applause}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      </div>
      <section class="settings-card" aria-label="Hourly activity">
        <div class="controls-row">
          <h3>Hourly activity</h3>
          <span class="muted">
            {s.solo_songs_completed} solo · {s.group_songs_completed} group
          </span>
        </div>
        {x.hourly.length === 0 ? (
          <p class="muted">No hourly data yet.</p>
        ) : (
          x.hourly.map((h) => (
            <div key={h.hour_label} class="hour-row">
              <span>{h.hour_label}</span>
              <span class="hour-bar">
                <span style={{ width: `${(h.performances / maxHour) * 100}%` }} />
              </span>
              <span>{h.performances}</span>
            </div>
          ))
        )}
      </section>
      <section class="settings-card" aria-label="Performance log">
        <h3>Performance log</h3>
        {log.length === 0 ? (
          <p class="muted">Complete a song and it will appear here.</p>
        ) : (
          <table class="library-table">
            <thead>
              <tr>
                <th>Time</th>
                <th>Singers</th>
                <th>Song</th>
                <th>Type</th>
                <th>Applause</th>
              </tr>
            </thead>
            <tbody>
              {log.map((p, i) => (
                <tr key={`${p.performed_at}-${i}`}>
                  <td>{clockTime(p.performed_at)}</td>
                  <td>{p.singer_names.join(" + ")}</td>
                  <td>
                    {p.song_title} <span class="muted">{p.song_artist}</span>
                  </td>
                  <td>{p.is_group ? "Group" : "Solo"}</td>
                  <td>{p.applause}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
