// The player panel's state: the karaoke player's last report and the operator's controls. A
// control shows the host's value at once and is sent 100 ms after the last change; the player's
// reports leave it alone until 600 ms after the send, so a slider never jumps under the hand.
import { signal } from "@preact/signals";
import { errorText } from "../../bridge";
import type { PlaybackInfo } from "../../services/core";
import { writePref } from "../../services/prefs/storage";
import type { ShowEnv } from "../common/env";
import { type MeterInput, meterInput } from "./meter";

export const SEND_DELAY_MS = 100;
export const HOLD_MS = 600;
export const PREF_SAVE_MS = 800;

export type ControlName = "volume" | "vocals" | "vocals2" | "pitch" | "tempo" | "autoAdvance";

export interface Controls {
  volume: number;
  vocals: number;
  vocals2: number;
  pitch: number;
  tempo: number;
  autoAdvance: boolean;
}

export const DEFAULT_CONTROLS: Controls = { volume: 1, vocals: 0, vocals2: 0, pitch: 0, tempo: 1, autoAdvance: false };

export const keyText = (n: number) => (n > 0 ? `+${n}` : `${n}`);
export const tempoText = (n: number) => `${n.toFixed(2)}x`;
export const percentText = (n: number) => `${Math.round(n * 100)}%`;

// What the host calls each control when its change fails.
const CONTROL_WORDS: Record<ControlName, string> = {
  volume: "the volume",
  vocals: "the guide vocals",
  vocals2: "the second guide vocals",
  pitch: "the key",
  tempo: "the tempo",
  autoAdvance: "auto-advance",
};

// One control's debounce: a pending timer and the time until which reports do not move it. A
// change that fails is reported with the control's name.
export function createSender(now: () => number, failed: (text: string) => void = () => undefined) {
  const timers = new Map<ControlName, ReturnType<typeof setTimeout>>();
  const holds = new Map<ControlName, number>();
  return {
    send(name: ControlName, action: () => Promise<unknown>) {
      holds.set(name, now() + HOLD_MS);
      const had = timers.get(name);
      if (had !== undefined) clearTimeout(had);
      timers.set(
        name,
        setTimeout(() => {
          timers.delete(name);
          holds.set(name, now() + HOLD_MS);
          action().catch((e) => {
            console.error(`Failed to apply ${name}:`, e);
            failed(`Couldn't change ${CONTROL_WORDS[name]}: ${errorText(e)}`);
          });
        }, SEND_DELAY_MS),
      );
    },
    hold(name: ControlName) {
      holds.set(name, now() + HOLD_MS);
    },
    // Whether a report may set this control now.
    free(name: ControlName): boolean {
      return !timers.has(name) && now() >= (holds.get(name) ?? 0);
    },
    cancelAll() {
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
    },
  };
}

