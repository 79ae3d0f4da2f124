// MIDI at the main window's start: the karaoke transport it drives, then the access. The
// desktop window reads the system's MIDI inputs through the core and asks for it at once; a
// browser asks the host for permission, so there MIDI is asked for only once the host turned it
// on in the MIDI card (and again at later starts, until a refusal turns it off).
import { readPref, removePref, writePref } from "../services/prefs/storage";
import { registerKaraokeTransport } from "./actions";
import { defaultMidiAccess } from "./access";
import { initMidi, midiAccessState } from "./controller";

export const MIDI_ON_KEY = "orvella-midi-enabled";

export interface KaraokeTransport {
  playPause: () => unknown;
  stopComplete: () => unknown;
  nextSinger: () => unknown;
}

// Asks for access; a refusal turns MIDI off for the next starts, so it is reported once.
function openMidi(): Promise<void> {
  try {
    return initMidi(defaultMidiAccess()).then(
      () => {
        if (midiAccessState.value === "refused") removePref(MIDI_ON_KEY);
      },
      (e) => console.error("MIDI init failed:", e),
    );
  } catch (e) {
    console.error("MIDI init failed:", e);
    return Promise.resolve();
  }
}

// The start-up goes on at once: a web view may hold the access request open while it asks the
// host for permission.
export function startMidi(transport: KaraokeTransport, where: "desktop" | "browser"): void {
  registerKaraokeTransport(transport);
  if (where === "desktop" || readPref(MIDI_ON_KEY) === "1") void openMidi();
}

// The MIDI card's "Turn on MIDI": remembered for the next starts and asked for now.
export function turnOnMidi(): Promise<void> {
  writePref(MIDI_ON_KEY, "1");
  return openMidi();
}
