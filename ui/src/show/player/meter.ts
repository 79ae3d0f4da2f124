// The player's LED level meter as plain functions: 11 columns of 15 cells over -40..0 dB,
// bars that rise at once and fall at 48 dB/s, peak holds that fall at 36 dB/s, and the colour
// ramps of the themes.

export const COLUMNS = 11;
export const CELLS = 15;
export const FLOOR_DB = -40;
export const FRAME_MS = 33;
export const BAR_FALL_DB_S = 48;
export const PEAK_FALL_DB_S = 36;
const MAX_DT = 0.25;

export function dbOf(x: number): number {
  if (!(x > 0.0001)) return FLOOR_DB;
  return Math.min(0, Math.max(FLOOR_DB, 20 * Math.log10(x)));
}

export const litCells = (db: number): number => Math.round(((db - FLOOR_DB) / -FLOOR_DB) * CELLS);

export interface MeterInput {
  rms: number;
  peak: number;
  bands: number[] | null;
}

export function meterInput(payload: unknown): MeterInput {
  const p = (payload ?? {}) as { level_rms?: unknown; level_peak?: unknown; level_bands?: unknown };
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const bands = Array.isArray(p.level_bands) ? p.level_bands.map(num) : null;
  return { rms: num(p.level_rms), peak: num(p.level_peak), bands };
}

// Each column's value in dB: its band lifted by 8 dB plus 1 dB per band index, or the RMS level
// for every column when fewer than 11 bands came.
export function columnValues(input: MeterInput): number[] {
  const bands = input.bands;
  if (bands && bands.length >= COLUMNS) {
    return Array.from({ length: COLUMNS }, (_, i) => dbOf(bands[i] * 10 ** ((8 + i) / 20)));
  }
  return Array.from({ length: COLUMNS }, () => dbOf(input.rms));
}

export interface Ballistics {
  bars: number[];
  peaks: number[];
}

export const silentBallistics = (): Ballistics => ({
  bars: Array(COLUMNS).fill(FLOOR_DB),
  peaks: Array(COLUMNS).fill(FLOOR_DB),
});

// A new input lifts every bar and peak hold that is lower than its column's value.
export function rise(b: Ballistics, values: readonly number[]): Ballistics {
  return {
    bars: b.bars.map((v, i) => Math.max(v, values[i] ?? FLOOR_DB)),
    peaks: b.peaks.map((v, i) => Math.max(v, values[i] ?? FLOOR_DB)),
  };
}

export interface Frame {
  // Lit cells from the bottom, and the peak cell (1-based, null when none) per column.
  bars: number[];
  peaks: (number | null)[];
}

// One animation step of `dtSeconds`: the frame to draw, then the fall of bars and peaks.
export function step(b: Ballistics, dtSeconds: number): { frame: Frame; next: Ballistics } {
  const dt = Math.min(MAX_DT, Math.max(0, dtSeconds));
  const bars = b.bars.map(litCells);
  const peaks = b.peaks.map((p, i) => {
    const cell = litCells(p);
    return cell > bars[i] ? cell : null;
  });
  return {
    frame: { bars, peaks },
    next: {
      bars: b.bars.map((v) => Math.max(FLOOR_DB, v - BAR_FALL_DB_S * dt)),
      peaks: b.peaks.map((v) => Math.max(FLOOR_DB, v - PEAK_FALL_DB_S * dt)),
    },
  };
}

// Without animation (reduced motion) each input lights its bars directly, with no peak.
export const directFrame = (values: readonly number[]): Frame => ({
  bars: values.map(litCells),
  peaks: values.map(() => null),
});

export const darkFrame = (): Frame => ({ bars: Array(COLUMNS).fill(0), peaks: Array(COLUMNS).fill(null) });

export const cellLit = (frame: Frame, column: number, row: number): boolean =>
  row < frame.bars[column] || (frame.peaks[column] !== null && row === frame.peaks[column]! - 1);

