// The word timing editor's state: the edited words, the stem playing under them with its
// waveform peaks, the playhead, zoom and follow, a drag in progress, and saving.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { stemsCore } from "../services/core";
import { copyWords, type StudioJob, type TimedWord } from "./job";
import {
  addWordAt,
  beginDrag,
  clampSeek,
  computePeaks,
  deleteWord,
  type Drag,
  type DragType,
  dragTo,
  keyAction,
  nudgeEnd,
  nudgeStart,
  setWordText,
  stepZoom,
  ZOOM_DEFAULT,
} from "./timing";

export type Stem = "vocals" | "music" | "harmony";

export const SAVED_MS = 3500;
export const DECODE_FAILED = "Could not load detailed waveform. Timing lines remain fully adjustable.";

export interface Decoded {
  duration: number;
  samples: Float32Array; // the first channel
}

// What the editor drives: the page's audio element.
export interface Player {
  setSource(url: string): void;
  play(): Promise<void> | void;
  pause(): void;
  seek(t: number): void;
}

export interface EditorEnv {
  fetchStem(jobId: string, stem: Stem): Promise<ArrayBuffer>;
  objectUrl(bytes: ArrayBuffer): string;
  revoke(url: string): void;
  decode(bytes: ArrayBuffer): Promise<Decoded>;
  closeAudio(): void;
}

function asBuffer(answer: unknown): ArrayBuffer {
  if (answer instanceof ArrayBuffer) return answer;
  if (ArrayBuffer.isView(answer))
    return answer.buffer.slice(answer.byteOffset, answer.byteOffset + answer.byteLength) as ArrayBuffer;
  throw "the core did not answer the stem's bytes";
}

// The browser's own: the bridge's bytes, object URLs and one audio context shared by the editor.
export function webEditorEnv(): EditorEnv {
  let context: AudioContext | null = null;
  return {
    fetchStem: async (jobId, stem) => asBuffer(await stemsCore.stem(jobId, stem)),
    objectUrl: (bytes) => URL.createObjectURL(new Blob([bytes], { type: "audio/mpeg" })),
    revoke: (url) => URL.revokeObjectURL(url),
    decode: async (bytes) => {
      context ??= new AudioContext();
      if (context.state === "suspended") await context.resume().catch(() => undefined);
      const audio = await context.decodeAudioData(bytes);
      return { duration: audio.duration, samples: audio.getChannelData(0) };
    },
    closeAudio: () => {
      void context?.close().catch(() => undefined);
      context = null;
    },
  };
}

export interface EditorProps {
  job: StudioJob;
  // Renders with the edited words (no video); rejects on failure, answers false when ignored.
  onSaveAndRender: (words: TimedWord[]) => Promise<boolean | void>;
}

