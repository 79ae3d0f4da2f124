// The stem service tab of the main window: the page head, the account card and the create card;
// the tracks card is in StemsTracks.tsx.
import { useEffect, useMemo } from "preact/hooks";
import { listenUntilUndone } from "../bridge";
import "../theme/stems.css";
import { stemsCore } from "../services/core";
import { type StemsEnv, type StemsPage, TITLE_SCREENS, createStemsPage } from "./page";
import { pickAudioFiles } from "./picker";
import { TracksCard } from "./StemsTracks";
import { baseName, plural, queueHeadline, queueItemLabel } from "./texts";

const value = (e: Event) => (e.currentTarget as HTMLInputElement).value;
const checked = (e: Event) => (e.currentTarget as HTMLInputElement).checked;

export function defaultStemsEnv(): StemsEnv {
  return {
    core: stemsCore,
    pickFiles: pickAudioFiles,
    confirm: (text) => globalThis.confirm(text),
    listen: listenUntilUndone,
  };
}

export function StemsTab(props: { env?: StemsEnv }) {
  const p = useMemo(() => createStemsPage(props.env ?? defaultStemsEnv()), []);
  useEffect(() => {
    void p.open();
    return () => p.close();
  }, [p]);
  return (
    <div class="stems-page">
      <header class="stems-head">
        <span class="stems-note" aria-hidden="true">
          ♪
        </span>
        <div>
          <p class="stems-eyebrow">KARAOKE CREATION STUDIO</p>
          <h2 class="stems-wordmark">Nimbral</h2>
          <p class="stems-tagline">Your music. Ready for the stage.</p>
          <p class="muted">Create an instrumental, a vocal guide, and synchronized karaoke lyrics from your audio.</p>
        </div>
      </header>
      <AccountCard p={p} />
      <CreateCard p={p} />
      <TracksCard p={p} />
    </div>
  );
}

function AccountCard({ p }: { p: StemsPage }) {
  const connected = p.connected.value;
  const badge = p.connecting.value
    ? "Connecting…"
    : connected
      ? `Connected${p.email.value ? ` — ${p.email.value}` : ""}`
      : "Not connected";
  const showForm = !connected || p.changingKey.value;
  const busy = p.loginBusy.value;
  const register = p.registerMode.value;
  return (
    <section class="settings-card stems-card" aria-label="Account">
      <div class="stems-card-head">
        <h3>Account</h3>
        <span class={`badge${connected ? " online" : " offline"}`} data-testid="nb-account-badge">
          {badge}
        </span>
      </div>
      {!showForm ? (
        <p>
          Signed in — your key is saved on this machine.{" "}
          <button type="button" class="link" onClick={() => (p.changingKey.value = true)}>
            Change key
          </button>
          {" · "}
          <button type="button" class="link" disabled={p.accountBusy.value} onClick={() => void p.newApiKey()}>
            New API key
          </button>
        </p>
      ) : (
        <div class="stems-login">
          <div class="stems-login-row">
            <input
              type="email"
              aria-label="Email"
              placeholder="Email"
              value={p.loginEmail.value}
              onInput={(e) => (p.loginEmail.value = value(e))}
            />
            <input
              type="password"
              aria-label="Password"
              placeholder="Password"
              value={p.loginPassword.value}
              onInput={(e) => (p.loginPassword.value = value(e))}
              onKeyDown={(e) => e.key === "Enter" && void p.signIn()}
            />
            <button
              type="button"
              class="primary"
              disabled={busy || !p.loginEmail.value.trim() || !p.loginPassword.value}
              onClick={() => void p.signIn()}
            >
              {register ? "Create account" : "Sign in"}
            </button>
            <button type="button" class="link" onClick={() => (p.registerMode.value = !register)}>
              {register ? "Have an account? Sign in" : "No account? Create one"}
            </button>
          </div>
          <div class="stems-login-row">
            <span class="muted"> · or paste an API key:</span>
            <input
              type="password"
              aria-label="API key"
              placeholder="nb_live_…"
              value={p.apiKey.value}
              onInput={(e) => (p.apiKey.value = value(e))}
              onKeyDown={(e) => e.key === "Enter" && void p.saveKey()}
            />
            <button type="button" onClick={() => void p.saveKey()}>
              {p.keySaved.value ? "Saved ✓" : "Save"}
            </button>
            {connected ? (
              <button type="button" onClick={() => (p.changingKey.value = false)}>
                Cancel
              </button>
            ) : null}
          </div>
          {p.loginError.value ? <p class="card-error">{p.loginError.value}</p> : null}
        </div>
      )}
      {connected && !p.emailVerified.value ? (
        <p class="card-warning">
          Verify your email before tracks can download.{" "}
          <button type="button" class="link" disabled={p.accountBusy.value} onClick={() => void p.resendVerification()}>
            Resend verification email
          </button>
        </p>
      ) : null}
      {p.accountMessage.value ? <p class="muted stems-account-message">{p.accountMessage.value}</p> : null}
    </section>
  );
}

