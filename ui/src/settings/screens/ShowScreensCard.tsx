// "🖥️ Show Screens": opens and closes the lyrics and rotation windows and sets what they show.
import "./screens.css";
import { useEffect, useState } from "preact/hooks";
import { errorText, listenUntilUndone } from "../../bridge";
import { core } from "../../services/core";
import { WINDOW_VISIBILITY_EVENT, displayVisibility } from "../../windows/visibility";
import { LYRICS_KEYS } from "../../windows/lyrics";
import {
  type ScreensPrefs,
  TICKER_CHOICES,
  UPCOMING_CHOICES,
  percent,
  readScreensPrefs,
  setFlag,
  storeScale,
  storeTickerSecs,
  storeTickerText,
  storeUpcoming,
} from "./cards";

const SCREENS = [
  {
    label: "lyrics",
    title: "Screen 2 · Lyrics",
    toggle: core.toggleLyricsWindow,
    visible: core.lyricsWindowVisible,
  },
  {
    label: "rotation",
    title: "Screen 3 · Rotation",
    toggle: core.toggleRotationWindow,
    visible: core.rotationWindowVisible,
  },
] as const;

const TICKER_PLACEHOLDER = "2-for-1 well drinks until 10pm!\nHappy birthday, Jess! 🎂\nDon't forget to tip your KJ 💸";

function ScreenRow({ screen }: { screen: (typeof SCREENS)[number] }) {
  const [shown, setShown] = useState(false);
  const [problem, setProblem] = useState("");
  const name = `the ${screen.label} screen`;
  useEffect(() => {
    screen.visible().then(
      (v) => setShown(!!v),
      (e) => {
        console.error(`Could not read the ${screen.label} window:`, e);
        setProblem(`Couldn't tell whether ${name} is showing: ${errorText(e)}`);
      },
    );
  }, [screen]);
  useEffect(
    () =>
      listenUntilUndone(WINDOW_VISIBILITY_EVENT, (p) => {
        const change = displayVisibility(p);
        if (change?.label === screen.label) setShown(change.visible);
      }),
    [screen],
  );
  const toggle = () =>
    screen.toggle().then(
      (v) => {
        setShown(!!v);
        setProblem("");
      },
      (e) => {
        console.error(`Could not toggle the ${screen.label} window:`, e);
        setProblem(`Couldn't ${shown ? "hide" : "launch"} ${name}: ${errorText(e)}`);
      },
    );
  const fullscreen = () =>
    core.toggleWindowFullscreen(screen.label).then(
      () => setProblem(""),
      (e) => {
        console.error("Fullscreen toggle failed:", e);
        setProblem(`Couldn't switch ${name} to full screen: ${errorText(e)}`);
      },
    );
  return (
    <>
      <div class="controls-row screen-row" data-screen={screen.label}>
        <span class={`screen-indicator${shown ? " lit" : ""}`} aria-hidden="true" />
        <strong>{screen.title}</strong>
        <span class="muted">{shown ? "Showing" : "Hidden"}</span>
        <button type="button" onClick={toggle}>
          {shown ? "Hide" : "Launch"}
        </button>
        <button type="button" class="icon-text" disabled={!shown} onClick={fullscreen}>
          <FullscreenIcon />
          Fullscreen
        </button>
      </div>
      {problem ? <p class="card-warning">⚠️ {problem}</p> : null}
    </>
  );
}

// Four corners, drawn by the interface itself: no font on the host's machine need have the glyph.
export function FullscreenIcon() {
  return (
    <svg class="ui-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">
      <path
        d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4"
        fill="none"
        stroke="currentColor"
        stroke-width="1.8"
        stroke-linecap="square"
      />
    </svg>
  );
}

export function ShowScreensCard() {
  const [p, setP] = useState<ScreensPrefs>(readScreensPrefs);
  const patch = (next: Partial<ScreensPrefs>) => setP((old) => ({ ...old, ...next }));
  return (
    <section class="settings-card" id="card-lyrics" aria-label="Show Screens">
      <h3>🖥️ Show Screens</h3>
      <p class="muted">
        Screen 2 projects the lyrics for the stage; screen 3 shows just the rotation for a TV by the bar. Positions,
        sizes, and which screens are open are remembered across restarts. F11 toggles fullscreen in whichever window has
        focus.
      </p>
      {SCREENS.map((s) => (
        <ScreenRow key={s.label} screen={s} />
      ))}
      <h4>Screen 2 · Lyrics options</h4>
      <label title="Fills a 16:9 TV edge to edge instead of letterboxing the 4:3 karaoke graphics.">
        <input
          type="checkbox"
          checked={p.stretch}
          onChange={(e) => {
            const on = (e.target as HTMLInputElement).checked;
            setFlag(LYRICS_KEYS.stretch, on);
            patch({ stretch: on });
          }}
        />{" "}
        Stretch to widescreen
      </label>
      <label title="The next-singer banner shown alongside the lyrics while a song is playing.">
        <input
          type="checkbox"
          checked={p.showOnDeck}
          onChange={(e) => {
            const on = (e.target as HTMLInputElement).checked;
            setFlag(LYRICS_KEYS.showOnDeck, on);
            patch({ showOnDeck: on });
          }}
        />{" "}
        "On Deck" banner during songs
      </label>
      <div class="controls-row">
        <label title="The Upcoming Singers list on the lounge screen.">
          <input
            type="checkbox"
            checked={p.showQueue}
            onChange={(e) => {
              const on = (e.target as HTMLInputElement).checked;
              setFlag(LYRICS_KEYS.showQueue, on);
              patch({ showQueue: on });
            }}
          />{" "}
          Upcoming singers list, showing
        </label>
        <select
          aria-label="Upcoming singers shown"
          disabled={!p.showQueue}
          value={String(p.upcoming)}
          onChange={(e) => patch({ upcoming: storeUpcoming((e.target as HTMLSelectElement).value) })}
        >
          {UPCOMING_CHOICES.map((c) => (
            <option key={c} value={String(c)}>
              {c === "all" ? "All" : c}
            </option>
          ))}
        </select>
      </div>
      <label class="controls-row">
        Text & graphics size
        <input
          type="range"
          min="0.5"
          max="3"
          step="0.05"
          value={p.scale}
          onInput={(e) => {
            const scale = Number((e.target as HTMLInputElement).value);
            storeScale(scale);
            patch({ scale });
          }}
        />
        <span>{percent(p.scale)}</span>
      </label>
      <h4>Screen 3 · Rotation banner</h4>
      <label class="ticker-field">
        Rolling messages, one per line
        <textarea
          rows={5}
          placeholder={TICKER_PLACEHOLDER}
          value={p.tickerText}
          onInput={(e) => {
            const text = (e.target as HTMLTextAreaElement).value;
            storeTickerText(text);
            patch({ tickerText: text });
          }}
        />
      </label>
      <div class="controls-row">
        <select
          aria-label="Seconds per message"
          value={String(p.tickerSecs)}
          onChange={(e) => {
            const secs = storeTickerSecs((e.target as HTMLSelectElement).value);
            if (secs !== null) patch({ tickerSecs: secs });
          }}
        >
          {(TICKER_CHOICES.includes(p.tickerSecs)
            ? TICKER_CHOICES
            : [...TICKER_CHOICES, p.tickerSecs].sort((a, b) => a - b)
          ).map((n) => (
            <option key={n} value={String(n)}>
              {n} s each
            </option>
          ))}
        </select>
      </div>
      <p class="muted">
        Drink specials, shout-outs, birthdays, "tip your KJ" — live on the screen the moment you type. Leave empty to
        hide the banner.
      </p>
    </section>
  );
}
