// The UI scale: a factor from 0.5 to 2.5 in steps of 0.05 (the settings page's slider), changed
// with Ctrl and "+", "-", "0" by 0.1, stored and applied as the page zoom and the style variable
// --ui-scale.
import { readPref, writePref } from "./storage";

export const UI_SCALE_KEY = "orvella-ui-scale";
export const UI_SCALE_MIN = 0.5;
export const UI_SCALE_MAX = 2.5;
export const UI_SCALE_STEP = 0.05;
const KEY_STEP = 0.1;

export function clampUiScale(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  if (typeof value === "string" && value.trim() === "") return 1;
  if (!Number.isFinite(n)) return 1;
  // On the slider's 0.05 grid, so repeated steps do not drift (2.3 + 0.1 + 0.1 ... stops at 2.5
  // exactly) and what is stored is a value the slider offers.
  const steps = Math.round(Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, n)) / UI_SCALE_STEP);
  return Number((steps * UI_SCALE_STEP).toFixed(2));
}

export function storedUiScale(): number {
  const raw = readPref(UI_SCALE_KEY);
  return raw === null ? 1 : clampUiScale(raw);
}

// The new factor for a key press with Ctrl held, or null when the key is not a scale key.
export function scaleForKey(current: number, key: string): number | null {
  if (key === "=" || key === "+") return clampUiScale(current + KEY_STEP);
  if (key === "-") return clampUiScale(current - KEY_STEP);
  if (key === "0") return 1;
  return null;
}

// "1.0" and "1.5" keep their one decimal; a slider step between them keeps both ("1.05").
export function uiScaleText(value: number): string {
  const two = clampUiScale(value).toFixed(2);
  return two.endsWith("0") ? two.slice(0, -1) : two;
}

export function storeUiScale(value: number): void {
  writePref(UI_SCALE_KEY, uiScaleText(value));
}

export function applyUiScale(value: number, root: HTMLElement = document.documentElement): void {
  root.style.setProperty("--ui-scale", String(value));
  (root.style as CSSStyleDeclaration & { zoom: string }).zoom = String(value);
}
