// The library page's health cards: statistics with the songbook export, failures, missing
// files, the zip audit, redundant copies, duplicate spellings, artist variants and the cleanup.
import { inputValue } from "../show/common/Modal";
import { MISSING_SHOWN } from "./missing";
import type { LibraryPage } from "./page";
import { cleanupSummary, grouped } from "./texts";

// The statistics row and the failed checks, shown near the top of the page.
export function HealthSummary({ p }: { p: LibraryPage }) {
  return (
    <>
      <Stats p={p} />
      <Failures p={p} />
    </>
  );
}

// The maintenance cards, below the everyday ones.
export function HealthCards({ p }: { p: LibraryPage }) {
  return (
    <>
      <Missing p={p} />
      <Audit p={p} />
      <Redundant p={p} />
      <Spellings p={p} />
      <Variants p={p} />
      <Cleanup p={p} />
    </>
  );
}

function Tile({ n, label, warn }: { n: number; label: string; warn?: boolean }) {
  return (
    <div class={`stat-tile${warn ? " warn" : ""}`}>
      <strong>{grouped(n)}</strong>
      <span>{label}</span>
    </div>
  );
}

function Stats({ p }: { p: LibraryPage }) {
  const s = p.health.stats.value;
  const missing = p.health.missing.value.length;
  if (!s) return null;
  return (
    <section class="settings-card" aria-label="Library statistics">
      <div class="stat-tiles">
        <Tile n={s.total_songs} label="songs" />
        <Tile n={s.distinct_artists} label="artists" />
        <Tile n={s.duplicate_groups} label="duplicate groups" />
        <Tile n={s.unparsed} label="unparsed" warn={s.unparsed > 0} />
        <Tile n={missing} label="missing files" warn={missing > 0} />
      </div>
      <div class="badges">
        {(Array.isArray(s.brands) ? s.brands : []).slice(0, 10).map(([code, n]) => (
          <span key={code} class="badge">
            {code} {grouped(n)}
          </span>
        ))}
      </div>
      <div>
        <button type="button" onClick={() => void p.health.exportSongbook()}>
          Export Songbook CSV
        </button>
      </div>
    </section>
  );
}

function Failures({ p }: { p: LibraryPage }) {
  const lines = p.health.failures.value;
  if (lines.length === 0) return null;
  return (
    <section class="settings-card warn-card" aria-label="Library health">
      <h3>Library Health — some checks failed</h3>
      {lines.map((l) => (
        <p key={l}>⚠️ {l}</p>
      ))}
    </section>
  );
}

function Missing({ p }: { p: LibraryPage }) {
  const list = p.health.missing.value;
  if (list.length === 0) return null;
  const busy = p.busy.value;
  return (
    <section class="settings-card" aria-label="Missing files">
      <h3>Missing Files ({grouped(list.length)})</h3>
      <p class="muted">These catalog entries point at files that are no longer in the library folder.</p>
      <div>
        <button type="button" disabled={busy} onClick={() => p.health.removeAllMissing()}>
          Remove All From Catalog
        </button>
      </div>
      <ul class="library-list">
        {list.slice(0, MISSING_SHOWN).map((s) => (
          <li key={s.id} class="unparsed-row">
            <span>
              {s.artist} - {s.title}
            </span>
            <span class="muted">{s.filepath}</span>
            <button type="button" disabled={busy} onClick={() => void p.health.removeMissing([s.id])}>
              Remove
            </button>
          </li>
        ))}
      </ul>
      {list.length > MISSING_SHOWN ? (
        <p class="muted">…and {grouped(list.length - MISSING_SHOWN)} more (Remove All covers them).</p>
      ) : null}
    </section>
  );
}

function Audit({ p }: { p: LibraryPage }) {
  const h = p.health;
  const result = h.audit.value;
  return (
    <section class="settings-card" aria-label="Corrupt file audit">
      <h3>Corrupt File Audit</h3>
      <p class="muted">Opens every zip in the library and lists the ones that are damaged.</p>
      <div>
        <button type="button" disabled={h.auditing.value || p.busy.value} onClick={() => void h.runAudit()}>
          {h.auditing.value ? "Auditing…" : "Run Audit"}
        </button>
      </div>
      {result === null ? null : result.length === 0 ? (
        <p>Every zip opened cleanly — no problems found.</p>
      ) : (
        <>
          {result.map((a) => (
            <p key={a.filepath} class="audit-line">
              ⚠️ {a.filepath} — {a.reason}
            </p>
          ))}
          <div>
            <button type="button" disabled={p.busy.value} onClick={() => h.quarantineFlagged()}>
              Quarantine All Flagged ({grouped(result.length)})
            </button>
          </div>
        </>
      )}
    </section>
  );
}

