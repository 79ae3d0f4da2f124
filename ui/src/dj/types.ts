// The records the DJ views read: the engine snapshot ("dj-state"), the automix runner's state
// ("automix-state"), waveform views and cue points, as the core sends them.
export type {
  AutomixPhase,
  AutomixState,
  CueOutput,
  CuePoint,
  DeckEq,
  DeckSnapshot,
  DeckState,
  DjSnapshot,
  DjTrack,
  PlanHop,
  TrackSummary,
  Vu,
  WaveformView,
} from "../services/core";

export const deckLetter = (deck: number): "A" | "B" => (deck === 1 ? "B" : "A");
