// The headphone preview of one version: it plays on the cue device at the chosen key, is
// watched until it ends, and starts again when the key changes.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong, LibraryCore } from "../services/core";
import { createPreviewEndWatch } from "../services/previewEnd";
import type { PageLife } from "./life";

export const PREVIEW_POLL_MS = 1000;

export function createHeadphonePreview(core: LibraryCore, life: PageLife) {
  const previewKey = signal(0);
  const previewing = signal<string | null>(null);
  const previewMessage = signal("");
  const previewEnd = createPreviewEndWatch(() => core.previewStatus(), PREVIEW_POLL_MS);
  life.onClose(() => previewEnd.stop());

  function pollUntilEnd(file: string): void {
    previewEnd.start(
      () => !life.closed && previewing.value === file,
      (s) => {
        previewing.value = null;
        if (s?.error) previewMessage.value = s.error;
      },
    );
  }

  async function startPreview(file: string): Promise<void> {
    previewEnd.stop();
    previewMessage.value = "";
    previewing.value = file;
    try {
      const silent = await core.previewStart(file, previewKey.value);
      if (silent === true)
        previewMessage.value =
          "🔇 Silent preview — the headphone cue is off or shares an output with karaoke/Lullmix, so only the video window plays.";
    } catch (e) {
      if (previewing.value === file) previewing.value = null;
      previewMessage.value = errorText(e);
      return;
    }
    pollUntilEnd(file);
    try {
      await core.previewShowWindow();
    } catch (e) {
      if (previewing.value === file)
        previewMessage.value = `Preview is running but its window could not open: ${errorText(e)}`;
    }
  }

  async function stopPreview(): Promise<void> {
    previewEnd.stop();
    previewing.value = null;
    try {
      await core.previewStop();
    } catch {
      // a preview that already ended
    }
  }

  async function togglePreview(song: CatalogSong): Promise<void> {
    if (previewing.value === song.filepath) await stopPreview();
    else await startPreview(song.filepath);
  }

  async function setPreviewKey(key: number): Promise<void> {
    previewKey.value = Math.max(-6, Math.min(6, Math.round(key * 2) / 2));
    if (previewing.value) await startPreview(previewing.value);
  }

  // One "preview-window-error" event: the preview plays on, without its window.
  function onWindowError(payload: unknown): void {
    if (!life.closed) previewMessage.value = `Preview is running but its window could not open: ${errorText(payload)}`;
  }

  return { previewKey, previewing, previewMessage, togglePreview, stopPreview, setPreviewKey, onWindowError };
}

export type HeadphonePreview = ReturnType<typeof createHeadphonePreview>;
