// The MIDI card of the settings tab: the connection status row and the mapping panel with its
// learn mode. Escape cancels learning.
import { useEffect } from "preact/hooks";
import { bindingText } from "./messages";
import { turnOnMidi } from "./start";
import {
  actionGroups,
  cancelLearning,
  clearBinding,
  midiActivity,
  midiConnected,
  midiDeviceActivity,
  midiDeviceInfos,
  midiDeviceName,
  midiDevices,
  midiAccessState,
  midiLearning,
  midiOverrides,
  midiRefusal,
  midiSupported,
  resetToPreset,
  shownBinding,
  startLearning,
} from "./controller";

export function customBindingsHint(n: number): string {
  return `Your Learn bindings override the preset. ${n} custom binding${n === 1 ? "" : "s"}.`;
}

function MidiStatus() {
  const connected = midiConnected.value;
  const names = midiDevices.value;
  return (
    <div class="midi-status">
      <h4>MIDI Status</h4>
      <div class="midi-status-line">
        <span class={`midi-dot${connected ? " on" : ""}`} aria-hidden="true" />
        <span>{connected ? `Connected: ${midiDeviceName.value ?? "MIDI Device"}` : "No MIDI controller detected"}</span>
        {connected ? <span class={`midi-tag${midiActivity.value ? " lit" : ""}`}>MIDI ACTIVITY</span> : null}
      </div>
      <p class="muted">
        {names.length > 0
          ? `Available inputs: ${names.join(", ")}`
          : "Plug in any standard class-compliant USB MIDI controller and it will automatically connect."}
      </p>
    </div>
  );
}

// Whether this window may use MIDI: a browser asks the host first, so MIDI stays off until it
// is turned on here, and a refusal is said here once instead of at every start.
export function MidiAccessRow() {
  const state = midiAccessState.value;
  if (state === "on" || !midiSupported.value) return null;
  if (state === "asking")
    return (
      <p class="midi-access muted" role="status">
        Waiting for permission to use MIDI…
      </p>
    );
  const text =
    state === "refused"
      ? `MIDI access was refused (${midiRefusal.value ?? "no reason given"}). Allow MIDI for this page in the browser's site settings, then turn MIDI on again.`
      : "MIDI is off in this window. Turn it on to use a controller here; the browser asks for permission first.";
  return (
    <div class="midi-access midi-hint" role="status">
      <span>{text}</span>
      <button type="button" onClick={() => void turnOnMidi()}>
        Turn on MIDI
      </button>
    </div>
  );
}

export function MidiMappingPanel() {
  const learning = midiLearning.value;
  useEffect(() => {
    if (!learning) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") cancelLearning();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [learning]);

  if (!midiSupported.value)
    return <p class="muted">This window's webview does not expose Web MIDI, so controllers can't be used here.</p>;
  const overrides = midiOverrides.value;
  const custom = Object.keys(overrides).length;
  const infos = midiDeviceInfos.value;
  const lit = midiDeviceActivity.value;
  return (
    <div class="midi-panel">
      <ul class="midi-inputs">
        {infos.length === 0 ? <li class="muted">No controller detected.</li> : null}
        {infos.map((i) => (
          <li key={i.id}>
            <span class={`midi-dot${lit[i.name] ? " on" : ""}`} aria-hidden="true" />
            <strong>{i.name}</strong>
            <span class="muted">{i.preset ? `Preset: ${i.preset}` : "No built-in preset — use Learn"}</span>
          </li>
        ))}
      </ul>
      <div class="midi-hint">
        <span>
          {learning ? "Move or press a control on your controller… (Esc to cancel)" : customBindingsHint(custom)}
        </span>
        <button type="button" disabled={custom === 0} onClick={resetToPreset}>
          Reset to preset
        </button>
      </div>
      {actionGroups().map(({ group, actions }) => (
        <details key={group} class="midi-group" open={group === "Mixer"}>
          <summary>{group}</summary>
          <table class="midi-actions">
            <tbody>
              {actions.map((a) => {
                const shown = learning === a.id ? null : shownBinding(a.id);
                return (
                  <tr key={a.id} data-action={a.id}>
                    <td class="midi-label">{a.label}</td>
                    <td class="midi-binding">
                      {learning === a.id ? (
                        "Listening…"
                      ) : shown ? (
                        <>
                          {bindingText(shown.binding)} <span class={`midi-source ${shown.source}`}>{shown.source}</span>
                        </>
                      ) : (
                        "—"
                      )}
                    </td>
                    <td class="midi-buttons">
                      {learning === a.id ? (
                        <button type="button" onClick={cancelLearning}>
                          Cancel
                        </button>
                      ) : (
                        <>
                          <button type="button" onClick={() => startLearning(a.id)}>
                            Learn
                          </button>
                          <button type="button" disabled={!shown} onClick={() => clearBinding(a.id)}>
                            Clear
                          </button>
                        </>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </details>
      ))}
    </div>
  );
}

export function MidiCard() {
  return (
    <section class="settings-card" aria-label="MIDI Controllers & DJ Hardware">
      <h3>🎛️ MIDI Controllers &amp; DJ Hardware</h3>
      <p class="muted">
        Built-in presets for Pioneer DDJ-FLX4 and DDJ-400, Numark Mixtrack, Novation Launchpad and Akai APC and MPD
        controllers. Any other controller works through Learn.
      </p>
      <MidiStatus />
      <MidiAccessRow />
      <MidiMappingPanel />
    </section>
  );
}
