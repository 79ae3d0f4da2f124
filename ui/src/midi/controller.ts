// MIDI in the main window: the access to the inputs, the stores the views read, and the
// handling of every message (learning a binding, or running the bound actions).
import { signal } from "@preact/signals";
import { ACTION_BY_ID, MIDI_ACTIONS, type Throttle, createThrottle, resetActionState, runAction } from "./actions";
import {
  type MidiBinding,
  type MidiMessage,
  DEFAULT_DEVICE_NAME,
  bindingMatches,
  parseMidi,
  sameBinding,
} from "./messages";
import { type Overrides, loadOverrides, saveOverrides } from "./mappings";
import { type MidiPreset, presetFor } from "./presets";

export const ACTIVITY_MS = 120;
export const MIDI_EVENT = "orvella-midi";

// The part of Web MIDI this module uses; the core's own MIDI layer gives the same shape.
export interface MidiInputLike {
  readonly id: string;
  readonly name: string | null;
  onmidimessage: ((event: { data: Uint8Array | null }) => void) | null;
}
export interface MidiAccessLike {
  readonly inputs: { values(): Iterable<MidiInputLike> };
  onstatechange: ((event: unknown) => void) | null;
}
export type RequestMidiAccess = (options: { sysex: boolean }) => Promise<MidiAccessLike>;

export interface DeviceInfo {
  id: string;
  name: string;
  preset: string | null;
}

export const midiSupported = signal(true);
export const midiConnected = signal(false);
export const midiDevices = signal<string[]>([]);
export const midiDeviceName = signal<string | null>(null);
export const midiDeviceInfos = signal<DeviceInfo[]>([]);
export const midiActivity = signal(false);
export const midiDeviceActivity = signal<Record<string, boolean>>({});
export const midiOverrides = signal<Overrides>(loadOverrides());
export const midiLearning = signal<string | null>(null);
// Whether this window holds MIDI access: "off" until it is asked for, "asking" while the web view
// decides, "on" once granted, "refused" when it was not; `midiRefusal` says why, for the MIDI card.
export type MidiAccessState = "off" | "asking" | "on" | "refused";
export const midiAccessState = signal<MidiAccessState>("off");
export const midiRefusal = signal<string | null>(null);

let access: MidiAccessLike | null = null;
let pending: Promise<MidiAccessLike | null> | null = null;
let throttle: Throttle = createThrottle();
let target: EventTarget = globalThis as unknown as EventTarget;
let activityTimer: ReturnType<typeof setTimeout> | null = null;
const deviceTimers = new Map<string, ReturnType<typeof setTimeout>>();

// Back to a fresh window: no access, the stored overrides, nothing learned or lit.
export function resetMidi(eventTarget: EventTarget = globalThis as unknown as EventTarget): void {
  throttle.cancelAll();
  throttle = createThrottle();
  target = eventTarget;
  access = null;
  pending = null;
  if (activityTimer) clearTimeout(activityTimer);
  activityTimer = null;
  for (const t of deviceTimers.values()) clearTimeout(t);
  deviceTimers.clear();
  resetActionState();
  midiSupported.value = true;
  midiConnected.value = false;
  midiDevices.value = [];
  midiDeviceName.value = null;
  midiDeviceInfos.value = [];
  midiActivity.value = false;
  midiDeviceActivity.value = {};
  midiOverrides.value = loadOverrides();
  midiLearning.value = null;
  midiAccessState.value = "off";
  midiRefusal.value = null;
}

// A refusal as the MIDI card words it: the web view's reason ("NotAllowedError: ...").
export function refusalText(error: unknown): string {
  if (error && typeof error === "object" && "name" in error && typeof (error as { name: unknown }).name === "string") {
    const { name, message } = error as { name: string; message?: unknown };
    const text = typeof message === "string" ? message.trim() : "";
    return text && text !== name ? `${name}: ${text}` : name;
  }
  return typeof error === "string" ? error : String(error);
}

function flagActivity(device: string): void {
  midiActivity.value = true;
  if (activityTimer) clearTimeout(activityTimer);
  activityTimer = setTimeout(() => {
    activityTimer = null;
    midiActivity.value = false;
  }, ACTIVITY_MS);
  midiDeviceActivity.value = { ...midiDeviceActivity.value, [device]: true };
  const had = deviceTimers.get(device);
  if (had) clearTimeout(had);
  deviceTimers.set(
    device,
    setTimeout(() => {
      deviceTimers.delete(device);
      midiDeviceActivity.value = { ...midiDeviceActivity.value, [device]: false };
    }, ACTIVITY_MS),
  );
}

function setOverrides(next: Overrides): void {
  midiOverrides.value = next;
  saveOverrides(next);
}

function learn(actionId: string, m: MidiMessage): void {
  const binding: MidiBinding = { device: m.device, type: m.type, channel: m.channel, number: m.number };
  const next: Overrides = {};
  for (const [id, b] of Object.entries(midiOverrides.value))
    next[id] = b && id !== actionId && sameBinding(b, binding) ? null : b;
  next[actionId] = binding;
  setOverrides(next);
  midiLearning.value = null;
}

