// The "Edit & downloads" panel of a finished track: the job, its downloads, the look held for
// the next render, and the renders started from the look controls or the timing editor.
import { signal } from "@preact/signals";
import { errorText, transport } from "../bridge";
import { stemsCore } from "../services/core";
import type { FileDialogOptions } from "../bridge";
import { hasTrackNo, nbCode, type StudioJob, type TimedWord } from "./job";
import { initialLook, type Look } from "./look";
import { type Download, suggestedName } from "./names";
import { RENDER_STOPPED, renderTrack } from "./render";
import { clockText } from "./timing";

export interface StudioProps {
  jobId: string;
  // The track's local number and name, which win over the job's.
  seq?: number | null;
  artist?: string | null;
  title?: string | null;
  onRendered?: () => unknown;
  onClose: () => void;
}

export interface StudioEnv {
  saveDialog: (options: FileDialogOptions) => Promise<string | null>;
}

const defaultEnv = (): StudioEnv => ({ saveDialog: (o) => transport().saveDialog(o) });

const given = (v: string | null | undefined): v is string => typeof v === "string" && v.trim() !== "";

export function createStudio(props: StudioProps, env: StudioEnv = defaultEnv()) {
  const job = signal<StudioJob | null>(null);
  const error = signal("");
  const status = signal("");
  const look = signal<Look>(initialLook(null));
  const logo = signal<string | null>(null);
  const bgArt = signal<string | null>(null);
  const rendering = signal(false);
  // Aborted when the panel closes: a render still running is no longer polled.
  const closing = new AbortController();

  // The job under the panel's name for it.
  const named = (j: StudioJob): StudioJob => ({
    ...j,
    track_no: typeof props.seq === "number" ? props.seq : j.track_no,
    artist: given(props.artist) ? props.artist : j.artist,
    title: given(props.title) ? props.title : j.title,
  });

  async function load(): Promise<void> {
    try {
      const j = named(await stemsCore.job(props.jobId));
      job.value = j;
      look.value = initialLook(j);
    } catch (e) {
      error.value = errorText(e);
    }
  }

  function heading(): string {
    const j = job.value;
    if (!j) return "";
    const number = hasTrackNo(j) ? `${nbCode(j.track_no!)} · ` : "";
    return `${number}${j.artist || "Unknown Artist"} — ${j.title || "Karaoke Track"}`;
  }

  function details(): string {
    const j = job.value;
    if (!j) return "";
    const model = j.quality === "high" ? "Demucs FT (4-shift)" : "Standard Demucs";
    return typeof j.duration === "number" && j.duration > 0 ? `${clockText(j.duration)} · ${model}` : model;
  }

  async function download(d: Download): Promise<void> {
    const j = job.value;
    if (!j) return;
    let path: string | null;
    try {
      path = await env.saveDialog({
        defaultPath: suggestedName(j, d),
        filters: [{ name: d.filter, extensions: [d.ext] }],
      });
    } catch (e) {
      error.value = errorText(e);
      return;
    }
    if (!path) return;
    error.value = "";
    status.value = `Saving ${d.filter}…`;
    try {
      await stemsCore.save(props.jobId, d.what, path);
      status.value = `Saved ${path}`;
    } catch (e) {
      status.value = "";
      error.value = errorText(e);
    }
  }

  // Renders with the look as it stands now. Answers false when a render was already running
  // (this one is ignored) or the panel closed before it ended; a failure shows as the error and
  // rejects with its text.
  async function render(withVideo: boolean, words?: TimedWord[]): Promise<boolean> {
    const j = job.value;
    if (!j || rendering.value || closing.signal.aborted) return false;
    rendering.value = true;
    error.value = "";
    status.value = withVideo ? "Rendering CDG & video…" : "Rendering CDG…";
    try {
      const done = await renderTrack(
        {
          jobId: props.jobId,
          artist: j.artist ?? "",
          title: j.title ?? "",
          words: words ?? (Array.isArray(j.words) ? (j.words as TimedWord[]) : null),
          look: { ...look.value },
          renderVideo: withVideo,
          bgImageBase64: bgArt.value,
          logoImageBase64: logo.value,
        },
        closing.signal,
      );
      job.value = named(done);
      await props.onRendered?.();
      status.value = withVideo ? "CDG & video re-rendered." : "CDG re-rendered.";
      return true;
    } catch (e) {
      if (e === RENDER_STOPPED) return false;
      status.value = "";
      error.value = errorText(e);
      throw errorText(e);
    } finally {
      rendering.value = false;
    }
  }

  // The look controls' apply button: the failure is on the panel already.
  const applyLook = (): void => void render(true).catch(() => undefined);

  // The panel goes away (closed or unmounted); safe to call more than once.
  const dispose = (): void => closing.abort();

  function close(): void {
    dispose();
    props.onClose();
  }

  return {
    job,
    error,
    status,
    look,
    logo,
    bgArt,
    rendering,
    load,
    heading,
    details,
    download,
    render,
    applyLook,
    close,
    dispose,
  };
}
