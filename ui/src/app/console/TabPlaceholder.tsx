// The tabs whose views are not built yet show what they will hold.
import type { TabId } from "./store";

const HOLDS: Record<Exclude<TabId, "rotation">, string> = {
  inbox: "Song requests from singers' phones",
  lullmix: "Break music: decks, mixer and automix",
  library: "The karaoke library and its catalog",
  nimbral: "Vocal-stem separation tracks",
  analytics: "Tonight's figures and past shows",
  settings: "Session, data and show settings",
  gigs: "Gigs and venues",
};

export function TabPlaceholder({ tab }: { tab: Exclude<TabId, "rotation"> }) {
  return (
    <div class="tab-placeholder">
      <p>{HOLDS[tab]}</p>
    </div>
  );
}
