// MIDI at the main window's start: the karaoke transport it drives, then the access.
import { registerKaraokeTransport } from "./actions";
import { defaultMidiAccess } from "./access";
import { initMidi } from "./controller";

export interface KaraokeTransport {
  playPause: () => unknown;
  stopComplete: () => unknown;
  nextSinger: () => unknown;
}

export async function startMidi(transport: KaraokeTransport): Promise<void> {
  registerKaraokeTransport(transport);
  try {
    await initMidi(defaultMidiAccess());
  } catch (e) {
    console.error("MIDI init failed:", e);
  }
}
