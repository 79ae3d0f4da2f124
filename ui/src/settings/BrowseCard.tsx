// The "🔎 Browse Before You Go" card: the catalogue preview switch and each coded venue's QR.
import { useEffect, useMemo } from "preact/hooks";
import { useConsole } from "../services/console/context";
import { type Browse, NO_CODES, createBrowse } from "./browse";

export function BrowseCard({ b }: { b: Browse }) {
  const on = b.enabled.value;
  const venues = b.venues.value;
  return (
    <section class="settings-card" aria-label="Browse Before You Go">
      <h3>🔎 Browse Before You Go</h3>
      <p class="muted">
        Anyone who knows one of your venue show codes can preview your song list — no login, no live show required. It's
        on by default: a browsable catalog is a selling point, and it's the same code already on your crowd-screen QR.
      </p>
      <label class="controls-row">
        <input
          type="checkbox"
          checked={on}
          disabled={b.saving.value || !b.signedIn()}
          onChange={(e) => void b.toggle((e.currentTarget as HTMLInputElement).checked)}
        />
        <span>Let people preview my song list before the show</span>
      </label>
      {!b.signedIn() ? <p class="muted">Sign in on the Gigs tab to change this.</p> : null}
      {b.message.value ? (
        <p class="card-warning" role="alert">
          ⚠️ {b.message.value}
        </p>
      ) : null}
      {on && b.signedIn() ? (
        venues.length === 0 ? (
          <p class="muted">{NO_CODES}</p>
        ) : (
          <ul class="venue-codes">
            {venues.map((v) => (
              <li key={v.id}>
                {v.qr ? <img src={v.qr} width={160} height={160} alt={`QR code for ${v.name}`} /> : null}
                <strong>{v.name}</strong>
                <small>Code: {v.code}</small>
              </li>
            ))}
          </ul>
        )
      ) : null}
    </section>
  );
}

// The card over the console's cloud client, loaded once the page opens.
export function BrowseSection() {
  const c = useConsole();
  const b = useMemo(() => createBrowse(c.link.client), []);
  // Loads once the rig is signed in (the account may arrive after the page opened).
  const signedIn = c.link.account.token.value !== "";
  useEffect(() => void b.load(), [signedIn]);
  return <BrowseCard b={b} />;
}
