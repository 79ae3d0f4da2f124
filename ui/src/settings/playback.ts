// The playback, fairness, audio device and track identification cards' logic. Each control
// takes effect at once through its core command; the crossfade, the repeat rule, its cooldown,
// the karaoke output and the interrupt warning are kept in local storage too, for the main
// window to push at start. The AcoustID key stays in the core and in memory: it is never
// stored here nor logged.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { core, djCommands } from "../services/core";
import { readPref, writePref } from "../services/prefs/storage";

export const COMPLETION_MODES = [
  { value: "silence", label: "Wait for Host (Manual)" },
  { value: "delay_then_auto_play", label: "Auto-Advance to Next Singer" },
  { value: "auto_crossfade_break", label: "Play Break Track Playlist" },
] as const;

export const REPEAT_RULES = [
  { value: "session", label: "Once per night (blocked until the show ends)" },
  { value: "cooldown", label: "Cooldown timer (blocked for a set time)" },
  { value: "off", label: "Off (repeats allowed)" },
] as const;

export const KEYS = {
  crossfade: "setting_crossfade_secs",
  duplicateMode: "setting_duplicate_mode",
  cooldown: "setting_cooldown_hours",
  audioDevice: "orvella-audio-device",
  warnInterrupt: "orvella-warn-interrupt",
} as const;

export const SAVED_MARK_MS = 1500;
const ACOUSTID_SETTING = "acoustid_client_key";

// The cooldown in minutes as the core takes it: hours × 60 rounded, never below one minute.
export function cooldownMinutes(hours: number): number {
  return Math.max(1, Math.round(hours * 60));
}

export const hoursLabel = (h: number) => `${h} ${h === 1 ? "hr" : "hrs"}`;

export interface DeviceWarnings {
  karaokeMissing: string | null;
  deckMissing: string | null;
  cueMissing: string | null;
  // "karaoke" or "Lullmix" when the cue is the same device as that output.
  cueCollision: "karaoke" | "Lullmix" | null;
}

// What the audio card warns about. A device counts as missing only when the list it belongs to
// has entries (an empty list says nothing about what is plugged in).
export function deviceWarnings(o: {
  karaoke: string;
  karaokeDevices: string[];
  deck: string;
  cue: string;
  deckDevices: string[];
}): DeviceWarnings {
  const missing = (d: string, list: string[]) => (d && list.length > 0 && !list.includes(d) ? d : null);
  return {
    karaokeMissing: missing(o.karaoke, o.karaokeDevices),
    deckMissing: missing(o.deck, o.deckDevices),
    cueMissing: missing(o.cue, o.deckDevices),
    cueCollision: !o.cue ? null : o.cue === o.karaoke ? "karaoke" : o.cue === o.deck ? "Lullmix" : null,
  };
}

// The choices of the cue list: deck devices other than the two outputs in use.
export function cueChoices(deckDevices: string[], karaoke: string, deck: string): string[] {
  return deckDevices.filter((d) => d !== karaoke && d !== deck);
}

