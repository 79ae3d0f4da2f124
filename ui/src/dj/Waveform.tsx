// A waveform drawing on a canvas that follows its box: the overview (click to seek) or the
// zoomed window around the playhead. Redraws are coalesced into the next animation frame.
import { useEffect, useRef } from "preact/hooks";
import {
  DEFAULT_BINS_PER_SEC,
  type Palette,
  type WaveData,
  hasData,
  paintOverviewFrame,
  paintOverviewLayer,
  paintZoomFrame,
  seekTarget,
  UNPLAYED_PEAK,
  UNPLAYED_RMS,
} from "./waveform";
import type { CuePoint, WaveformView } from "./types";

export interface WaveformProps {
  mode?: "full" | "zoom";
  view: WaveformView | null;
  durationSecs: number;
  positionSecs: number;
  cues: readonly CuePoint[];
  beatAnchorSecs?: number | null;
  beatIntervalSecs?: number | null;
  onSeek?: (secs: number) => void;
}

function palette(el: Element): Palette {
  const css = getComputedStyle(el);
  const v = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  return {
    playedPeak: v("--accent", "#e94560"),
    playedRms: v("--accent-hover", "#ff5570"),
    playhead: v("--tx-1", "#f0f0f5"),
  };
}

const dataOf = (view: WaveformView | null, duration: number): WaveData | null =>
  view
    ? {
        peaks: view.peaks ?? [],
        rms: view.rms ?? [],
        binsPerSec: view.bins_per_sec || DEFAULT_BINS_PER_SEC,
        durationSecs: view.duration_secs || duration,
      }
    : null;

export function Waveform(props: WaveformProps) {
  const mode = props.mode ?? "full";
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useRef({ w: 1, h: 1, r: 1 });
  const layers = useRef<{ key: unknown; played: HTMLCanvasElement; unplayed: HTMLCanvasElement } | null>(null);
  const frame = useRef(0);
  const latest = useRef(props);
  latest.current = props;
  const data = dataOf(props.view, props.durationSecs);

  const draw = () => {
    frame.current = 0;
    const c = canvas.current;
    const ctx = c?.getContext("2d");
    const p = latest.current;
    const d = dataOf(p.view, p.durationSecs);
    if (!c || !ctx || !hasData(d)) return;
    const { w, h, r } = size.current;
    const colours = palette(c);
    if (mode === "zoom") {
      paintZoomFrame(
        ctx,
        d,
        p.positionSecs,
        { anchor: p.beatAnchorSecs ?? null, interval: p.beatIntervalSecs ?? null },
        p.cues,
        w,
        h,
        r,
        colours,
      );
      return;
    }
    const key = `${w}x${h}:${p.view?.filepath}:${d.peaks.length}:${colours.playedPeak}`;
    if (layers.current?.key !== key) {
      const make = (peak: string, rms: string) => {
        const l = document.createElement("canvas");
        l.width = w;
        l.height = h;
        const lc = l.getContext("2d");
        if (lc) paintOverviewLayer(lc, d, w, h, peak, rms);
        return l;
      };
      layers.current = {
        key,
        played: make(colours.playedPeak, colours.playedRms),
        unplayed: make(UNPLAYED_PEAK, UNPLAYED_RMS),
      };
    }
    paintOverviewFrame(
      ctx,
      layers.current.played,
      layers.current.unplayed,
      d,
      p.positionSecs,
      p.cues,
      w,
      h,
      r,
      colours,
    );
  };
  const schedule = () => {
    if (!frame.current && typeof requestAnimationFrame === "function") frame.current = requestAnimationFrame(draw);
  };

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const obs = new ResizeObserver(() => {
      const r = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(el.clientWidth * r));
      const h = Math.max(1, Math.round(el.clientHeight * r));
      size.current = { w, h, r };
      if (canvas.current && (canvas.current.width !== w || canvas.current.height !== h)) {
        canvas.current.width = w;
        canvas.current.height = h;
      }
      schedule();
    });
    obs.observe(el);
    return () => {
      obs.disconnect();
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, []);
  useEffect(schedule, [
    props.view,
    props.positionSecs,
    props.cues,
    props.beatAnchorSecs,
    props.beatIntervalSecs,
    props.durationSecs,
  ]);

  const label = mode === "zoom" ? "Waveform around playhead" : "Track overview — click to seek";
  const onPointerDown = (e: PointerEvent) => {
    const d = dataOf(props.view, props.durationSecs);
    if (!props.onSeek || !hasData(d) || !box.current) return;
    const rect = box.current.getBoundingClientRect();
    if (mode === "zoom") {
      const f = rect.width > 0 ? (e.clientX - rect.left) / rect.width : 0;
      props.onSeek(Math.min(d.durationSecs, Math.max(0, props.positionSecs - 7.5 + f * 15)));
    } else props.onSeek(seekTarget(e.clientX, rect.left, rect.width, d.durationSecs));
  };
  return (
    <div
      ref={box}
      class={`dj-wave dj-wave-${mode}${props.onSeek ? " seekable" : ""}`}
      role="img"
      aria-label={label}
      onPointerDown={onPointerDown}
    >
      <canvas ref={canvas} hidden={!hasData(data)} />
      {!hasData(data) && (
        <div class="dj-wave-empty">
          <span class="dj-wave-flat" />
          <span>analyzing…</span>
        </div>
      )}
    </div>
  );
}
