// The ornaments some themes add to the main window. All are decorative: hidden from assistive
// technology and letting clicks through, except the desk assistant's buttons.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  BULB_COUNT,
  ASSISTANT_TIPS,
  Rain,
  bulbLit,
  bulbStepMs,
  candleTiming,
  stardate,
  tickerPieces,
} from "./decorations";

export function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function ConsoleFrame({ position = "top" }: { position?: "top" | "bottom" }) {
  const [sd, setSd] = useState(() => stardate(new Date()));
  useEffect(() => {
    const t = setInterval(() => setSd(stardate(new Date())), 30_000);
    return () => clearInterval(t);
  }, []);
  return (
    <div class={`deco cframe-frame cframe-${position}`} aria-hidden="true">
      <span class="cframe-cap" />
      <span class="cframe-gap" />
      <span class="cframe-label">{position === "top" ? "ORVELLA" : "DECK 47"}</span>
      <span class="cframe-gap" />
      <span class="cframe-bar orange" />
      <span class="cframe-gap" />
      <span class="cframe-bar blue" />
      <span class="cframe-gap" />
      <span class="cframe-bar purple" />
      <span class="cframe-spacer" />
      <span class="cframe-stardate">SD {sd}</span>
      <span class="cframe-gap" />
      <span class="cframe-pip pink" />
      <span class="cframe-pip blue" />
      <span class="cframe-pip purple wide" />
    </div>
  );
}

export function MarqueeBulbs({ speed = 800 }: { speed?: number }) {
  const [phase, setPhase] = useState(0);
  useEffect(() => {
    if (prefersReducedMotion()) return;
    const t = setInterval(() => setPhase((p) => (p + 1) % 5), bulbStepMs(speed));
    return () => clearInterval(t);
  }, [speed]);
  return (
    <div class="deco marquee-bulbs" aria-hidden="true">
      {Array.from({ length: BULB_COUNT }, (_, i) => (
        <span key={i} class={`bulb${bulbLit(i, phase) ? " lit" : ""}`} />
      ))}
    </div>
  );
}

export function Cobweb({ corner }: { corner: "tl" | "tr" | "bl" | "br" }) {
  const thread = "rgba(200,185,155,0.38)";
  const rings = [14, 26, 38, 50, 62];
  const angles = [0, 15, 30, 45, 60, 75, 90];
  const pt = (r: number, a: number) => [r * Math.cos((a * Math.PI) / 180), r * Math.sin((a * Math.PI) / 180)];
  return (
    <svg class={`deco cobweb cobweb-${corner}`} width="72" height="72" viewBox="0 0 72 72" aria-hidden="true">
      {angles.map((a) => {
        const [x, y] = pt(72, a);
        return <line key={a} x1="0" y1="0" x2={x} y2={y} stroke={thread} stroke-width="0.8" />;
      })}
      {rings.map((r) => {
        const d = angles
          .slice(1)
          .map((a, i) => {
            const [x, y] = pt(r, a);
            const [cx, cy] = pt(r * 0.86, a - 7.5);
            return `${i === 0 ? `M ${r} 0 ` : ""}Q ${cx.toFixed(1)} ${cy.toFixed(1)} ${x.toFixed(1)} ${y.toFixed(1)}`;
          })
          .join(" ");
        return <path key={r} d={d} fill="none" stroke={thread} stroke-width="0.7" />;
      })}
      <line x1="40" y1="28" x2="40" y2="44" stroke="rgba(180,165,135,0.50)" stroke-width="0.6" />
      <circle cx="40" cy="46" r="2.6" fill="rgba(180,165,135,0.50)" />
      <circle cx="40" cy="42.6" r="1.6" fill="rgba(180,165,135,0.50)" />
    </svg>
  );
}

export function Candles({ count = 10 }: { count?: number }) {
  return (
    <div class="deco candles" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => {
        const t = candleTiming(i);
        return (
          <span key={i} class="candle" style={{ animationDelay: `${t.sway}s` }}>
            <span class="flame" style={{ animationDelay: `${t.flicker}s` }} />
            <span class="wax">
              <span class="drip" style={{ height: `${t.drip}px` }} />
            </span>
          </span>
        );
      })}
    </div>
  );
}

export function ArcadeTicker({ showName, speed = 28 }: { showName: string | null; speed?: number }) {
  const pieces = tickerPieces(showName);
  const run = (copy: number) => (
    <span class="ticker-run" key={copy}>
      {pieces.map((p, i) => (
        <span key={i} class={`ticker-${p.kind}`}>
          {p.text}
        </span>
      ))}
    </span>
  );
  return (
    <div class="deco arcade-ticker" aria-hidden="true">
      <div class="ticker-track" style={{ animationDuration: `${speed}s` }}>
        {run(0)}
        {run(1)}
      </div>
    </div>
  );
}

