// One render of a finished track on the stem service: ask for it, then read the job every
// 2.5 s until it has left "rendering" (10 minutes at most).
import { invoke } from "../bridge";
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

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Answers the finished job; rejects with the service's error, "Render ended as {status}" or the
// "taking longer" text. A failed request or poll rejects with its own text.
export async function renderTrack(req: RenderRequest): Promise<StudioJob> {
  await invoke("nb_review_render", {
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
    await wait(RENDER_POLL_MS);
    const job = await invoke<StudioJob>("nb_cloud_job", { jobId: req.jobId });
    const status = job?.status;
    if (status === "rendering") continue;
    if (status === "done") return job;
    throw job?.error || `Render ended as ${status}`;
  }
  throw RENDER_TOO_LONG;
}
