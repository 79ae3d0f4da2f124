// The "lyrics" window, the singers' screen by the stage. While a song plays: the karaoke
// graphics (CD+G frames or the song's video in step with the audio), the bar naming who sings
// and who is on deck, and floating applause. Between songs: the lounge with the join QR code,
// the show code and the line. It has no controls besides the zoom keys.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { Subscriptions, mediaUrl } from "../bridge";
import { type LineView, core } from "../services/core";
import { writePref } from "../services/prefs/storage";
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
import { FeaturedBadge, type FacesState, PhotoStack, useFaces } from "./Faces";
import {
  type ApplauseParticle,
  LYRICS_KEYS,
  type LyricsRow,
  PARTICLE_LIFE_MS,
  type PlaybackView,
  addParticle,
  loungeRows,
  newParticle,
  placeBadge,
  readLyricsPrefs,
  showsPlaying,
  songLine,
  syncVideo,
  videoAddress,
  zoomLyrics,
} from "./lyrics";
import { zoomKey } from "./rotationDisplay";
import { useNameFit } from "./fitText";
import "./windows.css";

export const SLOW_POLL_ERROR = "Slow poll error:";

// A singer's name fitted to its box (smaller type, then two lines, before an ellipsis).
function FitName(props: { class: string; text: string; children?: ComponentChildren }) {
  const fit = useNameFit<HTMLSpanElement>(props.text);
  return (
    <span class={`${props.class}${fit.fitClass}`} ref={fit.ref} style={fit.style} title={props.text}>
      {props.text}
      {props.children}
    </span>
  );
}

function LoungeRow({ row, badge, kind, faces }: { row: LyricsRow; badge: string; kind: string; faces: FacesState }) {
  return (
    <li class={`ly-row ly-row-${kind}`}>
      <span class="ly-badge">{badge}</span>
      <PhotoStack members={row.members} accountIds={row.account_ids} faces={faces} size="medium" />
      <span class="ly-row-text">
        <FitName class="ly-row-name" text={row.singer_names.join(" + ")}>
          <FeaturedBadge accountIds={row.account_ids} faces={faces} />
        </FitName>
        <span class="ly-row-song">{songLine(row)}</span>
      </span>
    </li>
  );
}

