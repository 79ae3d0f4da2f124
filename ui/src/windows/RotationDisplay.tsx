// The "rotation" window: the bar-TV screen with the marquee and its join QR code, the singer on
// stage, the one on deck, the rest of the line packed to the screen, the singers waiting on
// partners, a count and the host's rolling messages. It only displays.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { LineView } from "../services/core";
import { readPref, writePref } from "../services/prefs/storage";
import {
  type DisplayCloud,
  type ServerInfo,
  type Timers,
  defaultCloud,
  joinUrl,
  qrImage,
  realTimers,
  startDisplayPoll,
} from "./display";
import { useNameFit } from "./fitText";
import { FeaturedBadge, type FacesState, PhotoStack, useFaces } from "./Faces";
import { Marquee, QR_SQUARE } from "./Marquee";
import {
  CARD_GAP,
  CARD_HEIGHT,
  type DisplayRow,
  SCALE_KEY,
  TICKER_MESSAGES_KEY,
  TICKER_SECS_KEY,
  density,
  displayRows,
  itemCount,
  parseTickerMessages,
  parseTickerSecs,
  queueGrid,
  readDisplayScale,
  startTicker,
  zoomDisplay,
  zoomKey,
} from "./rotationDisplay";
import "./windows.css";

export const POLL_ERROR = "Rotation display poll error:";

function Name({ row, faces }: { row: DisplayRow; faces: FacesState }) {
  const fit = useNameFit<HTMLSpanElement>(row.label);
  return (
    <span class={`rd-name${fit.fitClass}`} ref={fit.ref} style={fit.style} title={row.label}>
      {row.isGroup && <span class="rd-group">👥 </span>}
      {row.label}
      <FeaturedBadge accountIds={row.account_ids} faces={faces} />
    </span>
  );
}