export function DeskAssistant({ firstMs = 8000, everyMs = 180_000 }: { firstMs?: number; everyMs?: number }) {
  const [tip, setTip] = useState<string | null>(null);
  const [surprised, setSurprised] = useState(false);
  useEffect(() => {
    let surpriseTimer: ReturnType<typeof setTimeout> | null = null;
    const appear = () => {
      setTip(ASSISTANT_TIPS[Math.floor(Math.random() * ASSISTANT_TIPS.length)]);
      setSurprised(true);
      if (surpriseTimer) clearTimeout(surpriseTimer);
      surpriseTimer = setTimeout(() => setSurprised(false), 600);
    };
    const first = setTimeout(appear, firstMs);
    const again = setInterval(appear, everyMs);
    return () => {
      clearTimeout(first);
      clearInterval(again);
      if (surpriseTimer) clearTimeout(surpriseTimer);
    };
  }, [firstMs, everyMs]);
  if (!tip) return null;
  const hide = () => setTip(null);
  return (
    <div class={`desk-assistant${surprised ? " surprised" : ""}`}>
      <div class="desk-assistant-bubble">
        <p>{tip}</p>
        <div class="desk-assistant-actions">
          <button type="button" onClick={hide}>
            Yes
          </button>
          <button type="button" onClick={hide}>
            No
          </button>
          <button type="button" onClick={hide}>
            Cancel
          </button>
        </div>
      </div>
      <button type="button" class="desk-assistant-figure" title="Close Wiry" aria-label="Dismiss Wiry" onClick={hide}>
        <span class="desk-assistant-wire" aria-hidden="true">
          <span class="desk-assistant-eye">
            <span class="brow" />
            <span class="pupil" />
          </span>
          <span class="desk-assistant-eye">
            <span class="brow" />
            <span class="pupil" />
          </span>
        </span>
        <span class="desk-assistant-name">Wiry</span>
      </button>
    </div>
  );
}

export const RAIN_EVENT = "orvella:trigger-purple-rain";

export function RainCanvas({
  intervalMs = 38_000,
  durationMs = 8_500,
  autoPlay = true,
  standalone = false,
}: {
  intervalMs?: number;
  durationMs?: number;
  autoPlay?: boolean;
  standalone?: boolean;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || prefersReducedMotion()) return;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const rain = new Rain(1, 1);
    let frame: number | null = null;
    let last = 0;
    const size = () => {
      const box =
        standalone && canvas.parentElement
          ? canvas.parentElement.getBoundingClientRect()
          : { width: window.innerWidth, height: window.innerHeight };
      const dpr = window.devicePixelRatio || 1;
      canvas.width = Math.max(1, Math.round(box.width * dpr));
      canvas.height = Math.max(1, Math.round(box.height * dpr));
      canvas.style.width = `${box.width}px`;
      canvas.style.height = `${box.height}px`;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      rain.width = box.width;
      rain.height = box.height;
    };
    const tick = (now: number) => {
      const going = rain.step(now, last ? now - last : 16);
      last = now;
      rain.draw(ctx);
      frame = going ? requestAnimationFrame(tick) : null;
    };
    const trigger = () => {
      if (rain.trigger(performance.now(), durationMs) && frame === null) {
        last = 0;
        frame = requestAnimationFrame(tick);
      }
    };
    size();
    window.addEventListener("resize", size);
    window.addEventListener(RAIN_EVENT, trigger);
    const timers: ReturnType<typeof setTimeout>[] = [];
    let every: ReturnType<typeof setInterval> | null = null;
    if (autoPlay) {
      timers.push(setTimeout(trigger, 2500));
      every = setInterval(() => {
        if (!document.hidden) trigger();
      }, intervalMs);
    }
    return () => {
      window.removeEventListener("resize", size);
      window.removeEventListener(RAIN_EVENT, trigger);
      timers.forEach(clearTimeout);
      if (every) clearInterval(every);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [intervalMs, durationMs, autoPlay, standalone]);
  return <canvas ref={ref} class={`deco rain-canvas${standalone ? " standalone" : ""}`} aria-hidden="true" />;
}

// The ornaments of the current theme.
export function ThemeDecorations({ theme, showName }: { theme: string; showName: string | null }) {
  switch (theme) {
    case "lcars":
      return <ConsoleFrame position="top" />;
    case "broadway":
      return <MarqueeBulbs speed={800} />;
    case "haunted":
      return (
        <>
          <Cobweb corner="tl" />
          <Cobweb corner="tr" />
          <Candles count={10} />
        </>
      );
    case "arcade":
      return <ArcadeTicker showName={showName} speed={28} />;
    case "word95":
      return <DeskAssistant />;
    default:
      return theme.startsWith("custom:") && theme.includes("purple-rain") ? <RainCanvas /> : null;
  }
}
