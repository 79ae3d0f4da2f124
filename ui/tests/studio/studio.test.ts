// The studio panel: loading the job under its local name, downloads through the save dialog,
// and renders from the look controls and the timing editor with their status texts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStudio, type StudioProps } from "../../src/studio/studio";
import { DOWNLOADS } from "../../src/studio/names";
import { installFakeBridge, settle, type FakeBridge } from "../support/fakeBridge";

const JOB = {
  id: "j9",
  status: "done",
  track_no: 12,
  artist: "Service Artist",
  title: "Service Title",
  duration: 185.4,
  quality: "high",
  words: [{ text: "hi", start: 1, end: 2 }],
  look_settings: { sung_color: "#ff00ff", font_name: "Inter" },
};

let fake: FakeBridge;
let dialogs: unknown[];
let chosen: string | null;

function studio(over: Partial<StudioProps> = {}) {
  return createStudio(
    { jobId: "j9", onClose: () => undefined, ...over },
    {
      saveDialog: async (o) => {
        dialogs.push(o);
        return chosen;
      },
    },
  );
}

beforeEach(() => {
  fake = installFakeBridge().on("nb_cloud_job", JOB);
  dialogs = [];
  chosen = "/home/kj/out.zip";
});

describe("opening", () => {
  it("shows the job under its local name with the look from its last render", async () => {
    const s = studio({ artist: "Local A", title: "Local T" });
    await s.load();
    expect(s.heading()).toBe("NB-0012 · Local A — Local T");
    expect(s.details()).toBe("3:05 · Demucs FT (4-shift)");
    expect(s.look.value).toEqual({
      bg_color: "#090d16",
      unsung_color: "#f8fafc",
      sung_color: "#ff00ff",
      shadow_color: "#0284c7",
      title_screen: "synthwave",
      font_name: "Inter",
    });
  });

  it("numbers the track by its local number when it has one, as the track list does", async () => {
    const s = studio({ seq: 3, artist: "Local A", title: "Local T" });
    await s.load();
    expect([s.heading(), s.job.value?.track_no]).toEqual(["NB-0003 · Local A — Local T", 3]);
  });

  it("falls back to the job's names, then to placeholders", async () => {
    fake.on("nb_cloud_job", { status: "done", quality: "standard" });
    const s = studio({ artist: "", title: null });
    await s.load();
    expect([s.heading(), s.details()]).toEqual(["Unknown Artist — Karaoke Track", "Standard Demucs"]);
  });

  it("shows a failure to load as the error", async () => {
    fake.fail("nb_cloud_job", "Network error: refused");
    const s = studio();
    await s.load();
    expect([s.job.value, s.error.value]).toEqual([null, "Network error: refused"]);
  });
});

describe("downloads", () => {
  const vocals = DOWNLOADS.find((d) => d.what === "vocals")!;

  it("saves the chosen kind to the chosen path", async () => {
    let finish = () => undefined as void;
    fake.on("nb_cloud_save", () => new Promise<string>((resolve) => (finish = () => resolve("/home/kj/out.zip"))));
    const s = studio();
    await s.load();
    s.error.value = "old";
    const p = s.download(vocals);
    await settle(3);
    expect(dialogs).toEqual([
      {
        defaultPath: "NB-0012 - Service Artist - Service Title(vocals).mp3",
        filters: [{ name: "Vocal guide stem", extensions: ["mp3"] }],
      },
    ]);
    expect([s.status.value, s.error.value]).toEqual(["Saving Vocal guide stem…", ""]);
    finish();
    await p;
    expect(fake.argsOf("nb_cloud_save")).toEqual([{ jobId: "j9", what: "vocals", dest: "/home/kj/out.zip" }]);
    expect(s.status.value).toBe("Saved /home/kj/out.zip");
  });

  it("does nothing when the dialog is cancelled and shows a refused save", async () => {
    const s = studio();
    await s.load();
    chosen = null;
    await s.download(vocals);
    expect(fake.names()).not.toContain("nb_cloud_save");
    chosen = "/x.mp3";
    fake.fail("nb_cloud_save", "Stem not available (HTTP 404 Not Found)");
    await s.download(vocals);
    expect([s.status.value, s.error.value]).toEqual(["", "Stem not available (HTTP 404 Not Found)"]);
  });
});

