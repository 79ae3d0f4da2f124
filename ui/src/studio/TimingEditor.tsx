// The word timing editor: the stem's waveform on a zoomable timeline with a box per word,
// start and end lines to drag, the player with its keys, and the list of words with nudges.
import { Fragment } from "preact";
import { useEffect, useMemo, useRef } from "preact/hooks";
import { createEditor, type Editor, type EditorEnv, type Stem } from "./editor";
import { hasTrackNo, nbCode, type StudioJob, type TimedWord } from "./job";
import { followScroll, isUnder, preciseText, rulerMarks, timelineWidth, wordBox, ZOOM_MAX, ZOOM_MIN } from "./timing";
import { WAVE_HEIGHT, drawTile, tiles } from "./waveform";

export interface TimingEditorProps {
  job: StudioJob;
  onSaveAndRender: (words: TimedWord[]) => Promise<boolean | void>;
  env?: EditorEnv;
}

const STEMS: { stem: Stem; label: string }[] = [
  { stem: "vocals", label: "🎤 Singer Track (Vocals)" },
  { stem: "music", label: "🎵 Instrumental" },
  { stem: "harmony", label: "✨ Harmony" },
];

export function TimingEditor(props: TimingEditorProps) {
  const latest = useRef(props);
  latest.current = props;
  const e = useMemo(
    () => createEditor({ job: props.job, onSaveAndRender: (w) => latest.current.onSaveAndRender(w) }, props.env),
    [],
  );
  const audio = useRef<HTMLAudioElement>(null);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = audio.current;
    if (el) {
      e.attach({
        setSource: (url) => void (el.src = url),
        play: () => el.play(),
        pause: () => el.pause(),
        seek: (t) => void (el.currentTime = t),
      });
    }
    void e.open();
    const move = (ev: MouseEvent) => e.moveDrag(ev.clientX);
    const up = () => e.endDrag();
    const key = (ev: KeyboardEvent) => {
      const focus = document.activeElement as HTMLElement | null;
      if (e.key(ev.key, focus?.tagName)) {
        ev.preventDefault();
        ev.stopPropagation();
      }
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      window.removeEventListener("keydown", key, true);
      e.attach(null);
      e.close();
    };
  }, [e]);

  // The playhead follows the audio smoothly while it plays.
  const playing = e.playing.value;
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const tick = () => {
      const el = audio.current;
      if (el) timeUpdate(e, el.currentTime, scroller.current);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing, e]);

  const job = props.job;
  return (
    <section class="timing-editor">
      <header class="timing-head">
        <h3>Waveform Lyric Timing Studio</h3>
        <span class="badge">{hasTrackNo(job) ? nbCode(job.track_no!) : "Nimbral"}</span>
        <p class="look-note">
          Visual singer track waveform with word boundary handles. Grab start or end handles to align timing with
          vocals.
        </p>
      </header>
      <Toolbar e={e} audio={audio} scroller={scroller} />
      {e.decoding.value && <p class="timing-note">Decoding singer vocal waveform...</p>}
      {e.error.value && (
        <p class="studio-error" role="alert">
          {e.error.value}
        </p>
      )}
      <Timeline e={e} scroller={scroller} />
      <div class="timing-actions">
        <button type="button" onClick={e.addAtPlayhead}>
          ➕ Add Word at Playhead
        </button>
        <button type="button" class="timing-save" disabled={e.saving.value} onClick={() => void e.save()}>
          {e.saving.value ? "Saving..." : e.saved.value ? "✓ Timings Saved!" : "💾 Save & Re-render CDG"}
        </button>
      </div>
      <WordList e={e} />
    </section>
  );
}

function timeUpdate(e: Editor, t: number, scroller: HTMLDivElement | null): void {
  e.onTime(t);
  if (!scroller || !e.follow.value || e.drag.value) return;
  const to = followScroll(t * e.zoom.value, scroller.scrollLeft, scroller.clientWidth);
  if (to !== null) scroller.scrollLeft = to;
}