export interface RampEntry {
  threshold: number;
  colour: string;
  glow?: string;
}

const r = (threshold: number, colour: string, glow?: string): RampEntry => ({ threshold, colour, glow });

export const RAMPS: Record<string, RampEntry[]> = {
  arcade: [
    r(0.87, "#f0d000", "rgba(240,208,0,0.90)"),
    r(0.72, "#ff2d78", "rgba(255,45,120,0.82)"),
    r(0.45, "#00e5ff", "rgba(0,229,255,0.75)"),
    r(0.22, "#00b8cc", "rgba(0,184,204,0.65)"),
    r(0, "#39ff14", "rgba(57,255,20,0.60)"),
  ],
  broadway: [
    r(0.82, "#F0D060", "rgba(240,208,96,0.92)"),
    r(0.64, "#D4A830", "rgba(212,168,48,0.80)"),
    r(0.44, "#B88820", "rgba(184,136,32,0.70)"),
    r(0.24, "#906818", "rgba(144,104,24,0.60)"),
    r(0, "#684810", "rgba(104,72,16,0.50)"),
  ],
  haunted: [
    r(0.88, "#FFE070", "rgba(255,224,112,0.92)"),
    r(0.72, "#E88800", "rgba(232,136,0,0.82)"),
    r(0.5, "#B85000", "rgba(184,80,0,0.75)"),
    r(0.28, "#7A0F18", "rgba(122,15,24,0.68)"),
    r(0, "#3C0050", "rgba(60,0,80,0.60)"),
  ],
  lcars: [
    r(0.85, "#EEEEFF", "rgba(238,238,255,0.88)"),
    r(0.68, "#FFCC66", "rgba(255,204,102,0.80)"),
    r(0.48, "#FF9900", "rgba(255,153,0,0.75)"),
    r(0.26, "#BB88FF", "rgba(187,136,255,0.68)"),
    r(0, "#7799FF", "rgba(119,153,255,0.60)"),
  ],
  word95: [r(0.85, "#cc0000"), r(0.65, "#ff8800"), r(0, "#008000")],
  studio: [
    r(0.88, "#e55b52", "rgba(229,91,82,0.70)"),
    r(0.72, "#e3ad57", "rgba(227,173,87,0.62)"),
    r(0.48, "#d49a42", "rgba(212,154,66,0.55)"),
    r(0.24, "#63c6c0", "rgba(99,198,192,0.48)"),
    r(0, "#3b8f89", "rgba(59,143,137,0.40)"),
  ],
  artifact: [
    r(0.88, "#fb7185", "rgba(251,113,133,0.78)"),
    r(0.68, "#c084fc", "rgba(192,132,252,0.68)"),
    r(0.42, "#8b5cf6", "rgba(139,92,246,0.60)"),
    r(0.2, "#22d3ee", "rgba(34,211,238,0.55)"),
    r(0, "#0891b2", "rgba(8,145,178,0.46)"),
  ],
  signal: [
    r(0.9, "#ff4f9a", "rgba(255,79,154,0.78)"),
    r(0.7, "#f6c75b", "rgba(246,199,91,0.64)"),
    r(0.44, "#00e5ff", "rgba(0,229,255,0.65)"),
    r(0.2, "#22c8ef", "rgba(34,200,239,0.54)"),
    r(0, "#1778b7", "rgba(23,120,183,0.42)"),
  ],
};

export const rampFor = (theme: string | undefined): RampEntry[] => RAMPS[theme ?? ""] ?? RAMPS.studio;
export const unlitColour = (theme: string | undefined): string =>
  theme === "word95" ? "#e0e8e0" : "rgba(255,255,255,0.04)";

// A lit cell's colour: the first ramp entry whose threshold is below row / 15 (the last entry
// when none is).
export function cellColour(ramp: readonly RampEntry[], row: number): RampEntry {
  return ramp.find((e) => e.threshold < row / CELLS) ?? ramp[ramp.length - 1];
}