describe("renders", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function answersDone(extra: object = {}) {
    let polls = 0;
    fake
      .on("nb_review_render", {})
      .on("nb_cloud_job", () => (polls++ === 0 ? JOB : { ...JOB, status: "done", ...extra }));
  }

  it("applies the look with video: a snapshot of the look, the images, then onRendered and the done text", async () => {
    answersDone({ title: "Rendered" });
    const rendered = vi.fn(async () => {
      expect(s.status.value).toBe("Rendering CDG & video…");
    });
    const s = studio({ onRendered: rendered });
    await s.load();
    s.logo.value = "TE9HTw==";
    s.bgArt.value = "QkFDSw==";
    s.applyLook();
    s.look.value = { ...s.look.value, bg_color: "#111111" }; // after the render began
    await settle();
    expect(s.status.value).toBe("Rendering CDG & video…");
    const sent = fake.argsOf("nb_review_render")[0];
    expect(sent).toMatchObject({
      jobId: "j9",
      artist: "Service Artist",
      title: "Service Title",
      words: JOB.words,
      renderVideo: true,
      bgImageBase64: "QkFDSw==",
      logoImageBase64: "TE9HTw==",
    });
    expect((sent.look as { bg_color: string }).bg_color).toBe("#090d16");
    await vi.advanceTimersByTimeAsync(2500);
    expect(rendered).toHaveBeenCalledOnce();
    expect([s.status.value, s.job.value?.title, s.rendering.value]).toEqual([
      "CDG & video re-rendered.",
      "Rendered",
      false,
    ]);
  });

  it("renders edited words without video, and ignores a second render meanwhile", async () => {
    answersDone();
    const s = studio({ title: "Mine" });
    await s.load();
    const edited = [{ text: "yo", start: 0.5, end: 0.9 }];
    const first = s.render(false, edited);
    await settle();
    expect(s.status.value).toBe("Rendering CDG…");
    await expect(s.render(true)).resolves.toBe(false);
    expect(fake.argsOf("nb_review_render")).toHaveLength(1);
    expect(fake.argsOf("nb_review_render")[0]).toMatchObject({ title: "Mine", words: edited, renderVideo: false });
    await vi.advanceTimersByTimeAsync(2500);
    await expect(first).resolves.toBe(true);
    expect([s.status.value, s.job.value?.title]).toEqual(["CDG re-rendered.", "Mine"]);
  });

  it("asks nothing more once closed, whether waiting for the next poll or for an answer", async () => {
    // Closed between polls.
    fake.on("nb_review_render", {}).on("nb_cloud_job", { ...JOB, status: "rendering" });
    const rendered = vi.fn();
    const closed = vi.fn();
    const s = studio({ onRendered: rendered, onClose: closed });
    await s.load();
    const first = s.render(true);
    await vi.advanceTimersByTimeAsync(2500 * 3);
    expect(fake.argsOf("nb_cloud_job")).toHaveLength(4); // the load and three polls
    s.close();
    await expect(first).resolves.toBe(false);
    await vi.advanceTimersByTimeAsync(2500 * 300);
    expect([fake.argsOf("nb_cloud_job").length, closed.mock.calls.length, s.rendering.value, s.error.value]).toEqual([
      4,
      1,
      false,
      "",
    ]);
    await expect(s.render(false)).resolves.toBe(false);
    expect(fake.argsOf("nb_review_render")).toHaveLength(1);

    // Closed while a poll's answer is on its way: the late "done" refreshes nothing.
    let answer: (job: object) => void = () => undefined;
    const t = studio({ onRendered: rendered });
    await t.load();
    fake.on("nb_cloud_job", () => new Promise((r) => (answer = r)));
    const second = t.render(false);
    await vi.advanceTimersByTimeAsync(2500);
    t.dispose();
    answer({ ...JOB, status: "done", title: "Late" });
    await expect(second).resolves.toBe(false);
    await vi.advanceTimersByTimeAsync(2500 * 10);
    expect([rendered.mock.calls.length, t.job.value?.title, t.status.value]).toEqual([
      0,
      "Service Title",
      "Rendering CDG…",
    ]);
    expect(fake.argsOf("nb_cloud_job")).toHaveLength(6);
  });

  it("shows a failed render, keeps the last good job and passes the failure on", async () => {
    const rendered = vi.fn();
    const s = studio({ onRendered: rendered });
    await s.load();
    fake.on("nb_review_render", {}).on("nb_cloud_job", { status: "failed", error: "Renderer crashed" });
    const p = s.render(false).catch((e) => `rejected: ${e}`);
    await vi.advanceTimersByTimeAsync(2500);
    expect(await p).toBe("rejected: Renderer crashed");
    expect([s.status.value, s.error.value, s.job.value?.status, rendered.mock.calls.length]).toEqual([
      "",
      "Renderer crashed",
      "done",
      0,
    ]);
  });
});