export function LyricsWindow({
  cloud = defaultCloud,
  timers = realTimers,
  random = Math.random,
}: {
  cloud?: DisplayCloud;
  timers?: Timers;
  random?: () => number;
}) {
  const [prefs, setPrefs] = useState(readLyricsPrefs);
  const [info, setInfo] = useState<PlaybackView | null>(null);
  const [frame, setFrame] = useState<string | null>(null);
  const [view, setView] = useState<LineView | null>(null);
  const [server, setServer] = useState<ServerInfo | null>(null);
  const [applause, setApplause] = useState(0);
  const [particles, setParticles] = useState<ApplauseParticle[]>([]);
  const [qr, setQr] = useState<string | null>(null);
  const video = useRef<HTMLVideoElement>(null);
  const scaleRef = useRef(prefs.scale);
  const faces = useFaces(view, cloud);

  useEffect(() => {
    const subs = new Subscriptions();
    const removals = new Set<ReturnType<typeof setTimeout>>();
    let nextId = 0;
    let live = true;
    const onKey = (e: KeyboardEvent) => {
      const k = zoomKey(e);
      if (!k) return;
      e.preventDefault();
      const next = zoomLyrics(scaleRef.current, k);
      scaleRef.current = next.scale;
      writePref(LYRICS_KEYS.scale, next.stored);
      setPrefs((p) => ({ ...p, scale: next.scale }));
    };
    const keys: readonly string[] = Object.values(LYRICS_KEYS);
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || !keys.includes(e.key)) return;
      const next = readLyricsPrefs();
      scaleRef.current = next.scale;
      setPrefs(next);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("storage", onStorage);

    core.audioGetInfo().then(
      async (first) => {
        if (!live || !first) return;
        setInfo((now) => now ?? first);
        if (first.has_cdg && first.state === "playing") {
          const f = await core.audioGetCdgFrame().catch(() => null);
          if (live && f) setFrame((now) => now ?? f);
        }
      },
      () => undefined,
    );
    const stopPoll = startDisplayPoll(setView, setServer, SLOW_POLL_ERROR, timers);
    subs.listen("playback-info", (payload) => {
      const next = payload as PlaybackView;
      setInfo(next);
      if (!next || !next.has_cdg) setFrame(null);
    });
    subs.listen("cdg-frame", (payload) => setFrame(typeof payload === "string" ? payload : null));
    subs.listen("applause-count", (payload) => setApplause(typeof payload === "number" ? payload : 0));
    subs.listen("applause-received", () => {
      const p = newParticle(nextId++, random);
      setParticles((list) => addParticle(list, p));
      const t = setTimeout(() => {
        removals.delete(t);
        setParticles((list) => list.filter((x) => x.id !== p.id));
      }, PARTICLE_LIFE_MS);
      removals.add(t);
    });
    return () => {
      live = false;
      subs.dispose();
      stopPoll();
      for (const t of removals) clearTimeout(t);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("storage", onStorage);
    };
  }, [timers, random]);

  const address = videoAddress(info);
  const videoUrl = useMemo(() => (address ? mediaUrl(address) : null), [address]);
  useEffect(() => {
    if (video.current && info && videoUrl) syncVideo(video.current, info);
  }, [info, videoUrl]);

  const url = joinUrl(server);
  useEffect(() => {
    let live = true;
    void qrImage(url, { width: 300, margin: 1 }).then((img) => live && setQr(img));
    return () => {
      live = false;
    };
  }, [url]);

  const rows = useMemo(() => loungeRows(view, prefs.upcoming), [view, prefs.upcoming]);
  const playing = showsPlaying(info, frame);
  const fit = prefs.stretch ? "fill" : "contain";

  return (
    <main
      class="window window-lyrics ly"
      aria-label="Lyrics"
      data-view="lyrics"
      data-screen={playing ? "playing" : "lounge"}
      data-scale={prefs.scale}
      style={`zoom: ${prefs.scale}`}
    >
      {playing ? (
        <div class="ly-playing">
          <div class="ly-graphics">
            {videoUrl ? (
              <video
                ref={video}
                class="ly-video"
                src={videoUrl}
                muted
                playsInline
                autoPlay
                style={{ objectFit: fit }}
              />
            ) : (
              <img
                class="ly-cdg"
                src={`data:image/jpeg;base64,${frame}`}
                alt="Karaoke graphics"
                style={{ objectFit: fit }}
              />
            )}
          </div>
          <div class="ly-bar">
            <div class="ly-bar-side">
              <span class="ly-bar-badge ly-now">NOW SINGING</span>
              <FitName class="ly-bar-name" text={rows.now ? rows.now.singer_names.join(" + ") : "Active Singer"} />
              <span class="ly-bar-song">{rows.now ? rows.now.song_title : ""}</span>
            </div>
            <div class="ly-bar-mid">{applause > 0 && <span class="ly-applause">👏 {applause}</span>}</div>
            <div class="ly-bar-side ly-bar-right">
              {rows.onDeck && prefs.showOnDeck && (
                <>
                  <span class="ly-bar-badge ly-deck">ON DECK</span>
                  <FitName class="ly-bar-name" text={rows.onDeck.singer_names.join(" + ")} />
                  <span class="ly-bar-song">{rows.onDeck.song_title}</span>
                </>
              )}
            </div>
          </div>
        </div>
      ) : (
        <div class={`ly-lounge ${prefs.showQueue ? "ly-with-queue" : "ly-join-only"}`}>
          <section class="ly-card ly-join" aria-label="Join">
            <h1>🎤 WANNA SING?</h1>
            <p class="ly-join-hint">No app install or sign-up required. Simply scan or visit the URL below.</p>
            {qr ? (
              <>
                <span class="ly-qr-card">
                  <img class="ly-qr" src={qr} alt="Join QR Code" width={200} height={200} />
                </span>
                {server?.cloud_show_code && (
                  <div class="ly-show-code">
                    <span>SHOW CODE</span>
                    <strong>{server.cloud_show_code}</strong>
                  </div>
                )}
                <p class="ly-url">{url}</p>
              </>
            ) : (
              <p class="ly-waiting">
                <span aria-hidden="true">📶</span> Waiting for Host connection...
              </p>
            )}
          </section>
          {prefs.showQueue && (
            <section class="ly-card ly-queue" aria-label="Orvella Lounge">
              <h2>Orvella Lounge</h2>
              <ol class="ly-list">
                {rows.now && <LoungeRow row={rows.now} badge="NOW" kind="now" faces={faces} />}
                {rows.shown.map((row, i) => (
                  <LoungeRow key={i} row={row} badge={placeBadge(i)} kind={i === 0 ? "next" : "later"} faces={faces} />
                ))}
              </ol>
              {rows.upcoming.length === 0 && (
                <div class="ly-empty">
                  <p>The line is empty</p>
                  <p>Scan the QR code to request the first song!</p>
                </div>
              )}
              {rows.paused.length > 0 && (
                <>
                  <h3>⏸ TAKING A BREAK</h3>
                  <ul class="ly-list ly-paused">
                    {rows.paused.map((row, i) => (
                      <li key={i} class="ly-row ly-row-paused">
                        <span class="ly-badge">⏸</span>
                        <span class="ly-row-text">
                          <FitName class="ly-row-name" text={row.singer_names.join(" + ")} />
                        </span>
                      </li>
                    ))}
                  </ul>
                </>
              )}
            </section>
          )}
        </div>
      )}
      <div class="ly-particles" aria-hidden="true">
        {particles.map((p) => (
          <span
            key={p.id}
            class="ly-particle"
            style={`left: ${p.left}%; --drift: ${p.drift}px; --drift5: ${p.drift / 5}px; animation-duration: ${p.duration}ms`}
          >
            👏
          </span>
        ))}
      </div>
    </main>
  );
}
