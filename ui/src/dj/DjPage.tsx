// The DJ page (the Lullmix tab): the engine banner, deck A with the playlist below it, the
// mixer strip, deck B, and the break-music library dock under them. The page itself never
// scrolls: the decks and the mixer's controls stay in view, and the blocks under them and the
// dock each scroll on their own.
import { useEffect, useMemo } from "preact/hooks";
import { DeckPanel } from "./DeckPanel";
import { DrumMachineView } from "./DrumMachine";
import { LibraryDock } from "./LibraryDock";
import { MasterHubView } from "./MasterHub";
import { MixerStrip } from "./MixerStrip";
import { type DjPage, createDjPage } from "./page";
import { PlaylistBlock } from "./PlaylistBlock";
import { clearDjError, djError } from "./stores";
import { webAudioBridge } from "./auxBridge";

// The window's web audio graph, reachable from the browser console to check the path from the
// page's own sounds into the engine.
(globalThis as { orvellaAudioBridge?: unknown }).orvellaAudioBridge = webAudioBridge;

export function DjPageView(props: { page?: DjPage }) {
  const p = useMemo(() => props.page ?? createDjPage(), []);
  useEffect(() => {
    void p.open();
    return () => void p.close();
  }, [p]);
  const load = (deck: 0 | 1, path: string) => void p.loadTrack(deck, path);
  const error = djError.value;
  return (
    <div class="dj-page" data-testid="dj-page">
      {error && (
        <div class="dj-banner" role="alert">
          <span>⚠️ DJ engine: {error}</span>
          <button type="button" aria-label="Dismiss engine error" onClick={clearDjError}>
            ✕
          </button>
        </div>
      )}
      {p.status.text.value && (
        <div class="dj-page-status" role="status">
          {p.status.text.value}
        </div>
      )}
      <div class="dj-top">
        <div class="dj-col">
          <DeckPanel d={p.decks[0]} />
          <PlaylistBlock p={p.playlist} automix={p.automix} load={load} />
        </div>
        <MixerStrip m={p.mixer} automix={p.automix} onPane={(pane) => p.dock.setPane(pane)} />
        <div class="dj-col">
          <DeckPanel d={p.decks[1]} />
          <MasterHubView
            hub={p.hub}
            fx={p.fx}
            drums={(visible) => <DrumMachineView m={p.drums} looper={p.looper} visible={visible} />}
          />
        </div>
      </div>
      <LibraryDock dock={p.dock} load={load} />
    </div>
  );
}
