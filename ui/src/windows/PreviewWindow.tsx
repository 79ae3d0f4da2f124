// The "preview" pop-up: the graphics of the song the host checks on the headphones, its file
// name and play time. Closing it stops the preview; the shell keeps the window (hidden) so the
// next preview shows it again.
import { useEffect, useState } from "preact/hooks";
import { Subscriptions } from "../bridge";
import { core } from "../services/core";
import { type Timers, realTimers } from "./display";
import {
  PREVIEW_POLL_MS,
  type PreviewStatusView,
  SILENT_TIP,
  fileName,
  frameAfterStatus,
  placeholder,
  timeLine,
} from "./preview";
import "./windows.css";

// Calls `onClose` when the window is closed: the desktop shell hides a secondary window instead
// of closing it, and a browser window unloads.
export function onWindowClosed(onClose: () => void, doc: Document = document, win: Window = window): () => void {
  const onVisibility = () => {
    if (doc.visibilityState === "hidden") onClose();
  };
  doc.addEventListener("visibilitychange", onVisibility);
  win.addEventListener("pagehide", onClose);
  return () => {
    doc.removeEventListener("visibilitychange", onVisibility);
    win.removeEventListener("pagehide", onClose);
  };
}

export function PreviewWindow({ timers = realTimers }: { timers?: Timers }) {
  const [frame, setFrame] = useState<string | null>(null);
  const [status, setStatus] = useState<PreviewStatusView | null>(null);

  useEffect(() => {
    const subs = new Subscriptions();
    let live = true;
    let playing = false;
    const release = onWindowClosed(() => {
      if (playing) core.previewStop().catch(() => undefined);
      playing = false;
    });
    subs.listen("preview-cdg-frame", (payload) => setFrame(typeof payload === "string" ? payload : null));
    subs.listen("preview-ended", () => {
      playing = false;
      setFrame(null);
      setStatus(null);
    });
    let polling = false;
    const poll = async () => {
      if (polling) return;
      polling = true;
      try {
        const s = await core.previewStatus();
        if (!live) return;
        playing = !!s?.playing;
        setStatus(s ?? null);
        setFrame((f) => frameAfterStatus(f, s ?? null));
      } catch {
        // the next poll asks again
      } finally {
        polling = false;
      }
    };
    void poll();
    const handle = timers.setInterval(() => void poll(), PREVIEW_POLL_MS);
    return () => {
      live = false;
      subs.dispose();
      release();
      timers.clearInterval(handle);
    };
  }, [timers]);

  const name = fileName(status?.file);
  const time = timeLine(status);
  const empty = placeholder(status);
  return (
    <main class="window window-preview pv" aria-label="Preview" data-view="preview">
      <div class="pv-bar">
        <span class="pv-name" title={status?.file ?? undefined}>
          {name || "Preview"}
        </span>
        {status?.silent && (
          <span class="pv-silent" title={SILENT_TIP}>
            🔇 silent
          </span>
        )}
        {time && <span class="pv-time">{time}</span>}
      </div>
      <div class="pv-picture">
        {frame ? (
          <img class="pv-frame" src={`data:image/jpeg;base64,${frame}`} alt="Karaoke preview graphics" />
        ) : (
          <p class={empty.error ? "pv-note pv-error" : "pv-note"}>{empty.text}</p>
        )}
      </div>
    </main>
  );
}
