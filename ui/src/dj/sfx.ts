// The sound deck: twelve one-shot effect pads plus two effects only the phone remote fires, each
// playing a built-in sample from "/sfx/{id}.wav" unless the host put a file of their own on it.
// `triggerEffect` is the one entry point for the pads, the keyboard, MIDI and remote triggers;
// the sound goes through the web audio bridge's "soundboard" source into the DJ engine.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { djCommands as dj } from "../services/core";
import { readPref, writePref } from "../services/prefs/storage";
import { webAudioBridge } from "./auxBridge";

export interface PadDef {
  id: string;
  label: string;
  sub: string;
  icon: string;
  colour: string;
  key: string;
}

export const PADS: readonly PadDef[] = [
  { id: "airhorn", label: "AIR HORN", sub: "Reggae Blast", icon: "📢", colour: "#ff3b30", key: "1" },
  { id: "applause", label: "APPLAUSE", sub: "Crowd Cheers", icon: "👏", colour: "#ff9500", key: "2" },
  { id: "scratch", label: "SCRATCH", sub: "Vinyl Slip", icon: "💿", colour: "#af52de", key: "3" },
  { id: "rimshot", label: "RIMSHOT", sub: "Ba-Dum-Tss", icon: "🥁", colour: "#ffcc00", key: "4" },
  { id: "siren", label: "SIREN", sub: "Club Alarm", icon: "🚨", colour: "#ff2d55", key: "5" },
  { id: "subdrop", label: "SUB DROP", sub: "808 Dive", icon: "🕳️", colour: "#5856d6", key: "6" },
  { id: "recordbrake", label: "REC BRAKE", sub: "Power Down", icon: "🛑", colour: "#8e8e93", key: "7" },
  { id: "crickets", label: "CRICKETS", sub: "Tough Room", icon: "🦗", colour: "#34c759", key: "8" },
  { id: "cash", label: "CASH", sub: "Tip Jar", icon: "💰", colour: "#30d158", key: "9" },
  { id: "laser", label: "LASER", sub: "Pew Pew", icon: "⚡", colour: "#64d2ff", key: "0" },
  { id: "micdrop", label: "MIC DROP", sub: "Boom", icon: "🎤", colour: "#ff375f", key: "-" },
  { id: "riser", label: "RISER", sub: "Hype Sweep", icon: "💨", colour: "#5e5ce6", key: "=" },
];

export const REMOTE_ONLY_IDS = ["bell", "laugh"] as const;
export const EFFECT_IDS: readonly string[] = [...PADS.map((p) => p.id), ...REMOTE_ONLY_IDS];

const ALIASES: Record<string, string> = {
  bassdrop: "subdrop",
  sub_drop: "subdrop",
  rewind: "recordbrake",
  record_brake: "recordbrake",
  brake: "recordbrake",
  cheer: "applause",
  cheers: "applause",
  gong: "bell",
  djhorn: "airhorn",
  dj_drop: "airhorn",
  horn: "airhorn",
  laughter: "laugh",
};

export const VOLUME_KEY = "lullmix-soundboard-volume-v1";
export const SAMPLES_KEY = "lullmix-soundboard-samples-v1";
export const DEFAULT_VOLUME = 0.8;
export const FX_TRIGGERED_EVENT = "soundboard-fx-triggered";
export const AUDIO_EXTENSIONS = ["wav", "mp3", "ogg", "flac", "m4a", "aac"];

// The id an effect is known by: without a leading "sfx_", lower-case, aliases resolved.
export function normaliseEffectId(id: string): string {
  const bare = String(id).replace(/^sfx_/i, "").toLowerCase();
  return ALIASES[bare] ?? bare;
}

export function readVolume(): number {
  const raw = readPref(VOLUME_KEY);
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : DEFAULT_VOLUME;
}

export interface UserSample {
  path: string;
  name: string;
}

export function readSamples(): Record<string, UserSample> {
  try {
    const parsed: unknown = JSON.parse(readPref(SAMPLES_KEY) ?? "{}");
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const out: Record<string, UserSample> = {};
    for (const [id, v] of Object.entries(parsed as Record<string, unknown>)) {
      const s = v as Partial<UserSample> | null;
      if (s && typeof s.path === "string" && s.path)
        out[id] = { path: s.path, name: typeof s.name === "string" ? s.name : s.path };
    }
    return out;
  } catch {
    return {};
  }
}

// The last component of a path, either separator.
export const fileName = (path: string): string => path.split(/[\\/]/).pop() ?? path;

