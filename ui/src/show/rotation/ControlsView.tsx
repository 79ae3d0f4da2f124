// The line's controls under the rotation view, folded away until the host opens them.
import { useConsole } from "../../services/console/context";
import { ratioText } from "./controls";

export function ControlsView() {
  const c = useConsole();
  const k = c.show.controls;
  const view = c.store.lineView.value;
  const autoRemove = view?.auto_remove_empty ?? false;
  const error = k.policyError.value || k.ratioError.value;
  const check = (e: Event) => (e.currentTarget as HTMLInputElement).checked;
  return (
    <details class="rotation-controls" aria-label="Rotation controls">
      <summary>Rotation controls</summary>
      <div class="two-way" role="group" aria-label="Which column moves as the line advances">
        <button
          type="button"
          class={k.mode.value === "names-static" ? "active" : ""}
          aria-pressed={k.mode.value === "names-static"}
          onClick={() => k.setMode("names-static")}
        >
          Numbers move
        </button>
        <button
          type="button"
          class={k.mode.value === "names-move" ? "active" : ""}
          aria-pressed={k.mode.value === "names-move"}
          onClick={() => k.setMode("names-move")}
        >
          Names move
        </button>
      </div>
      <label class="switch">
        <input type="checkbox" checked={k.alternate.value} onChange={(e) => k.setAlternate(check(e))} />
        <span>Alternate new and returning singers</span>
      </label>
      <label class="switch">
        <input
          type="checkbox"
          checked={autoRemove}
          disabled={k.autoRemoveBusy.value}
          onChange={(e) => void k.setAutoRemoveEmpty(check(e))}
        />
        <span>Auto-remove empty singers</span>
      </label>
      {k.alternate.value ? (
        <div class="ratio">
          <label>
            Ratio
            <select
              aria-label="New and returning ratio"
              value={String(k.ratio.value)}
              disabled={k.ratioBusy.value}
              onChange={(e) => void k.setRatio(Number((e.currentTarget as HTMLSelectElement).value))}
            >
              {[1, 2, 3, 4].map((n) => (
                <option key={n} value={String(n)}>
                  {n}:1
                </option>
              ))}
            </select>
          </label>
          <label>
            Order
            <select
              aria-label="Ratio direction"
              value={k.newPerReturning.value ? "new" : "returning"}
              disabled={k.ratioBusy.value}
              onChange={(e) => void k.setNewPerReturning((e.currentTarget as HTMLSelectElement).value === "new")}
            >
              <option value="new">New : Returning</option>
              <option value="returning">Returning : New</option>
            </select>
          </label>
          <span aria-live="polite">{ratioText(k.ratio.value, k.newPerReturning.value)}</span>
          <p class="help">
            Future joins only. New means no completed song this show. Keep arrival order, protect current/on-deck turns,
            and let everyone take a turn before repeats. Host moves and group rules still apply.
          </p>
        </div>
      ) : (
        <p class="help">
          {k.mode.value === "names-static"
            ? "Numbers move: new singers join at the end of this lap."
            : "Names move: new singers join at the end of the line."}
        </p>
      )}
      {autoRemove ? (
        <p class="help">
          End of night: empty singers leave the active rotation after their last song finishes. Pending requests, groups
          and pauses stay protected. Identity and history are kept. Resets off for a new show.
        </p>
      ) : null}
      {error ? (
        <p class="control-error" role="alert">
          {error}
        </p>
      ) : null}
      <label
        class="switch"
        title="Show each singer's applause for the night on the queue — here and on singer screens."
      >
        <input type="checkbox" checked={view?.show_applause ?? false} onChange={() => void k.toggleShowApplause()} />
        <span>Show applause 👏</span>
      </label>
      <label
        class="switch"
        title="Show account profile photos on the queue (host screen only). Right-click a photo to hide it for tonight."
      >
        <input type="checkbox" checked={k.showPhotos.value} onChange={() => k.toggleShowPhotos()} />
        <span>Show singer photos 📷</span>
      </label>
    </details>
  );
}