function Toolbar({
  e,
  audio,
  scroller,
}: {
  e: Editor;
  audio: { current: HTMLAudioElement | null };
  scroller: { current: HTMLDivElement | null };
}) {
  return (
    <div class="timing-toolbar">
      <audio
        ref={audio}
        controls
        preload="auto"
        onTimeUpdate={(ev) => timeUpdate(e, ev.currentTarget.currentTime, scroller.current)}
        onPlay={() => e.onPlaying(true)}
        onPause={() => e.onPlaying(false)}
        onEnded={() => e.onPlaying(false)}
      />
      <button type="button" onClick={e.togglePlay}>
        {e.playing.value ? "⏸️ Pause" : "▶️ Play"}
      </button>
      <span class="timing-clock">
        {preciseText(e.time.value, 2)} / {preciseText(e.duration.value, 1)}
      </span>
      <span class="timing-stems">
        {STEMS.filter((s) => s.stem !== "harmony" || e.duet).map((s) => (
          <button
            type="button"
            key={s.stem}
            class={e.stem.value === s.stem ? "active" : ""}
            aria-pressed={e.stem.value === s.stem}
            onClick={() => void e.chooseStem(s.stem)}
          >
            {s.label}
          </button>
        ))}
      </span>
      <span class="timing-zoom">
        <button type="button" disabled={e.zoom.value <= ZOOM_MIN} onClick={() => e.zoomBy(-1)}>
          🔍-
        </button>
        <span>{e.zoom.value}px/s</span>
        <button type="button" disabled={e.zoom.value >= ZOOM_MAX} onClick={() => e.zoomBy(1)}>
          🔍+
        </button>
      </span>
      <label class="timing-follow">
        <input
          type="checkbox"
          checked={e.follow.value}
          onChange={(ev) => (e.follow.value = ev.currentTarget.checked)}
        />
        Follow
      </label>
    </div>
  );
}

function Waveform({ e, width }: { e: Editor; width: number }) {
  const host = useRef<HTMLDivElement>(null);
  const parts = tiles(width);
  const zoom = e.zoom.value;
  const peaks = e.peaks.value;
  const vocals = e.stem.value === "vocals";
  useEffect(() => {
    const canvases = host.current?.querySelectorAll("canvas") ?? [];
    const dpr = globalThis.devicePixelRatio || 1;
    canvases.forEach((c, i) => parts[i] && drawTile(c, parts[i], peaks, zoom, vocals, dpr));
  }, [width, zoom, peaks, vocals, e.duration.value]);
  return (
    <div class="timing-wave" ref={host} style={{ height: `${WAVE_HEIGHT}px` }}>
      {parts.map((t) => (
        <canvas key={t.left} style={{ left: `${t.left}px` }} />
      ))}
    </div>
  );
}