function CreateCard({ p }: { p: StemsPage }) {
  const connected = p.connected.value;
  const staged = p.staged.value;
  const queue = p.queue.value;
  return (
    <section class="settings-card stems-card" aria-label="Make a karaoke track">
      <div class="stems-card-head">
        <div>
          <h4>01 / CREATE</h4>
          <h3>Make a karaoke track</h3>
        </div>
        {staged.length ? (
          <button type="button" disabled={!connected} onClick={() => void p.pickFiles()}>
            Add songs…
          </button>
        ) : null}
      </div>
      <p class="muted">
        Choose your audio, check the names, then process. Review the result before adding it to your library.
      </p>
      {!staged.length ? (
        <button type="button" class="stems-pick" disabled={!connected} onClick={() => void p.pickFiles()}>
          <strong>Choose audio files</strong>
          <span>MP3, WAV, FLAC, M4A, OGG or AAC</span>
          <span class="muted">
            {connected ? "Select one song or a whole batch" : "Connect your account to get started"}
          </span>
        </button>
      ) : (
        <>
          <ul class="stems-staged">
            {staged.map((f, i) => (
              <li key={`${f.path}-${i}`} class="stems-staged-file">
                <div class="stems-staged-name">
                  <span title={f.path}>{baseName(f.path)}</span>
                  <button type="button" aria-label={`Remove ${baseName(f.path)}`} onClick={() => p.dropStaged(i)}>
                    ✕
                  </button>
                </div>
                <div class="card-fields">
                  <label>
                    Artist
                    <input type="text" value={f.artist} onInput={(e) => p.updateStaged(i, { artist: value(e) })} />
                  </label>
                  <label>
                    Title
                    <input type="text" value={f.title} onInput={(e) => p.updateStaged(i, { title: value(e) })} />
                  </label>
                </div>
                <fieldset class="stems-options">
                  <legend>Processing options</legend>
                  <Option
                    label="Split backing vocals"
                    note="Separate lead and backing guides"
                    on={f.harmony}
                    set={(v) => p.updateStaged(i, { harmony: v })}
                  />
                  <Option
                    label="High quality"
                    note="Cleaner separation, longer processing"
                    on={f.hq}
                    set={(v) => p.updateStaged(i, { hq: v })}
                  />
                  <Option
                    label="Online lyrics"
                    note="Use published lyrics when available"
                    on={f.online_lyrics}
                    set={(v) => p.updateStaged(i, { online_lyrics: v })}
                  />
                  <label class="stems-option">
                    Intro title screen
                    <select
                      value={f.title_screen}
                      onChange={(e) =>
                        p.updateStaged(i, { title_screen: (e.currentTarget as HTMLSelectElement).value })
                      }
                    >
                      {TITLE_SCREENS.map((s) => (
                        <option key={s.id} value={s.id}>
                          {s.name}
                        </option>
                      ))}
                    </select>
                  </label>
                </fieldset>
              </li>
            ))}
          </ul>
          <div class="card-actions">
            <button type="button" class="primary" disabled={!connected} onClick={() => void p.processStaged()}>
              Process {plural(staged.length, "song")}
            </button>
            <span class="muted">Up to 4 tracks process at once. Your queue continues in the background.</span>
          </div>
        </>
      )}
      <p class="muted">
        Library filename: <code>NB-#### - Artist - Title</code>
      </p>
      {queue.items.length ? (
        <div class="stems-queue" aria-label="Upload queue">
          <p>{queueHeadline(queue)}</p>
          <ul>
            {queue.items.map((item) => (
              <li key={item.id}>
                <span title={item.path}>{queueItemLabel(item)}</span>
                {queue.uploading === item.id ? <em class="stems-uploading">uploading…</em> : null}
                <button
                  type="button"
                  aria-label={`Remove ${queueItemLabel(item)} from the queue`}
                  disabled={queue.uploading === item.id}
                  onClick={() => void p.removeQueued(item.id)}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {queue.lastError ? <p class="card-warning">Upload queue: {queue.lastError}</p> : null}
      {p.statusLine.value ? (
        <p class="stems-status" role="status">
          {p.statusLine.value}
        </p>
      ) : null}
      {p.errorLine.value ? (
        <p class="card-error stems-error" role="alert">
          {p.errorLine.value}
        </p>
      ) : null}
    </section>
  );
}

function Option(props: { label: string; note: string; on: boolean; set: (v: boolean) => void }) {
  return (
    <label class="stems-option">
      <input type="checkbox" checked={props.on} onChange={(e) => props.set(checked(e))} />
      <span>
        {props.label}
        <small class="muted">{props.note}</small>
      </span>
    </label>
  );
}
