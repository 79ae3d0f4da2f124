// The "✅ Pre-show Check" card: runs the check and shows each row with its fix button.
import { useMemo } from "preact/hooks";
import { STATUS_ICONS, createPreShow, fixButtonFor, summaryText, type PreShow } from "./preshow";

const BORDERS: Record<string, string> = { fail: "#b33", warn: "#b90" };

export function PreShowPanel(props: {
  selectedGigLabel?: string | null;
  lyricsWindowOpen?: boolean;
  rotationWindowOpen?: boolean;
  onAction: (action: string) => void;
  check?: PreShow;
}) {
  const p = useMemo(() => props.check ?? createPreShow(), []);
  const rows = p.rows.value;
  const run = () =>
    void p.run({
      selectedGigLabel: props.selectedGigLabel ?? null,
      lyricsWindowOpen: props.lyricsWindowOpen ?? false,
      rotationWindowOpen: props.rotationWindowOpen ?? false,
    });
  return (
    <section class="settings-card" aria-label="Pre-show Check">
      <h3>✅ Pre-show Check</h3>
      <p class="muted">
        One pass over everything that ruins a show at 9 pm: library reachable, audio outputs connected, singer relays
        up, gig/DJ/tips/duplicate policy set, screens open, updates handled. Run it while loading in.
      </p>
      <div>
        <button type="button" class="primary" disabled={p.running.value} onClick={run}>
          {p.running.value ? "Checking…" : rows.length ? "Run Again" : "Run Pre-show Check"}
        </button>
      </div>
      {p.error.value ? <p class="muted card-error">{p.error.value}</p> : null}
      {rows.length ? (
        <>
          <p class="preshow-summary">
            {summaryText(p.fails.value, p.warns.value, p.lastRun.value, (d) => d.toLocaleTimeString())}
          </p>
          <ul class="preshow-rows">
            {rows.map((r) => {
              const fix = fixButtonFor(r);
              return (
                <li
                  key={r.id}
                  class="preshow-row"
                  data-status={r.status}
                  style={{ borderColor: BORDERS[r.status] ?? "var(--border, #333)" }}
                >
                  <span class="preshow-icon">{STATUS_ICONS[r.status] ?? ""}</span>
                  <div class="preshow-text">
                    <strong>{r.label}</strong>
                    <div class="muted">{r.detail}</div>
                  </div>
                  {fix && r.action ? (
                    <button type="button" onClick={() => props.onAction(r.action!)}>
                      {fix}
                    </button>
                  ) : null}
                </li>
              );
            })}
          </ul>
        </>
      ) : null}
    </section>
  );
}
