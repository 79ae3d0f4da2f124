// The master hub under deck B: the deck reset buttons and four tabs (master and routing, the
// sound deck, the drum sequencer, the effects rack). Every pane stays mounted and only the chosen
// one shows, so the sequencer and loops keep playing behind another tab.
import type { ComponentChildren } from "preact";
import type { SourceName, SourceRoute } from "./auxBridge";
import { FxRackView } from "./FxRack";
import type { FxRack } from "./fx";
import { type Hub, type HubTab, hubMidiStatus } from "./hub";
import { SoundDeckView } from "./SoundDeck";
import { djSnapshot, stableComputed } from "./stores";

const TABS: [HubTab, string][] = [
  ["master", "MASTER & ROUTING"],
  ["soundboard", "🎛️ SOUNDBOARD"],
  ["drums", "🥁 DRUM SEQUENCER"],
  ["fx", "✨ PRO FX RACK"],
];

const SOURCES: SourceName[] = ["soundboard", "drums", "looper"];
const ROUTES: [SourceRoute, string][] = [
  ["main", "Main speakers"],
  ["cue", "Headphones"],
  ["both", "Main + headphones"],
  ["mute", "Mute"],
];

const cueActive = stableComputed(() => djSnapshot.value?.cue?.active === true);

function MasterPanel({ hub }: { hub: Hub }) {
  const busy = hub.busy.value;
  const status = hub.status.value;
  const number = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);
  const clamp = (v: number, lo: number, hi: number, dflt: number) =>
    Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : dflt;
  return (
    <div class="hub-master">
      <section class="hub-block">
        <h4>Master tempo &amp; pitch</h4>
        <p class="hub-note">
          Controls both music decks together. Sound effects, drums, and recorded loops keep their own speed.
        </p>
        <div class="hub-row">
          <label>
            Tempo multiplier{" "}
            <input
              type="number"
              min={0.5}
              max={2}
              step={0.01}
              aria-label="Master tempo"
              disabled={busy}
              value={hub.rate.value}
              onChange={(e) => void hub.sendMaster(clamp(number(e), 0.5, 2, 1), hub.pitch.value)}
            />{" "}
            ×
          </label>
          <label>
            Pitch{" "}
            <input
              type="number"
              min={-12}
              max={12}
              step={1}
              aria-label="Master pitch"
              disabled={busy}
              value={hub.pitch.value}
              onChange={(e) => void hub.sendMaster(hub.rate.value, Math.round(clamp(number(e), -12, 12, 0)))}
            />{" "}
            semitones
          </label>
          <button type="button" disabled={busy} onClick={() => void hub.resetMaster()}>
            Reset master
          </button>
        </div>
        {hub.masterError.value && (
          <div class="hub-error" role="alert">
            {hub.masterError.value}
          </div>
        )}
        <p class="hub-note">
          Tempo preserves pitch. Deck rate and keylock still apply; combined playback speed is limited to 0.4–2.1×.
        </p>
      </section>
      <section class="hub-block">
        <h4>Hub routing</h4>
        <div class="hub-routes">
          {SOURCES.map((source) => (
            <label key={source}>
              <span>{source}</span>
              <select
                aria-label={`${source} output`}
                value={status?.routes[source] ?? "main"}
                onChange={(e) => hub.setRoute(source, (e.currentTarget as HTMLSelectElement).value as SourceRoute)}
              >
                {ROUTES.map(([route, label]) => (
                  <option
                    key={route}
                    value={route}
                    disabled={(route === "cue" || route === "both") && !cueActive.value}
                  >
                    {label}
                  </option>
                ))}
              </select>
            </label>
          ))}
        </div>
        <p class="hub-note">
          Outputs use the devices selected in Settings. The headphone blend controls how much cue audio you hear.
          Headphone-only audio stays off the main speakers if that output disconnects.
        </p>
      </section>
      <section class="hub-block">
        <h4>Hub limiter</h4>
        <label class="hub-check">
          <input
            type="checkbox"
            checked={status?.enabled ?? true}
            onChange={(e) => hub.setLimiter((e.currentTarget as HTMLInputElement).checked, status?.threshold ?? -6)}
          />
          Limit combined soundboard, drums, and loops
        </label>
        <div class="hub-row">
          <label>
            Threshold{" "}
            <input
              type="range"
              min={-24}
              max={-1}
              step={1}
              aria-label="Hub limiter threshold"
              value={status?.threshold ?? -6}
              onInput={(e) => hub.setLimiter(status?.enabled ?? true, number(e))}
            />
            <span> {status?.threshold ?? -6} dB</span>
          </label>
          <span aria-label="Hub gain reduction">Reduction: {(status?.reduction ?? 0).toFixed(1)} dB</span>
        </div>
        <p class="hub-note">The engine’s final output safety limiter remains active.</p>
      </section>
    </div>
  );
}

export function MasterHubView(props: { hub: Hub; fx: FxRack; drums?: (visible: boolean) => ComponentChildren }) {
  const { hub } = props;
  const active = hub.tab.value;
  const notice = hub.notice.value;
  const midi = hubMidiStatus.value;
  return (
    <section class="hub" aria-label="Master hub">
      <div class="hub-bar">
        {([0, 1] as const).map((deck) => {
          const letter = deck === 0 ? "A" : "B";
          return (
            <button
              key={deck}
              type="button"
              class="hub-reset"
              title={`Reset Deck ${letter} to a fresh state: rate 1.00×, keylock off, EQ 0 dB, kills off, FX off (fader untouched)`}
              onClick={() => void hub.resetDeck(deck)}
            >
              <span class="hub-reset-main">⚡ RESET DECK {letter}</span>
              <span class="hub-reset-sub">RATE 1.0× · EQ 0 dB · FX OFF</span>
            </button>
          );
        })}
        <div class="hub-tabs" role="tablist" aria-label="Master hub">
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={active === id}
              class={active === id ? "on" : ""}
              onClick={() => (hub.tab.value = id)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {notice && (
        <div class={`hub-notice${notice.ok ? " ok" : " bad"}`} role="status">
          {notice.ok ? `✓ ${notice.text}` : notice.text}
          {midi.connected && <span class={`hub-midi${midi.active ? " lit" : ""}`}>● MIDI LIVE</span>}
        </div>
      )}
      {hub.bridgeProblem() && (
        <div class="hub-notice bad hub-bridge" role="alert">
          {hub.bridgeProblem()}
        </div>
      )}
      <div class="hub-pane" hidden={active !== "master"}>
        <MasterPanel hub={hub} />
      </div>
      <div class="hub-pane" hidden={active !== "soundboard"}>
        <SoundDeckView visible={active === "soundboard"} />
      </div>
      <div class="hub-pane" hidden={active !== "drums"}>
        {props.drums?.(active === "drums")}
      </div>
      <div class="hub-pane" hidden={active !== "fx"}>
        <FxRackView rack={props.fx} />
      </div>
    </section>
  );
}