function Redundant({ p }: { p: LibraryPage }) {
  const x = p.health.exact.value;
  if (x.clusters.length === 0) return null;
  return (
    <section class="settings-card" aria-label="Redundant copies">
      <h3>Redundant Copies ({grouped(x.total_clusters)} groups)</h3>
      <p class="muted">The same pressing of a song (same brand, disc and track) is in the library more than once.</p>
      <div>
        <button type="button" disabled={p.busy.value} onClick={() => p.health.quarantineExtras()}>
          Quarantine Extra Copies ({grouped(x.total_extra_copies)})
        </button>
      </div>
      {x.clusters.length < x.total_clusters ? (
        <p class="muted">
          Showing the first {grouped(x.clusters.length)} of {grouped(x.total_clusters)} groups — the quarantine button
          covers all of them.
        </p>
      ) : null}
      <div class="health-list">
        {x.clusters.map((c, i) => (
          <div key={i} class="cluster">
            <p>✅ keep: {c[0]?.filepath}</p>
            {c.slice(1).map((s) => (
              <p key={s.id} class="muted">
                📤 quarantine: {s.filepath}
              </p>
            ))}
          </div>
        ))}
      </div>
    </section>
  );
}

function Spellings({ p }: { p: LibraryPage }) {
  const h = p.health;
  const { pairs, total } = h.near.value;
  if (pairs.length === 0) return null;
  return (
    <section class="settings-card" aria-label="Possible duplicate spellings">
      <h3>Possible Duplicate Spellings ({grouped(total)})</h3>
      {pairs.length < total ? (
        <p class="muted">
          Showing the first {grouped(pairs.length)} of {grouped(total)} — merge these and refresh to work through the
          rest.
        </p>
      ) : null}
      <div class="health-list">
        {pairs.map((pair) => {
          const key = h.pairKey(pair);
          return (
            <div key={key} class="pair-row">
              <strong>{pair.artist}</strong>
              <span>
                "{pair.title_a}" ({pair.count_a}) vs "{pair.title_b}" ({pair.count_b})
              </span>
              <input
                type="text"
                aria-label="Merged title"
                placeholder="Merged title"
                value={h.mergeTitles.value[key] ?? ""}
                onInput={(e) => (h.mergeTitles.value = { ...h.mergeTitles.value, [key]: inputValue(e) })}
              />
              <button type="button" disabled={p.busy.value} onClick={() => h.mergePair(pair)}>
                Merge & rename files
              </button>
              <button
                type="button"
                title="These are genuinely different songs — hide this pair for good"
                disabled={p.busy.value}
                onClick={() => void h.dismissPair(pair)}
              >
                Not a duplicate
              </button>
            </div>
          );
        })}
      </div>
    </section>
  );
}

function Variants({ p }: { p: LibraryPage }) {
  const h = p.health;
  const { clusters, total } = h.variants.value;
  if (clusters.length === 0) return null;
  return (
    <section class="settings-card" aria-label="Artist spelling variants">
      <h3>Artist Spelling Variants ({grouped(total)})</h3>
      {clusters.length < total ? (
        <p class="muted">
          Showing the first {grouped(clusters.length)} of {grouped(total)} — consolidate these and refresh to work
          through the rest.
        </p>
      ) : null}
      <div class="health-list">
        {clusters.map((c, i) => (
          <div key={i} class="pair-row" role="radiogroup" aria-label={`Spellings of ${c.variants[0]?.[0] ?? ""}`}>
            {c.variants.map(([spelling, n]) => (
              <label key={spelling}>
                <input
                  type="radio"
                  name={`variant-${i}`}
                  checked={h.chosenSpelling.value[i] === spelling}
                  onChange={() => {
                    const next = [...h.chosenSpelling.value];
                    next[i] = spelling;
                    h.chosenSpelling.value = next;
                  }}
                />{" "}
                {spelling} ({n})
              </label>
            ))}
            <button type="button" disabled={p.busy.value} onClick={() => h.consolidate(i)}>
              Consolidate
            </button>
          </div>
        ))}
      </div>
    </section>
  );
}

function Cleanup({ p }: { p: LibraryPage }) {
  const h = p.health;
  const r = h.cleanup.value;
  const working = h.cleaning.value;
  return (
    <section class="settings-card" aria-label="Loose file cleanup">
      <h3>Loose File Cleanup</h3>
      <p class="muted">
        Zips loose MP3+CDG pairs into single files and moves MP3s without graphics out of the library.
      </p>
      <div class="card-actions">
        <button type="button" disabled={working} onClick={() => void h.previewCleanup()}>
          {working ? "Working…" : "Preview"}
        </button>
        <button type="button" disabled={working || !h.canRunCleanup()} onClick={() => h.runCleanup()}>
          {working ? "Working…" : "Run Cleanup"}
        </button>
      </div>
      {r ? (
        <div class="cleanup-result">
          <p>{cleanupSummary(r)}</p>
          {r.moved.length > 0 ? <p class="muted">Moved files go to: {r.moved_dir}</p> : null}
          {r.zipped.length + r.moved.length + r.skipped.length === 0 ? (
            <p>Library is already clean — nothing loose found.</p>
          ) : null}
          {r.zipped.map((z) => (
            <p key={`z${z}`}>📦 {z}</p>
          ))}
          {r.moved.map((m) => (
            <p key={`m${m}`}>📤 {m}</p>
          ))}
          {r.skipped.map((s) => (
            <p key={`s${s}`} class="skipped">
              ⚠️ {s}
            </p>
          ))}
        </div>
      ) : null}
    </section>
  );
}
