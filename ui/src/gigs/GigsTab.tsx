// The Gigs tab: the gig this show runs under, an instant gig, the gig list, the venues and the
// new-gig form. Names and addresses from the cloud are rendered as text.
import { useEffect, useMemo } from "preact/hooks";
import { useConsole } from "../services/console/context";
import { createSignInForm } from "../cloud/signin";
import { inputValue } from "../show/common/Modal";
import { LAN_ONLY } from "../link/showLink";
import { type GigsPage, createGigsPage, venueDeleteQuestion } from "./page";
import { DAY_LONG, DAY_SHORT, type Gig, ORDINALS, gigTimeText, isTonight, orderGigs, scheduleText } from "./schedule";

export function GigsTab() {
  const c = useConsole();
  const { store } = c;
  const page = useMemo(
    () =>
      createGigsPage({
        client: c.link.client,
        gigs: () => store.gigs.value as Gig[],
        selectedGigId: () => store.selectedGigId.value,
        mode: () => store.showConnectionMode.value,
        onUseGig: (id) => c.link.link.useGig(id),
        onGigsChanged: () => c.link.link.reloadGigs(),
        now: () => new Date(),
      }),
    [],
  );
  useEffect(() => void page.refresh(), [page, c.link.account.token.value]);
  const lan = store.showConnectionMode.value === "lan";
  const signedIn = c.link.account.token.value !== "";
  const offline = signedIn && !store.cloudConnected.value && !lan;
  return (
    <div class="gigs-page">
      <header class="gigs-head">
        <div>
          <p class="eyebrow">Your gigs</p>
          <h2>Gigs</h2>
          <p class="muted">
            Pick the gig this show runs under, and add or delete gigs and venues. Changes go straight to your Orvella
            account in the cloud.
          </p>
        </div>
        <div class="card-actions">
          <button type="button" disabled={page.refreshing.value || !signedIn} onClick={() => void page.refresh()}>
            {page.refreshing.value ? "Refreshing…" : "Refresh"}
          </button>
        </div>
      </header>
      {page.notice.value ? (
        <p class={`notice ${page.notice.value.kind}`} role="status">
          {page.notice.value.text}
        </p>
      ) : null}
      {offline ? (
        <p class="notice warn">
          The cloud show is offline right now. The list below may be out of date, and changes need an internet
          connection.
        </p>
      ) : null}
      <div class="gigs-grid">
        <div class="gigs-col">
          <ThisShow page={page} lan={lan} />
          <InstantGig page={page} signedIn={signedIn} />
          <Account />
        </div>
        <div class="gigs-col gigs-main">
          <GigForm page={page} signedIn={signedIn} />
          <GigList page={page} lan={lan} signedIn={signedIn} />
        </div>
        <div class="gigs-col">
          <Venues page={page} signedIn={signedIn} />
        </div>
      </div>
    </div>
  );
}

function ThisShow({ page, lan }: { page: GigsPage; lan: boolean }) {
  const { store } = useConsole();
  const gig = (store.gigs.value as Gig[]).find((g) => g.id === store.selectedGigId.value);
  return (
    <section class="settings-card gigs-this-show" aria-label="This show">
      <h3>This show</h3>
      {lan ? (
        <>
          <strong>LAN only — this network</strong>
          <p class="muted">
            Singers must be on this Wi-Fi and use the local QR code. Pick a gig below to go back online.
          </p>
        </>
      ) : gig ? (
        <>
          <strong>{gig.venue_name || "Unnamed venue"}</strong>
          <p class="muted">
            {scheduleText(gig)} · {store.cloudConnected.value ? "Online" : "Offline — reconnecting"}
          </p>
        </>
      ) : (
        <>
          <strong>No gig picked</strong>
          <p class="muted">Start an instant gig or pick one below.</p>
        </>
      )}
      {!lan ? (
        <div class="card-actions">
          <button
            type="button"
            title="Run without the cloud: singers join on this network only"
            onClick={() => void page.useGig(LAN_ONLY)}
          >
            Switch to LAN only
          </button>
        </div>
      ) : null}
    </section>
  );
}

