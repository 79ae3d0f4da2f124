// The settings page ("Host Preferences & Settings"): every preference of the host's rig in
// cards under group headings, with the anchors the pre-show check's fix buttons jump to.
import { useEffect, useMemo, useState } from "preact/hooks";
import { errorText, transport } from "../bridge";
import { libraryCommands } from "../services/core";
import { useConsole } from "../services/console/context";
import { UI_SCALE_MAX, UI_SCALE_MIN, UI_SCALE_STEP } from "../services/prefs/uiScale";
import { openShortcutsWindow } from "../shortcuts/ShortcutsWindow";
import { MidiCard } from "../midi/MidiPanel";
import { SkinGallery } from "../theme/SkinGallery";
import { isSafeColour, type Skin } from "../theme/skins";
import { BUILTIN_THEMES, customSkins, setTheme, themeStore } from "../theme/theme";
import { createBlockedSongs } from "./blocked";
import { GROUPS, PAGE_TITLE, runPreshowAction, scrollToAnchor } from "./frame";
import { createPlaybackCards } from "./playback";
import { AudioDevicesCard, AutomationCard, FairnessCard, TrackIdentificationCard } from "./PlaybackCards";
import { PreShowPanel } from "./PreShowPanel";
import { createSessionCard } from "./session";
import { GuidesCard, SessionDataCard } from "./SessionCard";
import { BannedSingersCard, BlockedSongsCard, SingerPhonesCard } from "./SingerCards";
import { createBans, createSingerPhones } from "./singers";
import { DjProfilesSection } from "./DjProfilesCard";
import { BrowseSection } from "./BrowseCard";
import { NetworkCard } from "./screens/NetworkCard";
import { RemoteControlCard } from "./screens/RemoteControlCard";
import { ShowScreensCard } from "./screens/ShowScreensCard";

// The swatch colours of each built-in theme: base, surface, accent, active.
const THEME_COLOURS: Record<string, [string, string, string, string]> = {
  arcade: ["#05070d", "#080c14", "#ff2d78", "#39ff14"],
  artifact: ["#060915", "#181f40", "#8b5cf6", "#22d3ee"],
  broadway: ["#060402", "#0c0905", "#d4a830", "#a8c838"],
  default: ["#0a0a0f", "#0d0d14", "#e94560", "#2ed573"],
  haunted: ["#060310", "#0a0518", "#e8890c", "#8b30a8"],
  lcars: ["#000000", "#05050c", "#f6a65b", "#a8d89a"],
  neon: ["#07060e", "#0d0b1c", "#ff2d78", "#00e5ff"],
  signal: ["#081228", "#0d2050", "#00e5ff", "#ff4f9a"],
  studio: ["#0c0f11", "#15191c", "#d49a42", "#63c6c0"],
  unicorn: ["#190d29", "#241136", "#ff8cdb", "#78ffe0"],
  word95: ["#008080", "#c0c0c0", "#000080", "#008000"],
};

function gradient(c: string[]): string {
  const [a, b, d, e] = c.map((x) => (isSafeColour(x) ? x : "#000000"));
  return `linear-gradient(135deg, ${a} 0%, ${a} 35%, ${b} 55%, ${d} 80%, ${e} 100%)`;
}

function skinIsActive(skin: Skin, theme: string): boolean {
  const bare = skin.id.startsWith("market-") ? skin.id.slice("market-".length) : skin.id;
  return theme === `custom:${skin.id}` || theme === `custom:${bare}`;
}

function Appearance() {
  const c = useConsole();
  const [gallery, setGallery] = useState(false);
  const theme = themeStore.value;
  const skins = customSkins.value;
  const scale = c.store.uiScale.value;
  return (
    <section class="settings-card" aria-label="Appearance">
      <h3>🎨 Appearance</h3>
      <p class="muted">Choose a skin for the host interface and how large it renders. Applies immediately.</p>
      <div>
        <button type="button" class="primary" onClick={() => setGallery(true)}>
          ✨ Open Skin Gallery & Studio
        </button>
      </div>
      {skins.length > 0 ? (
        <>
          <div class="controls-row">
            <h4>My Custom & Installed Skins ({skins.length})</h4>
            <button type="button" onClick={() => setGallery(true)}>
              Open Studio →
            </button>
          </div>
          <div class="theme-swatches">
            {skins.map((s) => (
              <button
                key={s.id}
                type="button"
                class="theme-swatch"
                aria-pressed={skinIsActive(s, theme)}
                onClick={() => setTheme(`custom:${s.id}`)}
              >
                <span
                  class="chip-colour"
                  style={{
                    background: gradient([s.tokens.bgBase, s.tokens.bgSurface, s.tokens.accent, s.tokens.active]),
                  }}
                />
                <strong>
                  {s.emoji || "🎨"} {s.name}
                </strong>
                <small>{s.description || "Custom skin"}</small>
              </button>
            ))}
          </div>
        </>
      ) : null}
      <h4>Built-in Themes</h4>
      <div class="theme-swatches" role="group" aria-label="Built-in Themes">
        {BUILTIN_THEMES.map((t) => (
          <button
            key={t.id}
            type="button"
            class="theme-swatch"
            data-theme-id={t.id}
            aria-pressed={theme === t.id}
            onClick={() => setTheme(t.id)}
          >
            <span class="chip-colour" style={{ background: gradient(THEME_COLOURS[t.id]) }} />
            <strong>{t.label}</strong>
            <small>{t.description}</small>
          </button>
        ))}
      </div>
      <h4>Host window scale</h4>
      <label class="controls-row">
        <input
          type="range"
          min={UI_SCALE_MIN}
          max={UI_SCALE_MAX}
          step={UI_SCALE_STEP}
          value={scale}
          aria-label="Host window scale"
          onInput={(e) => c.setUiScale(Number((e.currentTarget as HTMLInputElement).value))}
        />
        <span>{Math.round(scale * 100)}%</span>
      </label>
      <p class="muted">
        Recommended: 100% for 1080p, 150%–200% for 4K. Ctrl + Plus/Minus zooms, Ctrl + 0 resets. The lyrics screen has
        its own size slider under Show Screens.
      </p>
      {gallery ? <SkinGallery onClose={() => setGallery(false)} /> : null}
    </section>
  );
}

