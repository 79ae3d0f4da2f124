// Where MIDI comes from: the web view's Web MIDI when it has one; else the core, which reads the
// system's MIDI inputs and forwards their messages and port changes as events. Both give the
// same access shape, and neither passes system-exclusive messages.
import { listen } from "../bridge";
import { settingsCommands } from "../services/core";
import type { MidiAccessLike, MidiInputLike, RequestMidiAccess } from "./controller";

export const CORE_MESSAGE_EVENT = "midi-message";
export const CORE_INPUTS_EVENT = "midi-inputs-changed";

interface CoreInput {
  id: string;
  name: string;
}

const asInputs = (v: unknown): CoreInput[] =>
  Array.isArray(v)
    ? v
        .filter((i): i is CoreInput => !!i && typeof i === "object" && typeof (i as CoreInput).id === "string")
        .map((i) => ({ id: i.id, name: typeof i.name === "string" ? i.name : "" }))
    : [];

// Web MIDI over the core's events. The access is refused when the core has no MIDI layer.
export const coreMidiAccess: RequestMidiAccess = async () => {
  const inputs = new Map<string, MidiInputLike>();
  const access: MidiAccessLike = { inputs, onstatechange: null };
  const update = (list: CoreInput[]) => {
    const keep = new Set(list.map((i) => i.id));
    for (const id of Array.from(inputs.keys())) if (!keep.has(id)) inputs.delete(id);
    for (const i of list) if (!inputs.has(i.id)) inputs.set(i.id, { id: i.id, name: i.name, onmidimessage: null });
  };
  update(asInputs(await settingsCommands.midiInputs()));
  await listen(CORE_INPUTS_EVENT, (p) => {
    update(asInputs((p as { inputs?: unknown } | null)?.inputs));
    access.onstatechange?.({});
  });
  await listen(CORE_MESSAGE_EVENT, (p) => {
    const m = p as { id?: unknown; data?: unknown } | null;
    if (!m || typeof m.id !== "string" || !Array.isArray(m.data)) return;
    const bytes = Uint8Array.from(m.data.filter((b): b is number => typeof b === "number"));
    // System-exclusive data never reaches the controls.
    if (bytes[0] === 0xf0) return;
    inputs.get(m.id)?.onmidimessage?.({ data: bytes });
  });
  return access;
};

type NavigatorMidi = { requestMIDIAccess?: (o: { sysex: boolean }) => Promise<MidiAccessLike> };

export function defaultMidiAccess(
  nav: NavigatorMidi | undefined = globalThis.navigator as NavigatorMidi | undefined,
): RequestMidiAccess {
  const web = nav?.requestMIDIAccess;
  if (typeof web === "function") return (o) => web.call(nav, o);
  return coreMidiAccess;
}