function InstantGig({ page, signedIn }: { page: GigsPage; signedIn: boolean }) {
  const i = page.instant.value;
  return (
    <section class="settings-card" aria-label="Instant gig">
      <h3>⚡ Instant gig</h3>
      <p class="muted">
        Start a show right now with no setup. Name and address are optional; with an address singers nearby see it on
        the map.
      </p>
      <input
        type="text"
        aria-label="Name (optional)"
        placeholder="Name (optional)"
        value={i.name}
        onInput={(e) => (page.instant.value = { ...i, name: inputValue(e) })}
      />
      <input
        type="text"
        aria-label="Address (optional)"
        placeholder="Address (optional)"
        value={i.address}
        onInput={(e) => (page.instant.value = { ...i, address: inputValue(e) })}
      />
      <div class="card-actions">
        <button
          type="button"
          class="primary"
          disabled={!signedIn || page.busy.value}
          onClick={() => void page.startInstantGig()}
        >
          {page.busy.value ? "Starting…" : "Start instant gig"}
        </button>
      </div>
    </section>
  );
}

// The host's cloud account: e-mail and password go to the cloud, the token it answers to the
// core. The cloud's refusal is written as text.
function Account() {
  const c = useConsole();
  const account = c.link.account;
  const form = useMemo(
    () =>
      createSignInForm({
        login: (email, password) => c.link.client.hostLogin(email, password),
        keep: (token, email) => c.link.signIn(token, email),
        signOut: () => c.link.signOut(),
      }),
    [],
  );
  const error = form.error.value ? (
    <p class="notice error" role="alert">
      {form.error.value}
    </p>
  ) : null;
  if (account.token.value) {
    return (
      <section class="settings-card" aria-label="Cloud account">
        <h3>Cloud account</h3>
        <p class="muted">{account.email.value ? `Signed in as ${account.email.value}.` : "Signed in."}</p>
        <div class="card-actions">
          <button type="button" disabled={form.busy.value} onClick={() => void form.signOut()}>
            {form.busy.value ? "Signing out…" : "Sign out"}
          </button>
        </div>
        {error}
      </section>
    );
  }
  return (
    <section class="settings-card" aria-label="Cloud account">
      <h3>Cloud account</h3>
      <p class="muted">
        Sign in with your Orvella account to list and create gigs. This computer keeps the sign-in, never your password.
      </p>
      <form
        class="gigs-sign-in"
        onSubmit={(e) => {
          e.preventDefault();
          void form.signIn();
        }}
      >
        <input
          type="email"
          aria-label="Email"
          placeholder="Email"
          autoComplete="username"
          value={form.email.value}
          onInput={(e) => (form.email.value = inputValue(e))}
        />
        <input
          type="password"
          aria-label="Password"
          placeholder="Password"
          autoComplete="current-password"
          value={form.password.value}
          onInput={(e) => (form.password.value = inputValue(e))}
        />
        <div class="card-actions">
          <button type="submit" class="primary" disabled={!form.canSubmit()}>
            {form.busy.value ? "Signing in…" : "Sign in"}
          </button>
        </div>
      </form>
      {error}
    </section>
  );
}