// The actions a message runs: the operator's matching bindings, or, only when none match, the
// matching bindings of the input's preset for actions the operator left alone.
export function actionsFor(
  m: MidiMessage,
  overrides: Overrides = midiOverrides.value,
): { id: string; invert: boolean }[] {
  const own = Object.entries(overrides)
    .filter(([, b]) => b && bindingMatches(b, m))
    .map(([id]) => ({ id, invert: false }));
  if (own.length > 0) return own;
  const preset = presetFor(m.device);
  if (!preset) return [];
  return preset.bindings
    .filter((b) => bindingMatches(b, m) && !(b.action in overrides))
    .map((b) => ({ id: b.action, invert: !!b.invert }));
}

function run(id: string, invert: boolean, m: MidiMessage): void {
  const action = ACTION_BY_ID.get(id);
  if (!action) return;
  const pressed = m.kind === "noteon" || (m.kind === "cc" && m.value > 0);
  let input: number | boolean;
  if (action.kind === "absolute") {
    if (m.kind === "noteoff") return;
    const v = Math.min(1, Math.max(0, m.value / 127));
    input = invert ? 1 - v : v;
  } else if (action.kind === "hold") input = pressed;
  else if (!pressed) return;
  else input = true;
  try {
    const r = runAction(id, input, { throttle, target });
    if (r && typeof (r as Promise<unknown>).then === "function")
      (r as Promise<unknown>).catch((e) => console.error(`MIDI action ${id} threw:`, e));
  } catch (e) {
    console.error(`MIDI action ${id} threw:`, e);
  }
}

// One message from an input named `device`.
export function handleMidiData(data: ArrayLike<number> | null, device: string): void {
  if (!data || data.length < 2) return;
  const name = device || DEFAULT_DEVICE_NAME;
  flagActivity(name);
  target.dispatchEvent(
    new CustomEvent(MIDI_EVENT, {
      detail: { status: data[0], byte1: data[1], byte2: data.length > 2 ? data[2] : 0, device: name },
    }),
  );
  const m = parseMidi(data, name);
  if (!m) return;
  const learning = midiLearning.value;
  if (learning) {
    if (m.kind !== "noteoff") learn(learning, m);
    return;
  }
  for (const { id, invert } of actionsFor(m)) run(id, invert, m);
}

export function startLearning(actionId: string): void {
  midiLearning.value = actionId;
}

export function cancelLearning(): void {
  midiLearning.value = null;
}

export function clearBinding(actionId: string): void {
  setOverrides({ ...midiOverrides.value, [actionId]: null });
}

export function resetToPreset(): void {
  setOverrides({});
  midiLearning.value = null;
}

// The binding the panel shows for an action: the operator's own (none when unbound), else the
// first for it among the connected inputs' presets, each preset once, in input order.
export function shownBinding(actionId: string): { binding: MidiBinding; source: "custom" | "preset" } | null {
  const overrides = midiOverrides.value;
  if (actionId in overrides) {
    const b = overrides[actionId];
    return b ? { binding: b, source: "custom" } : null;
  }
  const seen = new Set<string>();
  for (const info of midiDeviceInfos.value) {
    const preset = presetFor(info.name);
    if (!preset || seen.has(preset.id)) continue;
    seen.add(preset.id);
    const b = preset.bindings.find((x) => x.action === actionId);
    if (b)
      return { binding: { device: b.device, type: b.type, channel: b.channel, number: b.number }, source: "preset" };
  }
  return null;
}

// The groups of the action catalogue, in order of first use.
export function actionGroups(): { group: string; actions: typeof MIDI_ACTIONS }[] {
  const groups = new Map<string, (typeof MIDI_ACTIONS)[number][]>();
  for (const a of MIDI_ACTIONS) {
    const list = groups.get(a.group) ?? [];
    list.push(a);
    groups.set(a.group, list);
  }
  return Array.from(groups, ([group, actions]) => ({ group, actions }));
}

function scanInputs(a: MidiAccessLike): void {
  const infos: DeviceInfo[] = [];
  for (const input of a.inputs.values()) {
    const name = input.name || DEFAULT_DEVICE_NAME;
    const preset: MidiPreset | null = presetFor(name);
    infos.push({ id: input.id, name, preset: preset ? preset.name : null });
    input.onmidimessage = (e) => handleMidiData(e.data, name);
  }
  midiDeviceInfos.value = infos;
  midiDevices.value = infos.map((i) => i.name);
  midiDeviceName.value = infos[0]?.name ?? null;
  midiConnected.value = infos.length > 0;
}

function unsupported(): null {
  midiSupported.value = false;
  return null;
}

// Opens access once (a request in progress is shared); later calls only rescan the inputs.
export function initMidi(request: RequestMidiAccess | null): Promise<MidiAccessLike | null> {
  if (access) {
    scanInputs(access);
    return Promise.resolve(access);
  }
  if (pending) return pending;
  if (!request) {
    console.error("Web MIDI API not supported in this environment");
    return Promise.resolve(unsupported());
  }
  midiAccessState.value = "asking";
  midiRefusal.value = null;
  pending = request({ sysex: false }).then(
    (a) => {
      access = a;
      midiAccessState.value = "on";
      a.onstatechange = () => scanInputs(a);
      scanInputs(a);
      return a;
    },
    // A refusal is the host's or the web view's answer, not a fault: the MIDI card shows it.
    (e) => {
      midiAccessState.value = "refused";
      midiRefusal.value = refusalText(e);
      return null;
    },
  );
  pending.finally(() => (pending = null));
  return pending;
}