export function createPlayer(env: ShowEnv) {
  const { core } = env;
  const info = signal<PlaybackInfo | null>(null);
  const controls = signal<Controls>({ ...DEFAULT_CONTROLS });
  const position = signal(0);
  const seeking = signal<number | null>(null);
  const frame = signal<string | null>(null);
  const meter = signal<MeterInput>({ rms: 0, peak: 0, bands: null });
  const sender = createSender(env.now, (text) => env.status(text));
  let prefTimer: ReturnType<typeof setTimeout> | null = null;

  const set = (patch: Partial<Controls>) => (controls.value = { ...controls.value, ...patch });

  function applyInfo(next: PlaybackInfo): void {
    info.value = next;
    // A stopped player stands at the start: the first report after a song's end still carries
    // the end's position, and the player's own return to 0 comes only with a later report.
    if (next.state === "stopped") position.value = 0;
    else if (seeking.value === null && Number.isFinite(next.position)) position.value = next.position;
    const patch: Partial<Controls> = {};
    const take = <K extends keyof Controls>(name: ControlName, key: K, value: Controls[K] | undefined) => {
      if (value !== undefined && value !== null && sender.free(name)) patch[key] = value;
    };
    take("volume", "volume", next.volume);
    take("vocals", "vocals", next.vocals_volume);
    take("vocals2", "vocals2", next.vocals2_volume);
    take("pitch", "pitch", next.pitch);
    take("tempo", "tempo", next.tempo);
    take("autoAdvance", "autoAdvance", next.auto_advance);
    set(patch);
    // A stopped player shows no song: a finished CD+G track keeps its graphics loaded, and its
    // last screen must not stay on the monitor once the turn is over.
    if (!next.has_cdg || next.state === "stopped") frame.value = null;
  }

  async function readInfo(): Promise<void> {
    try {
      const next = await core.audioGetInfo();
      if (!next) return;
      applyInfo(next);
      if (next.has_cdg && next.state === "playing") {
        const jpeg = await core.audioGetCdgFrame();
        if (typeof jpeg === "string" && jpeg) frame.value = jpeg;
      }
    } catch {
      // the next report brings the state
    }
  }

  // The started turn's lead keeps the key and tempo the host settles on for this song.
  function rememberKeyAndTempo(): void {
    if (prefTimer !== null) clearTimeout(prefTimer);
    prefTimer = setTimeout(() => {
      prefTimer = null;
      const turn = env.store.startedTurn.value;
      const lead = turn?.singer_names[0];
      if (!turn?.has_file || !lead) return;
      const { pitch, tempo } = controls.value;
      core.saveSongPref(lead, turn.song_artist, turn.song_title, pitch, tempo).catch(() => undefined);
    }, PREF_SAVE_MS);
  }

  return {
    info,
    controls,
    position,
    seeking,
    frame,
    meter,
    applyInfo,
    readInfo,
    setVolume(v: number) {
      set({ volume: v });
      sender.send("volume", () => core.audioSetVolume(v));
    },
    setVocals(v: number) {
      set({ vocals: v });
      sender.send("vocals", () => core.audioSetVocalsVolume(v));
    },
    setVocals2(v: number) {
      set({ vocals2: v });
      sender.send("vocals2", () => core.audioSetVocals2Volume(v));
    },
    setPitch(v: number) {
      set({ pitch: v });
      sender.send("pitch", () => core.audioSetPitch(v));
      rememberKeyAndTempo();
    },
    setTempo(v: number) {
      set({ tempo: v });
      sender.send("tempo", () => core.audioSetTempo(v));
      rememberKeyAndTempo();
    },
    async setAutoAdvance(on: boolean) {
      const before = controls.value.autoAdvance;
      sender.hold("autoAdvance");
      set({ autoAdvance: on });
      writePref("orvella-auto-advance", on ? "true" : "false");
      try {
        await core.setAutoAdvance(on);
      } catch (e) {
        console.error("Failed to set auto-advance:", e);
        env.status(`Couldn't turn auto-advance ${on ? "on" : "off"}: ${errorText(e)}`);
        set({ autoAdvance: before });
        writePref("orvella-auto-advance", before ? "true" : "false");
      }
    },
    pause: () =>
      void core.audioPause().catch((e) => {
        console.error("Pause failed:", e);
        env.status(`Couldn't pause the song: ${errorText(e)}`);
      }),
    resume: () =>
      void core.audioResume().catch((e) => {
        console.error("Resume failed:", e);
        env.status(`Couldn't resume the song: ${errorText(e)}`);
      }),
    seekTo: (v: number) => void (seeking.value = v),
    async seekDone(): Promise<void> {
      const target = seeking.value;
      const duration = info.value?.cdg_duration ?? 0;
      if (target !== null && duration > 0) {
        try {
          await core.audioSeek(target);
        } catch (e) {
          console.error("Seek failed:", e);
          env.status(`Couldn't move to that point of the song: ${errorText(e)}`);
        }
        position.value = target;
      }
      seeking.value = null;
      await readInfo();
    },
    // The song ended (or could not play): the player's state is read at once instead of waiting
    // for its next report, so the panel never shows the finished song as playing.
    songEnded: () => readInfo(),
    events: {
      "playback-info": (p: unknown) => p && typeof p === "object" && applyInfo(p as PlaybackInfo),
      "cdg-frame": (p: unknown) => void (typeof p === "string" && (frame.value = p)),
      "meter-levels": (p: unknown) => void (meter.value = meterInput(p)),
    } as Record<string, (payload: unknown) => void>,
    dispose() {
      sender.cancelAll();
      if (prefTimer !== null) clearTimeout(prefTimer);
      prefTimer = null;
    },
  };
}
