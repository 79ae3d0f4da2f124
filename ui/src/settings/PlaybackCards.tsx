// The "🤖 Automation & Playback", "⚖️ Fairness Rules", "🔊 Audio Devices" and
// "🎵 Track Identification" cards.
import { useState } from "preact/hooks";
import { COMPLETION_MODES, REPEAT_RULES, cueChoices, hoursLabel, type PlaybackCards } from "./playback";

const num = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);
const val = (e: Event) => (e.currentTarget as HTMLInputElement | HTMLSelectElement).value;

export function AutomationCard({ p }: { p: PlaybackCards }) {
  return (
    <section class="settings-card" aria-label="Automation & Playback">
      <h3>🤖 Automation & Playback</h3>
      <p class="muted">Configure transition behavior when a singer completes their song.</p>
      <label class="settings-field">
        <span>End of Song Action</span>
        <select value={p.completionMode.value} onChange={(e) => void p.setCompletionMode(val(e))}>
          {COMPLETION_MODES.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
      <label class="settings-field">
        <span>Auto-Advance Delay</span>
        <input
          type="range"
          min="0"
          max="60"
          step="1"
          value={p.autoAdvance.value}
          onInput={(e) => void p.setAutoAdvance(num(e))}
        />
        <span>{p.autoAdvance.value}s</span>
      </label>
      <label class="settings-field">
        <span>Crossfade Transition</span>
        <input
          type="range"
          min="0"
          max="10"
          step="0.5"
          value={p.crossfade.value}
          onInput={(e) => void p.setCrossfade(num(e))}
        />
        <span>{p.crossfade.value}s</span>
      </label>
      <label class="controls-row">
        <input
          type="checkbox"
          checked={p.warnInterrupt.value}
          onChange={(e) => p.setWarnInterrupt((e.currentTarget as HTMLInputElement).checked)}
        />
        <span>Warn before interrupting a playing song</span>
      </label>
      {p.automationError.value ? <p class="card-warning">⚠️ {p.automationError.value}</p> : null}
      <p class="muted">
        Selecting a singer and pressing Play starts their song directly — if someone else is on the mic, this confirms
        before cutting them off.
      </p>
    </section>
  );
}

export function FairnessCard({ p }: { p: PlaybackCards }) {
  const h = p.cooldownHours.value;
  return (
    <section class="settings-card" id="card-fairness" aria-label="Fairness Rules">
      <h3>⚖️ Fairness Rules</h3>
      <p class="muted">Ensure equitable singing turns for everyone in the venue.</p>
      <label class="settings-field">
        <span>Repeat Song Rule</span>
        <select value={p.repeatRule.value} onChange={(e) => void p.setRepeatRule(val(e))}>
          {REPEAT_RULES.map((r) => (
            <option key={r.value} value={r.value}>
              {r.label}
            </option>
          ))}
        </select>
      </label>
      <p class="muted">
        Applies to songs that have already been performed tonight. A song sitting in the queue can never be requested a
        second time, regardless of this rule.
      </p>
      {p.repeatRule.value === "cooldown" ? (
        <>
          <label class="settings-field">
            <span>Song Cooldown</span>
            <input type="range" min="0.5" max="12" step="0.5" value={h} onInput={(e) => void p.setCooldown(num(e))} />
            <span>{hoursLabel(h)}</span>
          </label>
          <p class="muted">How long a performed song stays blocked before it can be requested again.</p>
        </>
      ) : null}
      <label class="settings-field">
        <span>
          Group Song Guest Rule <strong data-testid="guest-tax">{p.guestTax.value}</strong>
        </span>
        <span class="range-ends">
          <small>Open stage</small>
          <input
            type="range"
            min="1"
            max="100"
            step="1"
            aria-label="Group Song Guest Rule"
            value={p.guestTax.value}
            onInput={(e) => void p.setGuestTax(num(e))}
          />
          <small>Strict rotation</small>
        </span>
      </label>
      <p class="muted">
        Where the other singers of a group song land afterwards. At 100 every participant goes to the back of the line
        like the lead; at 1 guests keep their spot (guests ride free). In between, they drop that percentage of the way
        back.
      </p>
      {p.fairnessError.value ? <p class="card-warning">⚠️ {p.fairnessError.value}</p> : null}
      <h4>On-Deck Unpausing Rule</h4>
      <p class="muted">
        When a singer unpauses, they're restored to the rotation just behind the on-deck singer (FIFO behind anyone else
        already restored), respecting the active rotation.
      </p>
    </section>
  );
}