// The bytes of a file the host picked, as the core reads them (a JSON list of byte values).
export async function readAudioFile(path: string): Promise<ArrayBuffer> {
  const bytes = await dj.readAudioFile(path);
  if (bytes instanceof ArrayBuffer) return bytes;
  if (!Array.isArray(bytes)) throw "the core sent no audio bytes";
  return Uint8Array.from(bytes).buffer;
}

export interface SoundDeckDeps {
  context: () => BaseAudioContext;
  output: () => AudioNode;
  fetchSample: (url: string) => Promise<ArrayBuffer>;
  readFile: (path: string) => Promise<ArrayBuffer>;
  dispatch: (padId: string) => void;
}

const defaultDeps = (): SoundDeckDeps => ({
  context: () => webAudioBridge().getContext(),
  output: () => webAudioBridge().sourceInput("soundboard"),
  fetchSample: async (url) => {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return res.arrayBuffer();
  },
  readFile: readAudioFile,
  dispatch: (padId) => void globalThis.dispatchEvent?.(new CustomEvent(FX_TRIGGERED_EVENT, { detail: { padId } })),
});

export function createSoundDeck(deps: SoundDeckDeps = defaultDeps()) {
  const volume = signal(readVolume());
  const samples = signal<Record<string, UserSample>>(readSamples());
  const builtIn = new Map<string, Promise<AudioBuffer>>();
  const userFiles = new Map<string, AudioBuffer>();
  let gain: GainNode | null = null;

  const decode = (bytes: ArrayBuffer) => deps.context().decodeAudioData(bytes);

  function deckGain(): GainNode {
    if (!gain) {
      gain = deps.context().createGain();
      gain.gain.value = volume.value;
      gain.connect(deps.output());
    }
    return gain;
  }

  async function loadUserFile(path: string): Promise<AudioBuffer> {
    const cached = userFiles.get(path);
    if (cached) return cached;
    const buffer = await decode(await deps.readFile(path));
    userFiles.set(path, buffer);
    return buffer;
  }

  // The built-in sample, fetched once; a failed fetch or decode is asked again next time.
  async function loadBuiltIn(id: string): Promise<AudioBuffer | null> {
    let flight = builtIn.get(id);
    if (!flight) {
      flight = deps.fetchSample(`/sfx/${id}.wav`).then(decode);
      builtIn.set(id, flight);
    }
    try {
      return await flight;
    } catch (e) {
      builtIn.delete(id);
      console.error(`Built-in sample ${id} could not be loaded:`, e);
      return null;
    }
  }

  async function triggerEffect(rawId: string): Promise<boolean> {
    const id = normaliseEffectId(rawId);
    if (!EFFECT_IDS.includes(id)) return false;
    let buffer: AudioBuffer | null = null;
    const user = samples.value[id];
    if (user) {
      try {
        buffer = await loadUserFile(user.path);
      } catch (e) {
        throw new Error(`Could not load your sample for ${id}. Reassign the file or reset the pad. ${errorText(e)}`);
      }
    } else {
      buffer = await loadBuiltIn(id);
    }
    if (!buffer)
      throw new Error(`Sound sample for ${id} is unavailable. Reinstall Orvella or assign an audio file to this pad.`);
    const voice = deps.context().createBufferSource();
    voice.buffer = buffer;
    voice.connect(deckGain());
    voice.start();
    deps.dispatch(id);
    return true;
  }

  return {
    volume,
    samples,
    triggerEffect,
    setVolume(v: number): void {
      const next = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : DEFAULT_VOLUME;
      volume.value = next;
      if (gain) gain.gain.value = next;
      writePref(VOLUME_KEY, String(next));
    },
    // Loads and decodes the file first: a file that does not play is never stored.
    async assignSample(padId: string, path: string): Promise<string> {
      const buffer = await decode(await deps.readFile(path));
      userFiles.set(path, buffer);
      const name = fileName(path);
      samples.value = { ...samples.value, [padId]: { path, name } };
      writePref(SAMPLES_KEY, JSON.stringify(samples.value));
      return name;
    },
    resetPad(padId: string): void {
      const next = { ...samples.value };
      delete next[padId];
      samples.value = next;
      writePref(SAMPLES_KEY, JSON.stringify(next));
    },
  };
}

export type SoundDeck = ReturnType<typeof createSoundDeck>;

let shared: SoundDeck | null = null;

// The window's one sound deck, made on first use.
export function soundDeck(): SoundDeck {
  if (!shared) shared = createSoundDeck();
  return shared;
}

// Fires an effect by id or alias (pads, keys, MIDI, the phone remote): true when it played,
// false for an unknown id; rejects with the text to show when the sample cannot play.
export const triggerEffect = (id: string): Promise<boolean> => soundDeck().triggerEffect(id);
