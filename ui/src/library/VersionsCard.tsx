// The versions card of the picked group: the headphone preview with its key, and each version
// with its default mark, a preview button and the right-click menu.
import { useEffect, useRef } from "preact/hooks";
import { inputValue } from "../show/common/Modal";
import type { HeadphonePreview } from "./preview";
import { keyLabel } from "./texts";
import type { Versions } from "./versions";

export function VersionsCard({ p }: { p: Versions & HeadphonePreview }) {
  const sel = p.selected.value;
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (sel && p.highlight.value) ref.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [sel?.id, p.highlight.value]);
  if (!sel) return null;
  const previewing = p.previewing.value;
  return (
    <section
      ref={ref}
      class={`settings-card versions-card${p.highlight.value ? " highlight" : ""}`}
      aria-label="Version options"
    >
      <h3>Version Options: {sel.label}</h3>
      <div class="controls-row preview-bar">
        <span title="Karaoke preview — plays on the headphone cue device only; the live output never changes. Separate from Lullmix deck cueing.">
          🎧 Karaoke preview (cue device)
        </span>
        <label>
          Key
          <input
            type="range"
            min={-6}
            max={6}
            step={0.5}
            value={p.previewKey.value}
            onInput={(e) => void p.setPreviewKey(Number(inputValue(e)))}
          />
        </label>
        <span class="preview-key">{keyLabel(p.previewKey.value)}</span>
        {previewing ? (
          <button type="button" onClick={() => void p.stopPreview()}>
            ⏹ Stop preview
          </button>
        ) : null}
        {p.previewMessage.value ? <span class="muted">{p.previewMessage.value}</span> : null}
      </div>
      <table class="library-table">
        <thead>
          <tr>
            <th>Default</th>
            <th>Brand</th>
            <th>Disk/Track</th>
            <th>Filename</th>
            <th>Action</th>
          </tr>
        </thead>
        <tbody>
          {sel.versions.map((v) => {
            const isDef = p.isDefault(v);
            return (
              <tr
                key={v.id}
                class={isDef ? "default-row" : undefined}
                onContextMenu={(e) => {
                  e.preventDefault();
                  p.openVersionMenu(v, e.clientX, e.clientY, window.innerWidth, window.innerHeight);
                }}
              >
                <td>{isDef ? <span class="badge live">DEFAULT</span> : null}</td>
                <td>{v.manufacturer_code}</td>
                <td>
                  {v.disk_number} / {v.track_number}
                </td>
                <td title={v.filepath}>{v.filename}</td>
                <td class="card-actions">
                  <button
                    type="button"
                    aria-label={previewing === v.filepath ? "Stop preview" : "Preview"}
                    onClick={() => void p.togglePreview(v)}
                  >
                    {previewing === v.filepath ? "⏹" : "🎧"}
                  </button>
                  {isDef ? (
                    <button type="button" disabled>
                      Selected
                    </button>
                  ) : (
                    <button type="button" onClick={() => void p.makeDefault(v)}>
                      Make Default
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}