export function AudioDevicesCard({ p }: { p: PlaybackCards }) {
  const w = p.warnings();
  const kd = p.karaokeDevices.value;
  const dd = p.deckDevices.value;
  const karaoke = p.karaoke.value;
  const deck = p.deck.value;
  const cue = p.cue.value;
  return (
    <section class="settings-card" id="card-audio" aria-label="Audio Devices">
      <h3>🔊 Audio Devices</h3>
      <p class="muted">
        Where karaoke, Lullmix deck audio, and your headphone cue come out. Press play and hear nothing? The sound is
        going to the wrong device — pick your mixer/speakers here.
      </p>
      <label class="settings-field">
        <span>Karaoke Output</span>
        <select value={karaoke} onChange={(e) => void p.setKaraoke(val(e))}>
          <option value="">System Default{kd.length ? ` (${kd[0]})` : ""}</option>
          {karaoke && kd.length && !kd.includes(karaoke) ? (
            <option value={karaoke}>{karaoke} (not connected)</option>
          ) : null}
          {kd.map((d) => (
            <option key={d} value={d}>
              {d}
            </option>
          ))}
        </select>
      </label>
      <p class="muted">Switching stops any current playback.</p>
      {p.karaokeError.value ? <p class="card-warning">⚠️ {p.karaokeError.value}</p> : null}
      {w.karaokeMissing ? (
        <p class="card-warning">
          ⚠️ The saved output "{w.karaokeMissing}" is not connected — karaoke audio is falling back to the system
          default. Plug it in and re-pick it, or switch to the system default:{" "}
          <button type="button" onClick={() => void p.setKaraoke("")}>
            Use System Default
          </button>
        </p>
      ) : null}
      <div id="card-dj-audio">
        <label class="settings-field">
          <span>Lullmix (Deck) Output</span>
          <select value={deck} onChange={(e) => void p.setDeck(val(e))}>
            <option value="">System default</option>
            {dd.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
            {deck && !dd.includes(deck) ? <option value={deck}>{deck} (not connected)</option> : null}
          </select>
        </label>
        <p class="muted">
          Pick a different interface than karaoke to run break music on separate hardware. Switching restarts the decks
          — loaded tracks are cleared.
        </p>
        {p.deckError.value ? <p class="card-warning">⚠️ {p.deckError.value}</p> : null}
        {w.deckMissing ? (
          <p class="card-warning">
            ⚠️ The saved device "{w.deckMissing}" is not connected — the decks will fail to start until it returns or
            another device is picked.
          </p>
        ) : null}
      </div>
      <label class="settings-field">
        <span>Headphone Cue</span>
        <select value={cue} onChange={(e) => void p.setCue(val(e))}>
          <option value="">None (cue disabled)</option>
          {cueChoices(dd, karaoke, deck).map((d) => (
            <option key={d} value={d}>
              {d}
            </option>
          ))}
          {cue && !dd.includes(cue) ? <option value={cue}>{cue} (not connected)</option> : null}
          {cue && dd.includes(cue) && !cueChoices(dd, karaoke, deck).includes(cue) ? (
            <option value={cue}>{cue}</option>
          ) : null}
        </select>
      </label>
      <p class="muted">
        Pre-listen decks and karaoke tracks on headphones through a second interface. The cue must be its own device —
        outputs already used by karaoke or Lullmix aren't offered, and a colliding cue is treated as disabled (previews
        still show their video window, silently).
      </p>
      <p class="muted">Switching restarts the decks — loaded tracks are cleared.</p>
      {p.cueError.value ? <p class="card-warning">⚠️ {p.cueError.value}</p> : null}
      {w.cueCollision ? (
        <p class="card-warning">
          ⚠️ "{cue}" is now also the {w.cueCollision} output — cueing and audible previews are disabled until the cue
          gets its own device.
        </p>
      ) : null}
      {w.cueMissing ? (
        <p class="card-warning">
          ⚠️ The saved cue device "{w.cueMissing}" is not connected — cueing stays unavailable until it returns or
          another device is picked.
        </p>
      ) : null}
    </section>
  );
}

export function TrackIdentificationCard({ p }: { p: PlaybackCards }) {
  const [draft, setDraft] = useState<string | null>(null);
  const value = draft ?? p.acoustidKey.value;
  const save = () => {
    void p.saveAcoustid(value);
    setDraft(null);
  };
  return (
    <section class="settings-card" aria-label="Track Identification">
      <h3>🎵 Track Identification</h3>
      <p class="muted">
        Lullmix's "Identify Tracks" (in Library Management) fingerprints your break tracks and fills in the real artist,
        title, and year from AcoustID and MusicBrainz. It needs a free AcoustID application key: register an application
        on the AcoustID web site (acoustid.org) and paste its key here.
      </p>
      <label class="settings-field">
        <span>AcoustID API Key {p.acoustidSaved.value ? <small class="saved-mark">saved ✓</small> : null}</span>
        <span class="controls-row">
          <input
            type="password"
            autocomplete="off"
            spellcheck={false}
            aria-label="AcoustID API Key"
            placeholder="Paste your AcoustID application API key"
            value={value}
            onInput={(e) => setDraft((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") save();
            }}
          />
          <button type="button" onClick={save}>
            Save
          </button>
        </span>
      </label>
      <p class="muted">
        Keys are free: paste your application's API key (not your user key). Leave empty to disable identification.
      </p>
      {p.acoustidError.value ? <p class="card-warning">⚠️ {p.acoustidError.value}</p> : null}
    </section>
  );
}
