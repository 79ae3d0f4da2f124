// The timing editor's state: stems fetched once each and decoded into peaks, their failure
// texts, playback keys, drags through the store, saving and closing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEditor, DECODE_FAILED, type EditorEnv, webEditorEnv } from "../../src/studio/editor";
import type { StudioJob } from "../../src/studio/job";
import { installFakeBridge, settle, type FakeBridge } from "../support/fakeBridge";

const JOB: StudioJob = {
  id: "j1",
  duration: 10,
  duet_mode: true,
  words: [
    { text: "one", start: 1, end: 1.5 },
    { text: "two", start: 2, end: 3 },
  ],
};

let fake: FakeBridge;
let revoked: string[];
let decodeFails: boolean;
let audioClosed: number;

// The browser's pieces faked; the stem's bytes still come through the bridge.
function env(): EditorEnv {
  const web = webEditorEnv();
  let n = 0;
  return {
    fetchStem: web.fetchStem,
    objectUrl: (bytes) => `blob:${++n}:${bytes.byteLength}`,
    revoke: (url) => void revoked.push(url),
    decode: async (bytes) => {
      if (decodeFails) throw new Error("EncodingError");
      // 20 s of audio at 100 samples per second whose level is the first byte / 100.
      const samples = new Float32Array(2000).fill(new Uint8Array(bytes)[0] / 100);
      return { duration: 20, samples };
    },
    closeAudio: () => void audioClosed++,
  };
}

function player() {
  return {
    src: [] as string[],
    seeks: [] as number[],
    plays: 0,
    pauses: 0,
    setSource(u: string) {
      this.src.push(u);
    },
    play() {
      this.plays++;
    },
    pause() {
      this.pauses++;
    },
    seek(t: number) {
      this.seeks.push(t);
    },
  };
}

beforeEach(() => {
  fake = installFakeBridge().on(
    "nb_cloud_stem",
    (a: Record<string, unknown>) => new Uint8Array(a.which === "vocals" ? [50, 1, 2] : [25, 1]).buffer,
  );
  revoked = [];
  decodeFails = false;
  audioClosed = 0;
});

describe("stems", () => {
  it("fetches each stem once, plays it and draws its peaks at the decoded duration", async () => {
    const e = createEditor({ job: JOB, onSaveAndRender: async () => true }, env());
    const p = player();
    e.attach(p);
    await e.open();
    expect(fake.argsOf("nb_cloud_stem")).toEqual([{ jobId: "j1", which: "vocals" }]);
    expect([p.src, e.duration.value, e.peaks.value.length, e.peaks.value[0]]).toEqual([
      ["blob:1:3"],
      20,
      2000,
      Math.fround(0.5),
    ]);
    await e.chooseStem("music");
    await e.chooseStem("vocals");
    expect(fake.argsOf("nb_cloud_stem").map((a) => a.which)).toEqual(["vocals", "music"]);
    expect(p.src).toEqual(["blob:1:3", "blob:2:2", "blob:1:3"]);
    e.close();
    expect([revoked.sort(), p.pauses, audioClosed]).toEqual([["blob:1:3", "blob:2:2"], 1, 1]);
  });

  it("offers the harmony only in duet mode", async () => {
    const e = createEditor({ job: { ...JOB, duet_mode: false }, onSaveAndRender: async () => true }, env());
    await e.open();
    await e.chooseStem("harmony");
    expect([e.stem.value, fake.argsOf("nb_cloud_stem").length]).toEqual(["vocals", 1]);
  });

  it("says why a stem could not load and keeps the words editable without a waveform", async () => {
    fake.fail("nb_cloud_stem", "Stem not available (HTTP 404 Not Found)");
    const e = createEditor({ job: JOB, onSaveAndRender: async () => true }, env());
    await e.open();
    expect([e.error.value, e.decoding.value, e.duration.value]).toEqual([
      "Could not load the vocals track: Stem not available (HTTP 404 Not Found)",
      false,
      10,
    ]);
    e.nudge(0, "end", 1);
    expect(e.words.value[0].end).toBe(1.55);

    fake.on("nb_cloud_stem", new ArrayBuffer(4));
    decodeFails = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await e.chooseStem("music");
    expect([e.error.value, e.peaks.value.length, e.decoding.value]).toEqual([DECODE_FAILED, 0, false]);
    expect(warn).toHaveBeenCalled();
  });

  it("refuses an answer that is not bytes", async () => {
    fake.on("nb_cloud_stem", { bytes: [1, 2], subtype: null });
    const e = createEditor({ job: JOB, onSaveAndRender: async () => true }, env());
    await e.open();
    expect(e.error.value).toBe("Could not load the vocals track: the core did not answer the stem's bytes");
  });
});

