// One render of a finished track on the stem service: ask for it, then read the job every
// 2.5 s until it has left "rendering" (10 minutes at most) or the one who asked stops waiting.
import { stemsCore } from "../services/core";
import type { StudioJob, TimedWord } from "./job";
import type { Look } from "./look";

export const RENDER_POLL_MS = 2500;
export const RENDER_POLLS = 240;
export const RENDER_TOO_LONG = "Render is taking longer than expected — check back in a minute.";

export interface RenderRequest {
  jobId: string;
  artist?: string | null;
  title: string;
  words?: TimedWord[] | null;
  look?: Look | null;
  renderVideo?: boolean;
  bgImageBase64?: string | null;
  logoImageBase64?: string | null;
}

// The rejection of a render whose waiting was stopped; nobody is left to show it.
export const RENDER_STOPPED = "Render no longer watched";

// Resolves after `ms`, or rejects as soon as `stop` aborts (the timer goes with it).
function wait(ms: number, stop?: AbortSignal): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (stop?.aborted) return reject(RENDER_STOPPED);
    const quit = () => {
      clearTimeout(timer);
      reject(RENDER_STOPPED);
    };
    const timer = setTimeout(() => {
      stop?.removeEventListener("abort", quit);
      resolve();
    }, ms);
    stop?.addEventListener("abort", quit, { once: true });
  });
}

// Answers the finished job; rejects with the service's error, "Render ended as {status}" or the
// "taking longer" text. A failed request or poll rejects with its own text. Once `stop` aborts,
// no further poll is asked and the render rejects with RENDER_STOPPED, even with a poll's answer
// still on its way.
export async function renderTrack(req: RenderRequest, stop?: AbortSignal): Promise<StudioJob> {
  await stemsCore.renderReview({
    jobId: req.jobId,
    artist: req.artist ?? "",
    title: req.title,
    words: req.words ?? null,
    look: req.look ?? null,
    renderVideo: req.renderVideo ?? false,
    bgImageBase64: req.bgImageBase64 ?? null,
    logoImageBase64: req.logoImageBase64 ?? null,
  });
  for (let i = 0; i < RENDER_POLLS; i++) {
    await wait(RENDER_POLL_MS, stop);
    const job = await stemsCore.job(req.jobId);
    if (stop?.aborted) throw RENDER_STOPPED;
    const status = job?.status;
    if (status === "rendering") continue;
    if (status === "done") return job;
    throw job?.error || `Render ended as ${status}`;
  }
  throw RENDER_TOO_LONG;
}