export function createPlaybackCards() {
  const completionMode = signal("silence");
  const autoAdvance = signal(10);
  const crossfade = signal(3);
  const warnInterrupt = signal(true);
  const repeatRule = signal("session");
  const cooldownHours = signal(2);
  const guestTax = signal(100);
  const karaoke = signal("");
  const karaokeDevices = signal<string[]>([]);
  const deckDevices = signal<string[]>([]);
  const deck = signal("");
  const cue = signal("");
  const deckError = signal("");
  const cueError = signal("");
  const acoustidKey = signal("");
  const acoustidSaved = signal(false);
  const acoustidError = signal("");
  // Each card's warning line: the last failure of its loads and controls, cleared when one of
  // them works again.
  const automationError = signal("");
  const fairnessError = signal("");
  const karaokeError = signal("");
  const failed = (line: typeof automationError, text: string, e: unknown) => {
    console.error(`${text}:`, e);
    line.value = `${text}: ${errorText(e)}`;
  };
  let savedTimer: ReturnType<typeof setTimeout> | null = null;

  async function load(): Promise<void> {
    try {
      guestTax.value = await core.getGuestTax();
    } catch (e) {
      failed(fairnessError, "Couldn't read the group song guest rule", e);
    }
    try {
      const [delay, mode] = await Promise.all([core.getAutoAdvanceDelay(), core.getCompletionMode()]);
      autoAdvance.value = delay;
      completionMode.value = mode;
    } catch (e) {
      failed(automationError, "Couldn't read the end-of-song settings", e);
    }
    const cf = readPref(KEYS.crossfade);
    if (cf !== null && Number.isFinite(Number.parseFloat(cf))) crossfade.value = Number.parseFloat(cf);
    const cd = readPref(KEYS.cooldown);
    if (cd !== null && Number.isFinite(Number.parseFloat(cd))) cooldownHours.value = Number.parseFloat(cd);
    const rule = readPref(KEYS.duplicateMode);
    if (rule !== null && REPEAT_RULES.some((r) => r.value === rule)) repeatRule.value = rule;
    try {
      karaokeDevices.value = await core.listAudioOutputDevices();
    } catch (e) {
      failed(karaokeError, "Couldn't list the audio outputs", e);
    }
    karaoke.value = readPref(KEYS.audioDevice) ?? "";
    warnInterrupt.value = readPref(KEYS.warnInterrupt) !== "false";
    await Promise.all([loadDeck(), loadAcoustid()]);
  }

  async function loadDeck(): Promise<void> {
    try {
      deckDevices.value = await djCommands.listOutputDevices();
    } catch (e) {
      failed(deckError, "Couldn't list the Lullmix outputs", e);
    }
    try {
      deck.value = (await djCommands.outputDevice()) ?? "";
    } catch (e) {
      failed(deckError, "Couldn't read the Lullmix output", e);
    }
    try {
      cue.value = (await djCommands.cueDevice()) ?? "";
    } catch (e) {
      failed(cueError, "Couldn't read the headphone cue", e);
    }
  }

  async function loadAcoustid(): Promise<void> {
    try {
      acoustidKey.value = (await core.getAppSetting(ACOUSTID_SETTING)) ?? "";
    } catch (e) {
      // The error text only, as with the save.
      console.error("Failed to load AcoustID key:", errorText(e));
      acoustidError.value = `Couldn't read the saved key: ${errorText(e)}`;
    }
  }

  async function setCompletionMode(mode: string): Promise<void> {
    completionMode.value = mode;
    automationError.value = "";
    try {
      await core.setCompletionMode(mode);
    } catch (e) {
      failed(automationError, "Couldn't change the end of song action", e);
    }
  }

  async function setAutoAdvance(secs: number): Promise<void> {
    autoAdvance.value = secs;
    automationError.value = "";
    try {
      await core.setAutoAdvanceDelay(secs);
    } catch (e) {
      failed(automationError, "Couldn't change the auto-advance delay", e);
    }
  }

  async function setCrossfade(secs: number): Promise<void> {
    crossfade.value = secs;
    writePref(KEYS.crossfade, String(secs));
    automationError.value = "";
    try {
      await core.setCrossfadeSecs(secs);
    } catch (e) {
      failed(automationError, "Couldn't change the crossfade", e);
    }
  }

  function setWarnInterrupt(on: boolean): void {
    warnInterrupt.value = on;
    writePref(KEYS.warnInterrupt, on ? "true" : "false");
  }

  async function sendPolicy(): Promise<void> {
    fairnessError.value = "";
    try {
      await core.setDuplicatePolicy(repeatRule.value, cooldownMinutes(cooldownHours.value));
    } catch (e) {
      failed(fairnessError, "Couldn't apply the repeat song rule", e);
    }
  }

  async function setRepeatRule(rule: string): Promise<void> {
    repeatRule.value = rule;
    writePref(KEYS.duplicateMode, rule);
    await sendPolicy();
  }

  async function setCooldown(hours: number): Promise<void> {
    cooldownHours.value = hours;
    writePref(KEYS.cooldown, String(hours));
    if (repeatRule.value === "cooldown") await sendPolicy();
  }

  async function setGuestTax(percent: number): Promise<void> {
    guestTax.value = percent;
    fairnessError.value = "";
    try {
      guestTax.value = await core.setGuestTax(percent);
    } catch (e) {
      failed(fairnessError, "Couldn't change the group song guest rule", e);
    }
  }

  async function setKaraoke(device: string): Promise<void> {
    karaoke.value = device;
    writePref(KEYS.audioDevice, device);
    karaokeError.value = "";
    try {
      await core.setAudioOutputDevice(device || null);
    } catch (e) {
      failed(karaokeError, "Couldn't switch the karaoke output", e);
    }
  }

  async function setDeck(device: string): Promise<void> {
    deckError.value = "";
    deck.value = device;
    try {
      await djCommands.setOutputDevice(device || null);
    } catch (e) {
      console.error("Failed to set DJ output device:", e);
      deckError.value = errorText(e);
    }
  }

  async function setCue(device: string): Promise<void> {
    cueError.value = "";
    cue.value = device;
    try {
      await djCommands.setCueDevice(device || null);
    } catch (e) {
      console.error("Failed to set DJ cue device:", e);
      cueError.value = errorText(e);
    }
  }

  async function saveAcoustid(raw: string): Promise<void> {
    const key = raw.trim();
    acoustidKey.value = key;
    acoustidError.value = "";
    try {
      await core.setAppSetting(ACOUSTID_SETTING, key);
      acoustidSaved.value = true;
      if (savedTimer !== null) clearTimeout(savedTimer);
      savedTimer = setTimeout(() => (acoustidSaved.value = false), SAVED_MARK_MS);
    } catch (e) {
      // The error text only: the arguments carry the key.
      console.error("Failed to save AcoustID key:", errorText(e));
      acoustidError.value = errorText(e);
    }
  }

  function dispose(): void {
    if (savedTimer !== null) clearTimeout(savedTimer);
  }

  return {
    completionMode,
    autoAdvance,
    crossfade,
    warnInterrupt,
    repeatRule,
    cooldownHours,
    guestTax,
    karaoke,
    karaokeDevices,
    deckDevices,
    deck,
    cue,
    deckError,
    cueError,
    acoustidKey,
    acoustidSaved,
    acoustidError,
    automationError,
    fairnessError,
    karaokeError,
    warnings: () =>
      deviceWarnings({
        karaoke: karaoke.value,
        karaokeDevices: karaokeDevices.value,
        deck: deck.value,
        cue: cue.value,
        deckDevices: deckDevices.value,
      }),
    load,
    setCompletionMode,
    setAutoAdvance,
    setCrossfade,
    setWarnInterrupt,
    setRepeatRule,
    setCooldown,
    setGuestTax,
    setKaraoke,
    setDeck,
    setCue,
    saveAcoustid,
    dispose,
  };
}

export type PlaybackCards = ReturnType<typeof createPlaybackCards>;
