// The "📱 Singer Phones", "🚫 Blocked Songs" and "🚫 Banned Singers" cards.
import type { BlockedSongs } from "./blocked";
import { groupBlocked } from "./blocked";
import { banKind, singersLabel, type createBans, type createSingerPhones, type ShowConfig } from "./singers";

type Phones = ReturnType<typeof createSingerPhones>;
type Bans = ReturnType<typeof createBans>;

const TIP_FIELDS: { field: keyof ShowConfig; label: string; placeholder: string }[] = [
  { field: "tip_venmo", label: "Venmo username", placeholder: "@your-venmo" },
  { field: "tip_paypal", label: "PayPal.me name", placeholder: "yourname" },
  { field: "tip_cashapp", label: "Cash App cashtag", placeholder: "$yourtag" },
  { field: "tip_custom_url", label: "Custom link", placeholder: "https://…" },
  { field: "tip_custom_label", label: "Custom link label", placeholder: "Buy me a beer" },
];

const text = (e: Event) => (e.currentTarget as HTMLInputElement).value;

export function SingerPhonesCard({ s }: { s: Phones }) {
  const c = s.config.value;
  return (
    <section class="settings-card" id="card-singer-app" aria-label="Singer Phones">
      <h3>📱 Singer Phones</h3>
      {s.error.value ? <p class="card-warning">⚠️ {s.error.value}</p> : null}
      <label class="settings-field">
        <span>Maximum singers per song</span>
        <select
          value={String(c.max_singers)}
          onChange={(e) => void s.change("max_singers", Number((e.currentTarget as HTMLSelectElement).value))}
        >
          {[1, 2, 3, 4].map((n) => (
            <option key={n} value={String(n)}>
              {singersLabel(n)}
            </option>
          ))}
        </select>
      </label>
      <p class="muted">Sets the microphone choices on singer phones and kiosks. Existing requests stay in the queue.</p>
      <p>What singers see on their phones: the on-deck alert and your tip buttons.</p>
      <label class="settings-field">
        <span>On-Deck Message {s.saved.value ? <small class="saved-mark">saved ✓</small> : null}</span>
        <input
          type="text"
          value={c.on_deck_message}
          placeholder="You are #2 in line — please make your way to the DJ/Host/Stage."
          onChange={(e) => void s.change("on_deck_message", text(e))}
        />
      </label>
      <p class="muted">
        Shown (with a chime and a buzz) on a singer's phone the moment they reach the on-deck spot. Leave blank for the
        default.
      </p>
      <h4>💸 Tips</h4>
      <p class="muted">
        Enter whatever you use — every filled-in handle appears behind a "Tip the Host" button on singer phones,
        deep-linked to the app.
      </p>
      <div class="settings-grid">
        {TIP_FIELDS.map((f) => (
          <label key={f.field} class="settings-field">
            <span>{f.label}</span>
            <input
              type="text"
              value={String(c[f.field] ?? "")}
              placeholder={f.placeholder}
              onChange={(e) => void s.change(f.field, text(e))}
            />
          </label>
        ))}
      </div>
    </section>
  );
}

export function BlockedSongsCard({ b }: { b: BlockedSongs }) {
  const gig = b.gig.value;
  const groups = groupBlocked(b.entries.value);
  const local = b.local.value;
  const offline = b.offline.value;
  const busy = b.busy.value;
  return (
    <section class="settings-card" aria-label="Blocked Songs">
      <h3>🚫 Blocked Songs{gig ? " (this gig)" : ""}</h3>
      <p class="muted">
        Songs on this list can't be requested at {gig ? "the selected gig" : "shows without a gig selected"} — they're
        hidden from singer phones and refused on every request path (phone, kiosk, LAN, and your own add buttons). There
        is no override; unblock a song to allow it again. The song stays in your library, and other gigs are unaffected.
        The list is saved to your Orvella account, so it's the same everywhere; the last copy keeps working offline.
      </p>
      {!gig ? (
        <p>Select a gig to manage its blocked songs.</p>
      ) : (
        <>
          {offline ? (
            <p class="card-warning">
              Offline — showing the last saved list (still enforced). Reconnect to make changes.
            </p>
          ) : null}
          <input
            type="search"
            aria-label="Search your library to block a song"
            placeholder="Search your library to block a song…"
            disabled={offline}
            value={b.query.value}
            onInput={(e) => b.setQuery(text(e))}
          />
          {b.searching.value ? <p class="muted">Searching…</p> : null}
          {!b.searching.value && b.searched.value && b.results.value.length === 0 ? (
            <p class="muted">No library songs match "{b.searched.value}".</p>
          ) : null}
          <ul class="settings-list">
            {b.results.value.map((r) => {
              const blocked = b.isBlocked(r);
              return (
                <li key={r.id}>
                  <span>
                    {r.artist ? `${r.artist} — ` : ""}
                    {r.title}
                  </span>
                  <button type="button" disabled={blocked || busy || offline} onClick={() => void b.block(r)}>
                    {blocked ? "Blocked" : "Block"}
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
      <ul class="settings-list" aria-label="Blocked songs">
        {groups.map((g) => (
          <li key={g.ids.join(",")}>
            <span>
              {g.artist} — {g.title}
            </span>
            <button
              type="button"
              title="Allow this song again"
              disabled={busy || offline}
              onClick={() => void b.unblock(g)}
            >
              Unblock
            </button>
          </li>
        ))}
        {local.map((l) => (
          <li key={`${l.artist}\u0000${l.title}`}>
            <span>
              {l.artist} — {l.title}{" "}
              <small class="muted">
                {gig ? "not in library — enforced on this computer only" : "this computer only (no gig selected)"}
              </small>
            </span>
            <button type="button" title="Remove this entry" disabled={busy} onClick={() => void b.removeLocal(l)}>
              Remove
            </button>
          </li>
        ))}
      </ul>
      {groups.length === 0 && local.length === 0 ? (
        <p class="muted">No blocked songs for {gig ? "this gig" : "the default show"}.</p>
      ) : null}
      {b.status.value ? <p class="settings-status">{b.status.value}</p> : null}
    </section>
  );
}

export function BannedSingersCard({ bans }: { bans: Bans }) {
  const list = bans.bans.value;
  return (
    <section class="settings-card" aria-label="Banned Singers">
      <h3>🚫 Banned Singers</h3>
      <p class="muted">
        Singers banned from this show see "Connection rejected" and cannot reconnect until you unban them here. Bans are
        show-scoped and reversible — they never touch the singer's account, and a new-night reset clears the list. Ban
        from the rotation's right-click menu.
      </p>
      {bans.error.value ? <p class="card-warning">⚠️ {bans.error.value}</p> : null}
      {list.length === 0 ? (
        <p class="muted">No one is banned from this show.</p>
      ) : (
        <ul class="settings-list">
          {list.map((b) => (
            <li key={b.name}>
              <span>
                {b.name} <small class="muted">{banKind(b)}</small>
              </span>
              {bans.asking.value === b.name ? (
                <span class="controls-row">
                  Let them reconnect?
                  <button type="button" class="danger" onClick={() => void bans.unban(b.name)}>
                    Unban
                  </button>
                  <button type="button" onClick={() => (bans.asking.value = null)}>
                    Keep banned
                  </button>
                </span>
              ) : (
                <button type="button" onClick={() => (bans.asking.value = b.name)}>
                  Unban…
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