function Timeline({ e, scroller }: { e: Editor; scroller: { current: HTMLDivElement | null } }) {
  const zoom = e.zoom.value;
  const duration = e.duration.value;
  const width = timelineWidth(duration, zoom);
  const t = e.time.value;
  const words = e.words.value;
  const grab = (type: "start" | "end" | "move", i: number) => (ev: MouseEvent) => {
    if (ev.button !== 0) return;
    ev.stopPropagation();
    ev.preventDefault();
    e.pointerDown();
    e.startDrag(type, i, ev.clientX);
  };
  return (
    <div
      class="timing-scroll"
      ref={scroller}
      onMouseDown={() => e.pointerDown()}
      onClick={(ev) => {
        const el = scroller.current;
        if (!el) return;
        e.timelineClick(ev.clientX - el.getBoundingClientRect().left + el.scrollLeft);
      }}
    >
      <div class={`timing-lane${e.drag.value ? " dragging" : ""}`} style={{ width: `${width}px` }}>
        <div class="timing-ruler">
          {rulerMarks(duration).map((m) => (
            <span
              key={m.second}
              class={`timing-mark${m.major ? " major" : ""}`}
              style={{ left: `${m.second * zoom}px` }}
            >
              {m.label}
            </span>
          ))}
        </div>
        <div class="timing-words">
          {words.map((w, i) => {
            const box = wordBox(w, zoom);
            return (
              <div
                key={i}
                class={`timing-word${isUnder(w, t) ? " current" : ""}`}
                style={{ left: `${box.left}px`, width: `${box.width}px` }}
                title="Double-click to edit text. Drag body to slide, or drag edges to resize."
                onMouseDown={e.editing.value === i ? undefined : grab("move", i)}
                onDblClick={(ev) => {
                  ev.stopPropagation();
                  e.beginEdit(i);
                }}
              >
                <span class="timing-handle start" title="Drag word start" onMouseDown={grab("start", i)} />
                {e.editing.value === i ? (
                  <InlineEdit e={e} text={w.text} />
                ) : (
                  <span class="timing-word-text">{w.text}</span>
                )}
                <span class="timing-handle end" title="Drag word end" onMouseDown={grab("end", i)} />
              </div>
            );
          })}
        </div>
        <Waveform e={e} width={width} />
        <div class="timing-lines">
          {words.map((w, i) => (
            <Fragment key={i}>
              <div
                class="timing-line start"
                style={{ left: `${w.start * zoom}px` }}
                title={`Word Start: ${w.start.toFixed(2)}s. Drag along waveform.`}
                onMouseDown={grab("start", i)}
              >
                <span>{w.start.toFixed(1)}s</span>
              </div>
              <div
                class="timing-line end"
                style={{ left: `${w.end * zoom}px` }}
                title={`Word End: ${w.end.toFixed(2)}s. Drag along waveform.`}
                onMouseDown={grab("end", i)}
              >
                <span>{w.end.toFixed(1)}s</span>
              </div>
            </Fragment>
          ))}
        </div>
        <div class="timing-playhead" style={{ left: `${t * zoom}px` }}>
          <span>{t.toFixed(2)}s</span>
        </div>
      </div>
    </div>
  );
}

function InlineEdit({ e, text }: { e: Editor; text: string }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  return (
    <input
      ref={input}
      class="timing-inline"
      defaultValue={text}
      onMouseDown={(ev) => ev.stopPropagation()}
      onClick={(ev) => ev.stopPropagation()}
      onKeyDown={(ev) => {
        if (ev.key === "Enter") e.commitEdit(ev.currentTarget.value);
      }}
      onBlur={(ev) => e.commitEdit(ev.currentTarget.value)}
    />
  );
}

function WordList({ e }: { e: Editor }) {
  const words = e.words.value;
  const t = e.time.value;
  return (
    <div class="timing-list">
      <h4>Lyric Words List ({words.length} words)</h4>
      <p class="look-note">Adjust boundaries directly on the waveform above, or use fine nudge controls below.</p>
      <div class="timing-cards">
        {words.map((w, i) => (
          <div key={i} class={`timing-card${isUnder(w, t) ? " current" : ""}`}>
            <div class="timing-card-head">
              <span class="timing-card-no">#{i + 1}</span>
              <input
                value={w.text}
                placeholder="word"
                onChange={(ev) => {
                  e.rename(i, ev.currentTarget.value);
                  if (!ev.currentTarget.value.trim()) ev.currentTarget.value = w.text;
                }}
              />
              <button type="button" title="Delete word" onClick={() => e.remove(i)}>
                ×
              </button>
            </div>
            <div class="timing-card-row">
              <span>Start</span>
              <button type="button" onClick={() => e.nudge(i, "start", -1)}>
                -
              </button>
              <button type="button" class="timing-value" onClick={() => e.seek(w.start)}>
                {w.start.toFixed(2)}s
              </button>
              <button type="button" onClick={() => e.nudge(i, "start", 1)}>
                +
              </button>
            </div>
            <div class="timing-card-row">
              <span>End</span>
              <button type="button" onClick={() => e.nudge(i, "end", -1)}>
                -
              </button>
              <button type="button" class="timing-value" onClick={() => e.seek(w.end)}>
                {w.end.toFixed(2)}s
              </button>
              <button type="button" onClick={() => e.nudge(i, "end", 1)}>
                +
              </button>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
