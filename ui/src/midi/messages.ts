// MIDI messages as the controls see them, and the bindings that tie a control to an action.
// Only note and control-change messages drive anything; system messages (SysEx, clock, ...)
// are ignored.

export type MidiKind = "noteon" | "noteoff" | "cc";
export type MidiType = "note" | "cc";

export interface MidiMessage {
  kind: MidiKind;
  type: MidiType;
  channel: number;
  number: number;
  value: number;
  device: string;
}

export interface MidiBinding {
  // A case-insensitive fragment of the input name; empty matches every input.
  device: string;
  type: MidiType;
  // -1: any channel.
  channel: number;
  number: number;
}

export const DEFAULT_DEVICE_NAME = "MIDI Device";

// Messages shorter than three bytes carry no value the controls can use.
export function parseMidi(data: ArrayLike<number>, device: string): MidiMessage | null {
  if (data.length < 3) return null;
  const status = data[0] & 0xff;
  if (status >= 0xf0) return null;
  const number = data[1] & 0x7f;
  const value = data[2] & 0x7f;
  const channel = status & 0x0f;
  const high = status & 0xf0;
  const base = { channel, number, device: device || DEFAULT_DEVICE_NAME };
  if (high === 0x90 && value > 0) return { ...base, kind: "noteon", type: "note", value };
  if (high === 0x90 || high === 0x80) return { ...base, kind: "noteoff", type: "note", value: 0 };
  if (high === 0xb0) return { ...base, kind: "cc", type: "cc", value };
  return null;
}

export function bindingMatches(b: MidiBinding, m: MidiMessage): boolean {
  if (b.type !== m.type || b.number !== m.number) return false;
  if (b.channel !== -1 && b.channel !== m.channel) return false;
  return b.device === "" || m.device.toLowerCase().includes(b.device.toLowerCase());
}

export function sameBinding(a: MidiBinding, b: MidiBinding): boolean {
  return a.device === b.device && a.type === b.type && a.channel === b.channel && a.number === b.number;
}

export function bindingText(b: MidiBinding): string {
  const channel = b.channel === -1 ? "any ch" : `ch ${b.channel + 1}`;
  return `${b.type === "cc" ? "CC" : "Note"} ${b.number} · ${channel}`;
}

export function isBinding(v: unknown): v is MidiBinding {
  if (!v || typeof v !== "object") return false;
  const b = v as Record<string, unknown>;
  const int = (x: unknown, lo: number, hi: number) =>
    typeof x === "number" && Number.isInteger(x) && x >= lo && x <= hi;
  return (
    typeof b.device === "string" &&
    (b.type === "note" || b.type === "cc") &&
    int(b.channel, -1, 15) &&
    int(b.number, 0, 127)
  );
}
