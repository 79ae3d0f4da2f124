// The views of the secondary windows. Each takes F11 for full screen where its window has it.
import { useEffect } from "preact/hooks";
import { core } from "../services/core";
import { type ViewId, takesFullscreenKey } from "./routing";
import { ShortcutsWindow } from "../shortcuts/ShortcutsWindow";
import { connectDisplayCloud } from "../windows/display";
import { LyricsWindow } from "../windows/LyricsWindow";
import { PreviewWindow } from "../windows/PreviewWindow";
import { RotationDisplay } from "../windows/RotationDisplay";

const TITLES: Record<Exclude<ViewId, "main">, string> = {
  lyrics: "Lyrics",
  rotation: "Rotation",
  preview: "Preview",
  shortcuts: "Keyboard Shortcuts",
};

export function fullscreenKeyHandler(
  label: string,
  toggle: (label: string) => Promise<unknown> = core.toggleWindowFullscreen,
) {
  return (e: KeyboardEvent) => {
    if (e.key !== "F11") return;
    e.preventDefault();
    toggle(label).catch((err) => console.error("Fullscreen toggle failed:", err));
  };
}

export function SecondaryWindow({ view }: { view: Exclude<ViewId, "main"> }) {
  useEffect(() => {
    if (!takesFullscreenKey(view)) return;
    const onKey = fullscreenKeyHandler(view);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [view]);
  useEffect(() => {
    if (view === "lyrics" || view === "rotation") void connectDisplayCloud();
  }, [view]);
  if (view === "shortcuts") return <ShortcutsWindow />;
  if (view === "rotation") return <RotationDisplay />;
  if (view === "lyrics") return <LyricsWindow />;
  if (view === "preview") return <PreviewWindow />;
  return (
    <main class={`window window-${view}`} aria-label={TITLES[view]} data-view={view}>
      <div class="window-idle">
        <span class="brand-mark" aria-hidden="true">
          🎤
        </span>
        <span class="brand-name">Orvella</span>
        <span class="window-name">{TITLES[view]}</span>
      </div>
    </main>
  );
}
