// The render routine: one request, then a job poll every 2.5 s until the job leaves
// "rendering"; its failure texts; and the download names the save dialog suggests.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RENDER_POLLS, RENDER_TOO_LONG, renderTrack } from "../../src/studio/render";
import { DOWNLOADS, offeredDownloads, suggestedName } from "../../src/studio/names";
import { installFakeBridge, settle, type FakeBridge } from "../support/fakeBridge";

describe("renderTrack", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge().on("nb_review_render", { ok: true });
  });
  afterEach(() => vi.useRealTimers());

  // Answers the polls in turn: "rendering" until the list runs out, then the last one.
  function polls(...jobs: Record<string, unknown>[]) {
    let i = 0;
    fake.on("nb_cloud_job", () => jobs[Math.min(i++, jobs.length - 1)]);
  }
  async function outcome(p: Promise<unknown>) {
    const seen = p.then(
      (v) => ({ ok: v }),
      (e) => ({ error: e }),
    );
    for (let i = 0; i <= RENDER_POLLS + 1; i++) {
      await vi.advanceTimersByTimeAsync(2500);
    }
    return seen;
  }

  it("sends the request with its defaults, waits 2.5 s before each poll and returns the done job", async () => {
    polls({ status: "rendering" }, { status: "done", title: "T" });
    const p = renderTrack({
      jobId: "j1",
      title: "T",
      look: { bg_color: "#000000", unsung_color: "#ffffff", sung_color: "#ff0000", shadow_color: "#00ff00" },
    });
    await settle();
    expect(fake.argsOf("nb_review_render")).toEqual([
      {
        jobId: "j1",
        artist: "",
        title: "T",
        words: null,
        look: { bg_color: "#000000", unsung_color: "#ffffff", sung_color: "#ff0000", shadow_color: "#00ff00" },
        renderVideo: false,
        bgImageBase64: null,
        logoImageBase64: null,
      },
    ]);
    await vi.advanceTimersByTimeAsync(2499);
    expect(fake.argsOf("nb_cloud_job")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.argsOf("nb_cloud_job")).toEqual([{ jobId: "j1" }]);
    await vi.advanceTimersByTimeAsync(2500);
    await expect(p).resolves.toEqual({ status: "done", title: "T" });
    expect(fake.argsOf("nb_cloud_job")).toHaveLength(2);
  });

  it.each([
    ["the job's error", { status: "failed", error: "Out of credits" }, "Out of credits"],
    ["the status when there is no error", { status: "failed" }, "Render ended as failed"],
    ["the status of a cancelled job", { status: "canceled", error: "" }, "Render ended as canceled"],
  ])("fails with %s", async (_what, job, text) => {
    polls({ status: "rendering" }, job);
    expect(await outcome(renderTrack({ jobId: "j", title: "" }))).toEqual({ error: text });
  });

  it("gives up after 240 polls with the job still rendering", async () => {
    polls({ status: "rendering" });
    expect(await outcome(renderTrack({ jobId: "j", title: "" }))).toEqual({ error: RENDER_TOO_LONG });
    expect(fake.argsOf("nb_cloud_job")).toHaveLength(240);
  });

  it("fails with the core's text when the request is refused, without polling", async () => {
    fake.fail("nb_review_render", "Nimbral API key is not set");
    polls({ status: "done" });
    expect(await outcome(renderTrack({ jobId: "j", title: "" }))).toEqual({ error: "Nimbral API key is not set" });
    expect(fake.argsOf("nb_cloud_job")).toHaveLength(0);
  });
});

describe("download names", () => {
  const kind = (what: string) => DOWNLOADS.find((d) => d.what === what)!;

  it.each([
    [{ track_no: 7, artist: "ABBA", title: "SOS" }, "zip", "NB-0007 - ABBA - SOS.zip"],
    [{ artist: "ABBA", title: "SOS" }, "vocals", "ABBA - SOS(vocals).mp3"],
    [{ track_no: null }, "harmony", "Artist - Title(harmony).mp3"],
    [
      { track_no: 3, artist: "AC/DC", title: 'What? "Now": <1|2> *\\' },
      "video",
      "NB-0003 - AC_DC - What_ _Now__ _1_2_ __.mp4",
    ],
    [{ artist: "", title: "Only" }, "music", "Artist - Only.mp3"],
  ])("%o as %s is %s", (job, what, name) => {
    expect(suggestedName(job, kind(what))).toBe(name);
  });

  it("offers the video only with one and the harmony only in duet mode", () => {
    const whats = (job: object) => offeredDownloads(job).map((d) => d.what);
    expect(whats({})).toEqual(["zip", "music", "vocals"]);
    expect(whats({ has_video: true, duet_mode: true })).toEqual(["zip", "video", "music", "vocals", "harmony"]);
  });
});
