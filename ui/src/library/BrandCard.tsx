// The brand priority card: codes added by hand, rows moved by buttons or dragged, and the order
// saved or reverted.
import { inputValue } from "../show/common/Modal";
import type { BrandPriority } from "./brands";

export function BrandCard({ p }: { p: BrandPriority }) {
  const list = p.brands.value;
  const saving = p.brandsSaving.value;
  return (
    <section class="settings-card" aria-label="Brand priority">
      <h3>Brand priority</h3>
      <div class="controls-row">
        <input
          type="text"
          class="brand-input"
          aria-label="Add a code manually (e.g. SC)"
          placeholder="Add a code manually (e.g. SC)"
          value={p.brandInput.value}
          disabled={saving}
          onInput={(e) => (p.brandInput.value = inputValue(e))}
          onKeyDown={(e) => e.key === "Enter" && p.addBrand()}
        />
        <button type="button" disabled={saving} onClick={() => p.addBrand()}>
          Add Code
        </button>
      </div>
      {p.brandsChanged.value ? (
        <div class="controls-row brand-unsaved">
          <span>Order changed — not saved yet.</span>
          <button type="button" class="primary" disabled={saving} onClick={() => void p.saveBrands()}>
            {saving ? "Saving…" : "💾 Save Order"}
          </button>
          <button type="button" disabled={saving} onClick={() => void p.revertBrands()}>
            Revert
          </button>
        </div>
      ) : null}
      {list.length === 0 ? (
        <p class="muted">
          No brands detected yet — scan your library and they'll appear here automatically. Defaulting to oldest record.
        </p>
      ) : (
        <ol class="brand-list">
          {list.map((b, i) => (
            <li
              key={`${b.manufacturer_code}-${i}`}
              class={`brand-row${p.dragOver.value === i ? " drag-over" : ""}`}
              draggable={!saving}
              onDragStart={(e) => {
                p.dragFrom.value = i;
                e.dataTransfer?.setData("text/plain", String(i));
              }}
              onDragOver={(e) => {
                e.preventDefault();
                p.dragOver.value = i;
              }}
              onDragLeave={() => p.dragOver.value === i && (p.dragOver.value = null)}
              onDrop={(e) => {
                e.preventDefault();
                p.dropBrand(i);
              }}
            >
              <span class="brand-pos">#{i + 1}</span>
              <span class="brand-code">{b.manufacturer_code}</span>
              <span class="card-actions">
                <button
                  type="button"
                  title="Send to top"
                  disabled={saving || i === 0}
                  onClick={() => p.moveBrand(i, 0)}
                >
                  ⤒
                </button>
                <button type="button" title="Up" disabled={saving || i === 0} onClick={() => p.moveBrand(i, i - 1)}>
                  ▲
                </button>
                <button
                  type="button"
                  title="Down"
                  disabled={saving || i === list.length - 1}
                  onClick={() => p.moveBrand(i, i + 1)}
                >
                  ▼
                </button>
                <button
                  type="button"
                  title="Send to bottom"
                  disabled={saving || i === list.length - 1}
                  onClick={() => p.moveBrand(i, list.length - 1)}
                >
                  ⤓
                </button>
                <button type="button" title="Remove" disabled={saving} onClick={() => p.removeBrand(i)}>
                  ✕
                </button>
              </span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
