// The built-in controller presets. The first preset with a name fragment found in the
// lower-cased input name applies to that input.
import type { MidiBinding, MidiType } from "./messages";

export interface PresetBinding extends MidiBinding {
  action: string;
  invert?: boolean;
}

export interface MidiPreset {
  id: string;
  name: string;
  match: string[];
  bindings: PresetBinding[];
}

const bind = (action: string, type: MidiType, number: number, channel = -1): PresetBinding => ({
  device: "",
  type,
  channel,
  number,
  action,
});

// Channels below are 0-based.
function pioneerLayout(): PresetBinding[] {
  const out: PresetBinding[] = [];
  (["a", "b"] as const).forEach((d, ch) => {
    out.push(
      bind(`deck_${d}.play`, "note", 11, ch),
      bind(`deck_${d}.cue`, "note", 12, ch),
      bind(`deck_${d}.sync`, "note", 88, ch),
      bind(`deck_${d}.eq_high`, "cc", 7, ch),
      bind(`deck_${d}.eq_mid`, "cc", 11, ch),
      bind(`deck_${d}.eq_low`, "cc", 15, ch),
      bind(`deck_${d}.fader`, "cc", 19, ch),
      bind(`deck_${d}.pitch`, "cc", 0, ch),
    );
    for (let n = 1; n <= 4; n++) out.push(bind(`deck_${d}.hotcue_${n}`, "note", n - 1, d === "a" ? 7 : 9));
  });
  out.push(bind("mixer.crossfader", "cc", 31, 6));
  return out;
}

function numarkLayout(): PresetBinding[] {
  return (["a", "b"] as const).flatMap((d, ch) => [
    bind(`deck_${d}.play`, "note", 0, ch),
    bind(`deck_${d}.cue`, "note", 1, ch),
    bind(`deck_${d}.sync`, "note", 2, ch),
  ]);
}

// Pads numbered from `first`, one note each from `notes`, on any channel.
const padRun = (prefix: string, first: number, notes: number[]): PresetBinding[] =>
  notes.map((note, i) => bind(`${prefix}_${first + i}`, "note", note));
const range = (from: number, count: number) => Array.from({ length: count }, (_, i) => from + i);

function launchpadLayout(): PresetBinding[] {
  return [
    ...padRun("soundboard.pad", 1, range(31, 4)),
    ...padRun("soundboard.pad", 5, range(21, 4)),
    ...padRun("soundboard.pad", 9, range(11, 4)),
    ...padRun("drums.pad", 1, range(25, 4)),
    ...padRun("drums.pad", 5, range(15, 4)),
  ];
}

function apcMiniLayout(): PresetBinding[] {
  return [
    ...padRun("soundboard.pad", 1, range(16, 4)),
    ...padRun("soundboard.pad", 5, range(8, 4)),
    ...padRun("soundboard.pad", 9, range(0, 4)),
    ...padRun("drums.pad", 1, range(12, 4)),
    ...padRun("drums.pad", 5, range(4, 4)),
    bind("deck_a.fader", "cc", 48),
    bind("deck_b.fader", "cc", 49),
    bind("mixer.crossfader", "cc", 50),
    bind("mixer.master_gain", "cc", 56),
  ];
}

// The APC40 tells its clip-launch columns apart by channel.
function apc40Layout(): PresetBinding[] {
  const column = (prefix: string, first: number, note: number, firstChannel: number) =>
    range(0, 4).map((i) => bind(`${prefix}_${first + i}`, "note", note, firstChannel + i));
  return [
    ...column("soundboard.pad", 1, 57, 0),
    ...column("soundboard.pad", 5, 56, 0),
    ...column("soundboard.pad", 9, 55, 0),
    ...column("drums.pad", 1, 57, 4),
    ...column("drums.pad", 5, 56, 4),
    bind("deck_a.fader", "cc", 7, 0),
    bind("deck_b.fader", "cc", 7, 1),
    bind("mixer.crossfader", "cc", 15, 0),
    bind("mixer.master_gain", "cc", 14, 0),
  ];
}

function mpd218Layout(): PresetBinding[] {
  return [...padRun("soundboard.pad", 1, range(36, 12)), ...padRun("drums.pad", 1, range(48, 4))];
}

export const MIDI_PRESETS: readonly MidiPreset[] = [
  {
    id: "pioneer-ddj-flx4",
    name: "Pioneer DDJ-FLX4",
    match: ["ddj-flx4", "ddjflx4", "flx4"],
    bindings: pioneerLayout(),
  },
  { id: "pioneer-ddj-400", name: "Pioneer DDJ-400", match: ["ddj-400", "ddj400"], bindings: pioneerLayout() },
  {
    id: "numark-mixtrack-platinum-fx",
    name: "Numark Mixtrack Platinum (FX)",
    match: ["mixtrack platinum", "platinum fx"],
    bindings: numarkLayout(),
  },
  {
    id: "numark-mixtrack-pro-3",
    name: "Numark Mixtrack Pro 3 / Pro FX",
    match: ["mixtrack pro 3", "mixtrack pro fx", "mixtrackpro3", "mixtrack pro"],
    bindings: numarkLayout(),
  },
  {
    id: "novation-launchpad-mini-mk3",
    name: "Novation Launchpad Mini MK3",
    match: ["launchpad mini", "lpminimk3"],
    bindings: launchpadLayout(),
  },
  {
    id: "novation-launchpad-x",
    name: "Novation Launchpad X",
    match: ["launchpad x", "lpx"],
    bindings: launchpadLayout(),
  },
  { id: "akai-apc-mini", name: "Akai APC mini", match: ["apc mini", "apcmini"], bindings: apcMiniLayout() },
  { id: "akai-apc40", name: "Akai APC40", match: ["apc40"], bindings: apc40Layout() },
  { id: "akai-mpd218", name: "Akai MPD218", match: ["mpd218"], bindings: mpd218Layout() },
];

export function presetFor(inputName: string): MidiPreset | null {
  const name = inputName.toLowerCase();
  return MIDI_PRESETS.find((p) => p.match.some((m) => name.includes(m))) ?? null;
}