describe("editing on the timeline", () => {
  it("drags at the zoom and does not seek on the click that ends the drag", async () => {
    const e = createEditor({ job: JOB, onSaveAndRender: async () => true }, env());
    const p = player();
    e.attach(p);
    e.zoomBy(-1); // 95 px/s
    e.startDrag("end", 1, 300);
    e.moveDrag(395);
    e.endDrag();
    e.timelineClick(395);
    expect([e.words.value[1].end, p.seeks]).toEqual([4, []]);
    e.timelineClick(190);
    expect([p.seeks, e.time.value]).toEqual([[2], 2]);
  });

  it("plays, pauses and seeks by the keys unless a word is being edited", () => {
    const e = createEditor({ job: JOB, onSaveAndRender: async () => true }, env());
    const p = player();
    e.attach(p);
    expect(e.key(" ", "DIV")).toBe(true);
    expect([p.plays, e.playing.value]).toEqual([1, true]);
    e.key("ArrowLeft", "DIV");
    expect(p.seeks).toEqual([0]);
    e.seek(5);
    e.key("ArrowRight", null);
    expect(e.time.value).toBe(6);
    e.beginEdit(0);
    expect(e.key(" ", "DIV")).toBe(false);
    e.commitEdit(" uno ");
    expect([e.words.value[0].text, e.editing.value]).toEqual(["uno", null]);
    e.key(" ", "DIV");
    expect([p.pauses, e.playing.value]).toEqual([1, false]);
  });

  it("adds a word at the playhead and deletes one", () => {
    const e = createEditor({ job: JOB, onSaveAndRender: async () => true }, env());
    e.seek(1.2);
    e.addAtPlayhead();
    e.remove(0);
    expect(e.words.value.map((w) => [w.text, w.start, w.end])).toEqual([
      ["New", 1.2, 1.7],
      ["two", 2, 3],
    ]);
    expect((JOB.words as { text: string }[])[0].text).toBe("one"); // the job's own words are untouched
  });
});

describe("saving", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("hands over the edited words, reads saving meanwhile and saved for 3.5 s", async () => {
    let finish: (ok: boolean) => void = () => undefined;
    const got: unknown[] = [];
    const e = createEditor(
      { job: JOB, onSaveAndRender: (w) => (got.push(w), new Promise((r) => (finish = r))) },
      env(),
    );
    e.nudge(1, "start", 1);
    const p = e.save();
    expect(e.saving.value).toBe(true);
    expect(got).toEqual([
      [
        { text: "one", start: 1, end: 1.5 },
        { text: "two", start: 2.05, end: 3.05 },
      ],
    ]);
    finish(true);
    await p;
    expect([e.saving.value, e.saved.value]).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(3499);
    expect(e.saved.value).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(e.saved.value).toBe(false);
  });

  it("does not claim saved after a failed or ignored render", async () => {
    for (const outcome of [() => Promise.reject("Render ended as failed"), () => Promise.resolve(false)]) {
      const e = createEditor({ job: JOB, onSaveAndRender: outcome }, env());
      await e.save();
      await settle();
      expect([e.saving.value, e.saved.value]).toEqual([false, false]);
    }
  });
});