function GigForm({ page, signedIn }: { page: GigsPage; signedIn: boolean }) {
  const f = page.form.value;
  const vf = page.venueForm.value;
  const venues = page.venues.value;
  return (
    <section class="settings-card gigs-form" aria-label="New gig">
      <div class="gigs-form-head">
        <h3>{f.open ? "New gig" : "All gigs"}</h3>
        <button type="button" disabled={!signedIn} onClick={() => page.toggleForm()}>
          {f.open ? "Close" : "+ New gig"}
        </button>
      </div>
      {f.open ? (
        <div class="gigs-form-body">
          <label class="field-col">
            Venue
            {vf.open ? (
              <span class="gigs-venue-new">
                <input
                  type="text"
                  placeholder="Venue name"
                  aria-label="Venue name"
                  value={vf.name}
                  onInput={(e) => (page.venueForm.value = { ...vf, name: inputValue(e) })}
                />
                <input
                  type="text"
                  placeholder="Street address, city, state"
                  aria-label="Street address, city, state"
                  value={vf.address}
                  onInput={(e) => (page.venueForm.value = { ...vf, address: inputValue(e) })}
                />
                <button type="button" disabled={page.busy.value} onClick={() => void page.addVenue()}>
                  Add venue
                </button>
                <button type="button" onClick={() => (page.venueForm.value = { ...vf, open: false })}>
                  Cancel
                </button>
              </span>
            ) : (
              <span class="gigs-venue-pick">
                <select
                  value={f.venueId}
                  aria-label="Venue"
                  onChange={(e) => page.setForm({ venueId: (e.currentTarget as HTMLSelectElement).value })}
                >
                  {venues.length === 0 ? <option value="">No venues yet</option> : null}
                  {venues.map((v) => (
                    <option key={v.id} value={v.id}>
                      {v.name}
                    </option>
                  ))}
                </select>
                <button type="button" onClick={() => (page.venueForm.value = { ...vf, open: true })}>
                  + New venue
                </button>
              </span>
            )}
          </label>
          <fieldset class="gigs-often">
            <legend>How often</legend>
            {(
              [
                ["one_time", "One night"],
                ["weekly", "Weekly"],
                ["monthly", "Monthly"],
              ] as const
            ).map(([value, label]) => (
              <label key={value}>
                <input
                  type="radio"
                  name="gig-schedule"
                  checked={f.schedule === value}
                  onChange={() => page.setForm({ schedule: value })}
                />{" "}
                {label}
              </label>
            ))}
          </fieldset>
          {f.schedule === "one_time" ? (
            <label class="field-col">
              Date
              <input type="date" value={f.date} onInput={(e) => page.setForm({ date: inputValue(e) })} />
            </label>
          ) : f.schedule === "weekly" ? (
            <div class="field-col">
              Days
              <span class="chips">
                {DAY_SHORT.map((d, i) => (
                  <button
                    key={d}
                    type="button"
                    class={`chip${f.weekdays.includes(i) ? " active" : ""}`}
                    aria-pressed={f.weekdays.includes(i)}
                    onClick={() => page.toggleWeekday(i)}
                  >
                    {d}
                  </button>
                ))}
              </span>
            </div>
          ) : (
            <div class="field-col">
              Days
              <span class="controls-row">
                <select
                  aria-label="Which"
                  value={f.ordinal}
                  onChange={(e) => page.setForm({ ordinal: (e.currentTarget as HTMLSelectElement).value })}
                >
                  {ORDINALS.slice(0, 4).map((o) => (
                    <option key={o}>{o}</option>
                  ))}
                </select>
                <select
                  aria-label="Weekday"
                  value={f.weekday}
                  onChange={(e) => page.setForm({ weekday: (e.currentTarget as HTMLSelectElement).value })}
                >
                  {DAY_LONG.map((d) => (
                    <option key={d}>{d}</option>
                  ))}
                </select>
                <button type="button" onClick={() => page.addRule()}>
                  Add
                </button>
              </span>
              <span class="chips">
                {f.rules.map((r) => (
                  <span key={r} class="chip">
                    {r}{" "}
                    <button
                      type="button"
                      class="link-button"
                      aria-label={`Remove ${r}`}
                      onClick={() => page.removeRule(r)}
                    >
                      ×
                    </button>
                  </span>
                ))}
              </span>
            </div>
          )}
          <div class="controls-row">
            <label class="field-col">
              Starts
              <input type="time" value={f.start} onInput={(e) => page.setForm({ start: inputValue(e) })} />
            </label>
            <label class="field-col">
              Ends
              <input type="time" value={f.end} onInput={(e) => page.setForm({ end: inputValue(e) })} />
            </label>
          </div>
          <label>
            <input
              type="checkbox"
              checked={f.switchShow}
              onChange={(e) => page.setForm({ switchShow: (e.currentTarget as HTMLInputElement).checked })}
            />{" "}
            Switch this show to the new gig
          </label>
          <div class="card-actions">
            <button
              type="button"
              class="primary"
              disabled={page.busy.value || vf.open}
              onClick={() => void page.createGig()}
            >
              {page.busy.value ? "Saving…" : "Create gig"}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}

function GigList({ page, lan, signedIn }: { page: GigsPage; lan: boolean; signedIn: boolean }) {
  const { store } = useConsole();
  const now = new Date();
  const gigs = orderGigs(store.gigs.value as Gig[], now);
  const inUse = page.inUse();
  return (
    <section class="gigs-list" aria-label="Gig list">
      {gigs.length === 0 ? (
        <p class="muted">
          No gigs yet. Use <strong>+ New gig</strong> to set one up.
        </p>
      ) : (
        <ul>
          {gigs.map((g) => {
            const used = g.id === inUse;
            const confirming = page.confirmGig.value === g.id;
            const time = gigTimeText(g);
            return (
              <li key={g.id} class={`gig-row${used ? " in-use" : ""}`}>
                <div class="gig-main">
                  <div class="gig-title">
                    <strong>{g.venue_name || "Unnamed venue"}</strong>
                    {used ? <span class="badge online">This show</span> : null}
                    {isTonight(g, now) ? <span class="badge">Tonight</span> : null}
                    {g.is_live ? <span class="badge live">Live</span> : null}
                  </div>
                  <div class="muted">
                    {scheduleText(g)}
                    {time ? ` · ${time}` : ""}
                    {g.address ? ` · ${g.address}` : ""}
                  </div>
                </div>
                {confirming ? (
                  <div class="gig-confirm">
                    <span>
                      {g.is_live
                        ? "This gig is live. Deleting it ends that show and its requests."
                        : "Delete this gig for good?"}
                    </span>
                    <button
                      type="button"
                      class="danger"
                      disabled={page.busy.value}
                      onClick={() => void page.deleteGig(g.id)}
                    >
                      Delete
                    </button>
                    <button type="button" onClick={() => page.keep()}>
                      Keep
                    </button>
                  </div>
                ) : (
                  <div class="card-actions">
                    {!used ? (
                      <button type="button" onClick={() => void page.useGig(g.id)}>
                        Use for this show
                      </button>
                    ) : null}
                    <button
                      type="button"
                      disabled={used || !signedIn}
                      title={
                        used ? "This show is running on this gig. Switch to another gig first." : "Delete this gig"
                      }
                      onClick={() => page.askDeleteGig(g.id)}
                    >
                      Delete
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {!lan && gigs.some((g) => g.id === store.selectedGigId.value) ? (
        <p class="muted">To delete the gig this show is using, switch to another gig first.</p>
      ) : null}
    </section>
  );
}

function Venues({ page, signedIn }: { page: GigsPage; signedIn: boolean }) {
  const venues = page.venues.value;
  return (
    <section class="settings-card" aria-label="Venues">
      <div class="gigs-form-head">
        <h3>Venues</h3>
        <button type="button" disabled={!signedIn} onClick={() => page.openNewVenue()}>
          + New venue
        </button>
      </div>
      {venues.length === 0 ? (
        <p class="muted">No venues yet. Add one to start scheduling gigs.</p>
      ) : (
        <ul class="venue-list">
          {venues.map((v) => {
            const n = page.gigCount(v.id);
            const used = page.venueInUse(v.id);
            return (
              <li key={v.id} class="venue-row">
                <div>
                  <strong>{v.name}</strong>
                  <div class="muted">
                    {v.address || "No address"} · {n === 1 ? "1 gig" : `${n} gigs`}
                  </div>
                </div>
                {page.confirmVenue.value === v.id ? (
                  <div class="gig-confirm">
                    <span>{venueDeleteQuestion(v.name, n)}</span>
                    <button
                      type="button"
                      class="danger"
                      disabled={page.busy.value}
                      onClick={() => void page.deleteVenue(v.id)}
                    >
                      Delete
                    </button>
                    <button type="button" onClick={() => page.keep()}>
                      Keep
                    </button>
                  </div>
                ) : (
                  <button
                    type="button"
                    disabled={used || !signedIn}
                    title={
                      used
                        ? "This show is running on a gig at this venue. Switch to another gig first."
                        : "Delete this venue and its gigs"
                    }
                    onClick={() => page.askDeleteVenue(v.id)}
                  >
                    Delete
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
