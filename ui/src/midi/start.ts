// MIDI at the main window's start: the karaoke transport it drives, then the access.
import { registerKaraokeTransport } from "./actions";
import { defaultMidiAccess } from "./access";
import { initMidi } from "./controller";

export interface KaraokeTransport {
  playPause: () => unknown;
  stopComplete: () => unknown;
  nextSinger: () => unknown;
}

// The start-up goes on at once: a web view may hold the access request open while it asks the
// host for permission.
export function startMidi(transport: KaraokeTransport): void {
  registerKaraokeTransport(transport);
  try {
    initMidi(defaultMidiAccess()).catch((e) => console.error("MIDI init failed:", e));
  } catch (e) {
    console.error("MIDI init failed:", e);
  }
}