export function RotationDisplay({
  cloud = defaultCloud,
  timers = realTimers,
}: {
  cloud?: DisplayCloud;
  timers?: Timers;
}) {
  const [view, setView] = useState<LineView | null>(null);
  const [info, setInfo] = useState<ServerInfo | null>(null);
  const [scale, setScale] = useState(readDisplayScale);
  const [messages, setMessages] = useState(() => parseTickerMessages(readPref(TICKER_MESSAGES_KEY)));
  const [secs, setSecs] = useState(() => parseTickerSecs(readPref(TICKER_SECS_KEY)));
  const [tick, setTick] = useState(0);
  const [qr, setQr] = useState<string | null>(null);
  const [areaHeight, setAreaHeight] = useState(0);
  const area = useRef<HTMLDivElement>(null);
  const scaleRef = useRef(scale);
  scaleRef.current = scale;
  const faces = useFaces(view, cloud);

  useEffect(() => startDisplayPoll(setView, setInfo, POLL_ERROR, timers), [timers]);

  const messageKey = messages.join("\n");
  useEffect(() => startTicker(messages.length, secs, setTick, timers), [messageKey, secs, timers]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = zoomKey(e);
      if (!k) return;
      e.preventDefault();
      const next = zoomDisplay(scaleRef.current, k);
      scaleRef.current = next.scale;
      setScale(next.scale);
      writePref(SCALE_KEY, next.stored);
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key === SCALE_KEY) setScale(readDisplayScale());
      else if (e.key === TICKER_MESSAGES_KEY) setMessages(parseTickerMessages(readPref(TICKER_MESSAGES_KEY)));
      else if (e.key === TICKER_SECS_KEY) setSecs(parseTickerSecs(readPref(TICKER_SECS_KEY)));
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  const url = joinUrl(info);
  useEffect(() => {
    let live = true;
    void qrImage(url, { width: 480, margin: 1, dark: "#2a1708", light: "#f4e0bb" }).then((img) => live && setQr(img));
    return () => {
      live = false;
    };
  }, [url]);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setAreaHeight(el.clientHeight);
    measure();
    const Observer = (globalThis as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const observer = Observer ? new Observer(measure) : null;
    observer?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  });

  const rows = useMemo(() => displayRows(view), [view]);
  const d = density(itemCount(rows));
  const grid = queueGrid(rows.queue.length, areaHeight, d);
  const shown = rows.queue.slice(0, grid.shown);
  const empty = !rows.featured && rows.upcomingCount === 0 && rows.waiting.length === 0;
  const message = messages.length > 0 ? messages[Math.min(tick, messages.length - 1)] : null;

  return (
    <main class="window window-rotation rd" aria-label="Rotation" data-view="rotation">
      <div
        class={`rd-stage density-${d}`}
        data-density={d}
        style={{ width: `${100 / scale}vw`, height: `${100 / scale}vh`, transform: `scale(${scale})` }}
      >
        <div class="rd-banner">
          <div class="rd-banner-art">
            <Marquee />
            {qr && (
              <img
                class="rd-qr"
                src={qr}
                alt="Scan to join the rotation"
                style={{
                  left: `${QR_SQUARE.left}%`,
                  top: `${QR_SQUARE.top}%`,
                  width: `${QR_SQUARE.width}%`,
                  height: `${QR_SQUARE.height}%`,
                }}
              />
            )}
          </div>
        </div>
        {(rows.featured || rows.onDeck) && (
          <div class="rd-top">
            {rows.featured && (
              <section class="rd-card rd-featured" aria-label="Featured singer">
                <span class="rd-tag">{rows.inProgress ? "NOW SINGING" : "CURRENT SINGER"}</span>
                <PhotoStack
                  members={rows.featured.members}
                  accountIds={rows.featured.account_ids}
                  faces={faces}
                  size="large"
                />
                <span class="rd-text">
                  <Name row={rows.featured} faces={faces} />
                  {rows.featured.song && <span class="rd-song">{rows.featured.song}</span>}
                </span>
              </section>
            )}
            {rows.onDeck && (
              <section class="rd-card rd-ondeck" aria-label="On deck">
                <span class="rd-tag">ON DECK</span>
                <PhotoStack
                  members={rows.onDeck.members}
                  accountIds={rows.onDeck.account_ids}
                  faces={faces}
                  size="medium"
                />
                <span class="rd-text">
                  <Name row={rows.onDeck} faces={faces} />
                  {rows.onDeck.song && <span class="rd-song">{rows.onDeck.song}</span>}
                </span>
              </section>
            )}
          </div>
        )}
        <div class="rd-queue-area" ref={area}>
          {shown.length > 0 && (
            <ol
              class="rd-grid"
              style={{
                gridTemplateRows: `repeat(${grid.rowsPerColumn}, ${CARD_HEIGHT[d]}px)`,
                gridTemplateColumns: `repeat(${grid.columns}, minmax(0, 1fr))`,
                gap: `${CARD_GAP}px`,
              }}
            >
              {shown.map((row, i) => (
                <li class="rd-card rd-queue-card" key={i}>
                  <span class="rd-number">#{rows.firstNumber + i}</span>
                  <PhotoStack members={row.members} accountIds={row.account_ids} faces={faces} size="small" />
                  <span class="rd-text">
                    <Name row={row} faces={faces} />
                    {row.song && <span class="rd-song">{row.song}</span>}
                  </span>
                </li>
              ))}
            </ol>
          )}
          {empty && (
            <p class="rd-open">
              <span aria-hidden="true">🎤</span> The line is open — come sing!
            </p>
          )}
        </div>
        {rows.waiting.length > 0 && (
          <section class="rd-waiting" aria-label="Waiting on partners">
            <h2>
              <span aria-hidden="true">⏳</span> WAITING ON PARTNERS
            </h2>
            <ul>
              {rows.waiting.map((row, i) => (
                <li class="rd-card rd-wait-card" key={i}>
                  <PhotoStack members={row.members} accountIds={row.account_ids} faces={faces} size="small" />
                  <span class="rd-text">
                    <span>
                      <Name row={row} faces={faces} />
                      {row.song && <span class="rd-song-inline"> · {row.song}</span>}
                    </span>
                    <span class="rd-blockers">⏳ waiting on {(row.blockers ?? []).join(", ")}</span>
                  </span>
                </li>
              ))}
            </ul>
          </section>
        )}
        <p class="rd-count">Current singers: {rows.singerCount}</p>
        {message !== null && (
          <div class="rd-ticker" role="status">
            <span key={`${tick}:${message}`} class="rd-ticker-text">
              {message}
            </span>
          </div>
        )}
      </div>
    </main>
  );
}
