// The player panel: what is on, the transport, levels, key and tempo, auto-advance, the small
// lyrics monitor and the level meter.
import { useEffect } from "preact/hooks";
import { useConsole } from "../../services/console/context";
import { clock } from "../common/text";
import { Meter } from "./Meter";
import { keyText, percentText, tempoText } from "./player";

const num = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);

function NowLine() {
  const c = useConsole();
  const turn = c.store.startedTurn.value;
  const next = c.store.nextUp.value;
  const applause = c.store.liveApplause.value;
  if (turn)
    return (
      <div class="now-line">
        <span class="now-title">{turn.song_title || "Queued singer"}</span>
        <span class="now-artist">{turn.song_artist || turn.singer_names.join(" + ")}</span>
        {applause > 0 ? (
          <span class="applause" title="Applause for this performance">
            👏 {applause}
          </span>
        ) : null}
        <button
          type="button"
          class="mini"
          title="Edit who's singing this song, live"
          onClick={() => c.show.turns.openLineup()}
        >
          👥 edit
        </button>
      </div>
    );
  if (next)
    return (
      <div class="now-line">
        <span class="now-title">Up next: {next.singerNames.join(" + ")}</span>
        <span class="now-artist">
          {next.songTitle ? `${next.songTitle} — ${next.songArtist ?? ""}` : "No song assigned yet"}
        </span>
      </div>
    );
  return (
    <div class="now-line">
      <span class="now-title">No song loaded</span>
      <span class="now-artist">Select singer → add song → press play</span>
    </div>
  );
}

export function PlayerPanel() {
  const c = useConsole();
  const { player, turns, singer } = c.show;
  useEffect(() => {
    void player.readInfo();
  }, []);
  const info = player.info.value;
  const k = player.controls.value;
  const state = info?.state ?? "stopped";
  const duration = info?.cdg_duration ?? 0;
  const position = player.seeking.value ?? player.position.value;
  const hasTarget =
    c.store.selectedSingerIds.value.length === 1 && singer.queue.value.some((q) => q.status === "Queued");
  const pauseButton = state === "playing" && !hasTarget;
  const primary = () => {
    if (state === "playing" && !hasTarget) player.pause();
    else if (state === "paused") player.resume();
    else void turns.playOrStart();
  };
  const theme = document.documentElement.dataset.theme ?? "studio";
  return (
    <section class="pane pane-player" aria-label="Player">
      <div class="player-grid">
        <div class="player-main">
          <div class="now-row">
            <span class="kicker">Now deck</span>
            <NowLine />
            <span class="time">
              {clock(position)}
              {duration > 0 ? ` / ${clock(duration)}` : ""}
            </span>
          </div>
          <div class="player-error" role="alert" aria-hidden={info?.last_error ? undefined : "true"}>
            {info?.last_error ? `⚠ ${info.last_error}` : ""}
          </div>
          <input
            type="range"
            class="seek"
            aria-label="Playback progress"
            min={0}
            max={duration > 0 ? duration : 1}
            step={0.1}
            // Without a known length the knob stays at the start rather than pinned to the end.
            value={duration > 0 ? position : 0}
            disabled={!(duration > 0)}
            onInput={(e) => player.seekTo(num(e))}
            onChange={() => void player.seekDone()}
          />
          <div class="controls-row">
            <button
              type="button"
              class="transport primary"
              aria-label={pauseButton ? "Pause" : "Play"}
              onClick={primary}
            >
              {pauseButton ? "⏸" : "▶"}
            </button>
            <button
              type="button"
              class="transport"
              aria-label="Stop"
              disabled={!c.store.startedTurn.value}
              onClick={() => void turns.stopAndComplete()}
            >
              ⏹
            </button>
            <label class="level">
              <span>Vol</span>
              <input
                type="range"
                aria-label="Vol"
                min={0}
                max={1}
                step={0.01}
                value={k.volume}
                onInput={(e) => player.setVolume(num(e))}
              />
              <span class="value">{percentText(k.volume)}</span>
            </label>
            <label
              class={`level${info?.has_vocals ? "" : " inactive"}`}
              title={
                info?.has_vocals
                  ? "Guide vocal level (Nimbral stem)"
                  : "This song has no Nimbral vocal stems — make one with Nimbral!"
              }
            >
              <span>NIMBRAL</span>
              <input
                type="range"
                aria-label="Nimbral vocals volume"
                min={0}
                max={1}
                step={0.01}
                value={k.vocals}
                disabled={!info?.has_vocals}
                onInput={(e) => player.setVocals(num(e))}
              />
              <span class="value">{info?.has_vocals ? percentText(k.vocals) : "—"}</span>
            </label>
            {info?.has_vocals2 ? (
              <label
                class="level"
                title="Second guide vocal level — backing vocals on a Nimbral harmony split, or the other part on a duet package"
              >
                <span>NIMBRAL 2</span>
                <input
                  type="range"
                  aria-label="Nimbral vocals 2 volume"
                  min={0}
                  max={1}
                  step={0.01}
                  value={k.vocals2}
                  onInput={(e) => player.setVocals2(num(e))}
                />
                <span class="value">{percentText(k.vocals2)}</span>
              </label>
            ) : null}
            <label class="level">
              <span>Key</span>
              <input
                type="range"
                aria-label="Key change"
                min={-6}
                max={6}
                step={0.5}
                value={k.pitch}
                onInput={(e) => player.setPitch(num(e))}
              />
              <span class="value">{keyText(k.pitch)}</span>
            </label>
            <label class="level">
              <span>Tempo</span>
              <input
                type="range"
                aria-label="Tempo"
                min={0.5}
                max={2}
                step={0.01}
                value={k.tempo}
                onInput={(e) => player.setTempo(num(e))}
              />
              <span class="value">{tempoText(k.tempo)}</span>
            </label>
            <label class="switch">
              <input
                type="checkbox"
                role="switch"
                checked={k.autoAdvance}
                onChange={(e) => void player.setAutoAdvance((e.currentTarget as HTMLInputElement).checked)}
              />
              <span>Auto-advance</span>
            </label>
          </div>
        </div>
        <div class="mini-display" aria-label="Small lyrics monitor">
          {player.frame.value ? (
            <img src={`data:image/jpeg;base64,${player.frame.value}`} alt="Karaoke lyrics preview" />
          ) : (
            <span class="mini-idle">
              lyrics monitor
              <span>{state === "playing" ? "Playing" : "Idle"}</span>
            </span>
          )}
        </div>
        <Meter input={player.meter} playing={state === "playing"} theme={theme} />
      </div>
    </section>
  );
}
