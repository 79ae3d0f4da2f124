// The "shortcuts" window: the active DJ profile's bindings by category, with record, clear,
// reset and import from another DJ.
import { useEffect, useMemo } from "preact/hooks";
import { errorText, transport } from "../bridge";
import { core } from "../services/core";
import { createShortcutEditor, type ShortcutEditor } from "./editor";
import { ACTIONS, CATEGORIES } from "./shortcuts";

export const SHORTCUTS_LABEL = "shortcuts";

// Shows, unminimises and focuses the shortcut editor window.
export async function openShortcutsWindow(): Promise<void> {
  const w = transport().window;
  if (!(await w.exists(SHORTCUTS_LABEL))) throw "The shortcut settings window is unavailable.";
  await w.show(SHORTCUTS_LABEL);
  await w.unminimize(SHORTCUTS_LABEL);
  await w.setFocus(SHORTCUTS_LABEL);
}

function Row({ ed, id }: { ed: ShortcutEditor; id: (typeof ACTIONS)[number]["id"] }) {
  const a = ACTIONS.find((x) => x.id === id)!;
  const listening = ed.recording.value === id;
  const binding = ed.bindings.value[id];
  const off = !ed.hasActive() || ed.saving.value;
  return (
    <div class="shortcut-row" data-action={id}>
      <div class="shortcut-text">
        <strong>{a.label}</strong>
        <span class="muted">{a.description}</span>
      </div>
      <kbd class={`shortcut-combo${binding ? "" : " unassigned"}`}>
        {listening ? "Press keys…" : binding || "Not assigned"}
      </kbd>
      <button
        type="button"
        aria-label={`Record ${a.label} shortcut`}
        disabled={off}
        onClick={() => ed.startRecording(id)}
      >
        {listening ? "Listening…" : "Record"}
      </button>
      <button
        type="button"
        aria-label={`Clear ${a.label} shortcut`}
        disabled={off || !binding}
        onClick={() => void ed.clear(id)}
      >
        Clear
      </button>
    </div>
  );
}

export function ShortcutsWindow({ editor }: { editor?: ShortcutEditor }) {
  const ed = useMemo(() => editor ?? createShortcutEditor(core), []);
  useEffect(() => {
    document.documentElement.dataset.page = "shortcut-settings";
    void ed.reload();
    const onFocus = () => void ed.reload();
    const onKey = (e: KeyboardEvent) => {
      if (ed.recording.value) void ed.onKey(e);
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [ed]);
  const active = ed.profiles.value.active;
  const others = ed.others();
  const hide = () =>
    void transport()
      .window.hide(SHORTCUTS_LABEL)
      .catch((e) => {
        console.error("Could not hide the window:", e);
        ed.error.value = `Couldn't close this window: ${errorText(e)}`;
      });
  return (
    <main class="window-shortcuts-page" aria-label="Keyboard Shortcuts" data-view="shortcuts">
      <header class="shortcuts-head">
        <div>
          <div class="kicker">ORVELLA SETTINGS</div>
          <h1>{ed.hasActive() ? `${active}'s keyboard shortcuts` : "Keyboard shortcuts"}</h1>
          <p class="muted">
            Customize controls without stopping the show. Shortcuts work only while Orvella is focused and never while
            you are typing.
          </p>
        </div>
        <button type="button" onClick={hide}>
          Close
        </button>
      </header>
      {!ed.hasActive() ? (
        <p class="notice warn">Select or create a DJ profile in the main Settings window before assigning shortcuts.</p>
      ) : null}
      {ed.error.value ? (
        <p class="notice error" role="alert">
          {ed.error.value}
        </p>
      ) : null}
      {ed.success.value ? (
        <p class="notice ok" role="status">
          {ed.success.value}
        </p>
      ) : null}
      {CATEGORIES.map((cat) => (
        <section key={cat} class="shortcut-section" aria-label={cat}>
          <h2>{cat}</h2>
          {ACTIONS.filter((a) => a.category === cat).map((a) => (
            <Row key={a.id} ed={ed} id={a.id} />
          ))}
        </section>
      ))}
      <section class="shortcut-section" aria-label="Import from another DJ">
        <h2>Import from another DJ</h2>
        <p class="muted">
          Copy only keyboard shortcuts. Themes, audio devices, show settings, and every other preference stay unchanged.
        </p>
        {others.length > 0 ? (
          <div class="controls-row">
            <select
              aria-label="DJ profile"
              value={ed.importSource.value}
              onChange={(e) => (ed.importSource.value = (e.currentTarget as HTMLSelectElement).value)}
            >
              {others.map((p) => (
                <option key={p.name} value={p.name}>
                  {p.name}
                </option>
              ))}
            </select>
            <button
              type="button"
              disabled={!ed.hasActive() || !ed.importSource.value || ed.saving.value}
              onClick={() => void ed.importShortcuts()}
            >
              Import shortcuts
            </button>
          </div>
        ) : (
          <p class="muted">No other DJ profiles are stored on this rig.</p>
        )}
      </section>
      <footer class="shortcuts-foot">
        <button type="button" disabled={!ed.hasActive() || ed.saving.value} onClick={() => void ed.resetDefaults()}>
          Reset defaults
        </button>
        <span class="muted">Changes apply to the main console immediately.</span>
      </footer>
    </main>
  );
}