function KeyboardShortcuts() {
  const [error, setError] = useState("");
  const open = async () => {
    try {
      await openShortcutsWindow();
      setError("");
    } catch (e) {
      setError(`Could not open keyboard shortcuts: ${errorText(e)}`);
    }
  };
  return (
    <section class="settings-card" id="card-keyboard-shortcuts" aria-label="Keyboard Shortcuts">
      <h3>⌨️ Keyboard Shortcuts</h3>
      <p class="muted">
        Assign show controls and navigation keys for the active DJ profile. The editor opens in a separate window so
        playback, singer displays, and the rest of the show continue normally.
      </p>
      <div>
        <button type="button" onClick={() => void open()}>
          Configure keyboard shortcuts
        </button>
      </div>
      {error ? (
        <p class="card-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

function Group(props: { index: number; children: preact.ComponentChildren }) {
  const g = GROUPS[props.index];
  return (
    <div class="settings-group" role="group" aria-label={g.title}>
      <h2 class="settings-group-title">{g.title}</h2>
      <div class="settings-cards">{props.children}</div>
    </div>
  );
}

export function SettingsTab() {
  const c = useConsole();
  const session = useMemo(() => createSessionCard(), []);
  const playback = useMemo(() => createPlaybackCards(), []);
  const phones = useMemo(() => createSingerPhones(), []);
  const bans = useMemo(() => createBans(), []);
  const blocked = useMemo(() => createBlockedSongs(), []);
  const gigId = c.store.selectedGigId.value;
  const gig = c.store.gigs.value.find((g) => g.id === gigId);
  const venue = gig && typeof gig.venue_name === "string" && gig.venue_name ? gig.venue_name : null;
  const windows = c.store.displayWindows.value;

  useEffect(() => {
    void playback.load();
    void phones.load();
    bans.start();
    return () => {
      bans.stop();
      session.dispose();
      playback.dispose();
      phones.dispose();
      blocked.dispose();
    };
  }, []);
  useEffect(() => {
    void blocked.selectGig(gigId ? { id: gigId, label: venue } : null);
  }, [gigId, venue]);

  const onAction = (action: string) =>
    void runPreshowAction(action, {
      scrollTo: (anchor) => scrollToAnchor(anchor),
      openGigs: () => c.selectTab("gigs"),
      pickFolder: async () => {
        const p = await transport().openDialog({ directory: true });
        return Array.isArray(p) ? (p[0] ?? null) : p;
      },
      relink: libraryCommands.relinkLibraryRoot,
      status: session.say,
    });

  return (
    <div class="settings-tab settings-page">
      <div class="settings-page-head">
        <button type="button" onClick={() => c.selectTab("rotation")}>
          ← Back
        </button>
        <h1>{PAGE_TITLE}</h1>
      </div>
      <Group index={0}>
        <ShowScreensCard />
        <PreShowPanel
          selectedGigLabel={venue}
          lyricsWindowOpen={windows.lyrics}
          rotationWindowOpen={windows.rotation}
          onAction={onAction}
        />
        <NetworkCard />
        <RemoteControlCard />
      </Group>
      <Group index={1}>
        <AutomationCard p={playback} />
        <FairnessCard p={playback} />
      </Group>
      <Group index={2}>
        <SingerPhonesCard s={phones} />
        <BlockedSongsCard b={blocked} />
        <BannedSingersCard bans={bans} />
        <BrowseSection />
      </Group>
      <Group index={3}>
        <DjProfilesSection onShowConfig={() => phones.load()} />
        <KeyboardShortcuts />
      </Group>
      <Group index={4}>
        <AudioDevicesCard p={playback} />
        <MidiCard />
      </Group>
      <Group index={5}>
        <Appearance />
      </Group>
      <Group index={6}>
        <TrackIdentificationCard p={playback} />
        <SessionDataCard card={session} />
        <GuidesCard />
      </Group>
    </div>
  );
}