export function createEditor(props: EditorProps, env: EditorEnv = webEditorEnv()) {
  const jobId = String(props.job.id ?? "");
  const words = signal<TimedWord[]>(copyWords(props.job.words));
  const duration = signal(typeof props.job.duration === "number" && props.job.duration > 0 ? props.job.duration : 0);
  const stem = signal<Stem>("vocals");
  const peaks = signal<Float32Array>(new Float32Array(0));
  const zoom = signal(ZOOM_DEFAULT);
  const follow = signal(true);
  const playing = signal(false);
  const time = signal(0);
  const editing = signal<number | null>(null);
  const drag = signal<Drag | null>(null);
  const saving = signal(false);
  const saved = signal(false);
  const decoding = signal(false);
  const error = signal("");

  const cache = new Map<Stem, { url: string; bytes: ArrayBuffer }>();
  let player: Player | null = null;
  let source: string | null = null;
  let savedTimer: ReturnType<typeof setTimeout> | null = null;
  let dragEnded = false;
  let closed = false;

  function attach(p: Player | null): void {
    player = p;
    if (p && source) p.setSource(source);
  }

  async function loadStem(which: Stem): Promise<void> {
    error.value = "";
    let entry = cache.get(which);
    if (!entry) {
      let bytes: ArrayBuffer;
      try {
        bytes = await env.fetchStem(jobId, which);
      } catch (e) {
        if (stem.value === which) {
          error.value = `Could not load the ${which} track: ${errorText(e)}`;
          decoding.value = false;
        }
        return;
      }
      if (closed) return;
      entry = cache.get(which) ?? { url: env.objectUrl(bytes), bytes };
      cache.set(which, entry);
    }
    if (closed || stem.value !== which) return; // another stem was chosen meanwhile
    source = entry.url;
    player?.setSource(entry.url);
    decoding.value = true;
    try {
      // Decoding takes the buffer over; the cache keeps its own.
      const decoded = await env.decode(entry.bytes.slice(0));
      if (closed || stem.value !== which) return;
      if (decoded.duration > 0) duration.value = decoded.duration;
      peaks.value = computePeaks(decoded.samples, duration.value);
    } catch (e) {
      console.warn("waveform decode failed:", e);
      if (stem.value === which) {
        peaks.value = new Float32Array(0);
        error.value = DECODE_FAILED;
      }
    } finally {
      if (stem.value === which) decoding.value = false;
    }
  }

  function chooseStem(which: Stem): Promise<void> {
    if (which === "harmony" && props.job.duet_mode !== true) return Promise.resolve();
    if (which === stem.value && source) return Promise.resolve();
    stem.value = which;
    playing.value = false;
    return loadStem(which);
  }

  function seek(t: number): void {
    const to = clampSeek(t, duration.value);
    time.value = to;
    player?.seek(to);
  }

  function togglePlay(): void {
    if (!player) return;
    if (playing.value) {
      player.pause();
      playing.value = false;
    } else {
      playing.value = true;
      Promise.resolve(player.play()).catch((e) => {
        playing.value = false;
        console.warn("playback refused:", e);
      });
    }
  }

  // The player's own reports.
  const onTime = (t: number) => void (time.value = t);
  const onPlaying = (on: boolean) => void (playing.value = on);

  function startDrag(type: DragType, index: number, x: number): void {
    if (!words.value[index]) return;
    drag.value = beginDrag(words.value, type, index, x);
  }
  function moveDrag(x: number): void {
    const d = drag.value;
    if (d) words.value = dragTo(words.value, d, x, zoom.value);
  }
  function endDrag(): void {
    if (!drag.value) return;
    drag.value = null;
    dragEnded = true; // the click that ends a drag is not a seek
  }
  function timelineClick(xInTimeline: number): void {
    if (dragEnded || drag.value) {
      dragEnded = false;
      return;
    }
    seek(xInTimeline / zoom.value);
  }
  // Called on every pointer press, so a drag that ended outside the timeline leaves no mark.
  const pointerDown = () => void (dragEnded = false);

  const nudge = (index: number, edge: "start" | "end", sign: 1 | -1) =>
    void (words.value = edge === "start" ? nudgeStart(words.value, index, sign) : nudgeEnd(words.value, index, sign));
  const addAtPlayhead = () => void (words.value = addWordAt(words.value, time.value));
  const remove = (index: number) => void (words.value = deleteWord(words.value, index));
  const rename = (index: number, text: string) => void (words.value = setWordText(words.value, index, text));
  const beginEdit = (index: number) => void (editing.value = index);
  function commitEdit(text: string): void {
    const i = editing.value;
    if (i === null) return;
    editing.value = null;
    rename(i, text);
  }

  const zoomBy = (sign: 1 | -1) => void (zoom.value = stepZoom(zoom.value, sign));

  // Answers true when the key was the editor's (the page then consumes it).
  function key(name: string, focusTag: string | null | undefined): boolean {
    const action = keyAction(name, editing.value !== null, focusTag);
    if (!action) return false;
    if (action === "toggle") togglePlay();
    else seek(time.value + (action === "back" ? -1 : 1));
    return true;
  }

  async function save(): Promise<void> {
    if (saving.value) return;
    saving.value = true;
    try {
      const ok = await props.onSaveAndRender(words.value.map((w) => ({ ...w })));
      if (ok === false || closed) return;
      saved.value = true;
      if (savedTimer) clearTimeout(savedTimer);
      savedTimer = setTimeout(() => {
        saved.value = false;
        savedTimer = null;
      }, SAVED_MS);
    } catch {
      // The panel shows the failure.
    } finally {
      saving.value = false;
    }
  }

  function close(): void {
    closed = true;
    player?.pause();
    playing.value = false;
    for (const { url } of cache.values()) env.revoke(url);
    cache.clear();
    if (savedTimer) clearTimeout(savedTimer);
    env.closeAudio();
  }

  return {
    words,
    duration,
    stem,
    peaks,
    zoom,
    follow,
    playing,
    time,
    editing,
    drag,
    saving,
    saved,
    decoding,
    error,
    duet: props.job.duet_mode === true,
    attach,
    open: () => loadStem(stem.value),
    chooseStem,
    seek,
    togglePlay,
    onTime,
    onPlaying,
    startDrag,
    moveDrag,
    endDrag,
    timelineClick,
    pointerDown,
    nudge,
    addAtPlayhead,
    remove,
    rename,
    beginEdit,
    commitEdit,
    zoomBy,
    key,
    save,
    close,
  };
}

export type Editor = ReturnType<typeof createEditor>;
