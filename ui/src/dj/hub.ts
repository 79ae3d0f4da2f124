// The master hub under deck B: the deck reset buttons with their notice, the engine's master
// tempo and pitch, and the routing and limiter status of the page's own audio hub.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { djCommands as dj } from "../services/core";
import { type SourceName, type SourceRoute, webAudioBridge } from "./auxBridge";
import type { FxRack } from "./fx";
import type { DjSnapshot } from "./types";
import { deckLetter } from "./types";

export type HubTab = "master" | "soundboard" | "drums" | "fx";
export const NOTICE_MS = 4000;
export const HUB_STATUS_MS = 100;
export const RESET_CHANGES = ["rate 1.00×", "keylock off", "EQ 0 dB", "kills off", "FX off"];

// What a MIDI controller tells the hub: whether one is connected and whether messages are arriving.
export const hubMidiStatus = signal<{ connected: boolean; active: boolean }>({ connected: false, active: false });
export function setHubMidiStatus(connected: boolean, active: boolean): void {
  hubMidiStatus.value = { connected, active };
}

export interface Notice {
  text: string;
  ok: boolean;
}

// A deck back to a fresh state, each command after the previous one answered; the channel
// fader is left alone. Throws the first refusal.
export async function resetDeckSequence(deck: 0 | 1, fx: Pick<FxRack, "resetFx">): Promise<void> {
  await dj.setRate(deck, 1);
  await dj.setKeylock(deck, false);
  for (const band of ["high", "mid", "low"] as const) {
    await dj.setEq(deck, band, 0);
    await dj.setEqKill(deck, band, false);
  }
  await fx.resetFx(deck);
}

export interface HubStatus {
  routes: Record<SourceName, SourceRoute>;
  enabled: boolean;
  threshold: number;
  reduction: number;
}

export interface HubAudio {
  // Why the page's own audio cannot reach the engine, or null.
  readonly problem?: { readonly value: string | null };
  hubStatus(): HubStatus;
  setRoute(source: SourceName, route: SourceRoute): void;
  setLimiter(enabled: boolean, threshold: unknown): void;
}

export function createHub(fx: Pick<FxRack, "resetFx">, audio: () => HubAudio = webAudioBridge) {
  const tab = signal<HubTab>("soundboard");
  const notice = signal<Notice | null>(null);
  const status = signal<HubStatus | null>(null);
  // Master tempo and pitch, as the fields show them.
  const rate = signal(1);
  const pitch = signal(0);
  const busy = signal(false);
  const masterError = signal("");
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;

  const showNotice = (n: Notice, ms: number) => {
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = null;
    notice.value = n;
    if (ms > 0) noticeTimer = setTimeout(() => ((noticeTimer = null), (notice.value = null)), ms);
  };

  async function sendMaster(nextRate: number, nextPitch: number): Promise<void> {
    rate.value = nextRate;
    pitch.value = nextPitch;
    busy.value = true;
    masterError.value = "";
    try {
      await dj.setMasterTransform(nextRate, nextPitch);
    } catch (e) {
      masterError.value = errorText(e);
    } finally {
      busy.value = false;
    }
  }

  return {
    tab,
    notice,
    status,
    rate,
    pitch,
    busy,
    masterError,
    async resetDeck(deck: 0 | 1): Promise<void> {
      const letter = deckLetter(deck);
      try {
        await resetDeckSequence(deck, fx);
        showNotice(
          { text: `DECK ${letter} RESET: ${RESET_CHANGES.join(", ")} (fader untouched)`, ok: true },
          NOTICE_MS,
        );
      } catch (e) {
        showNotice({ text: `Error resetting Deck ${letter}: ${errorText(e)}`, ok: false }, 0);
      }
    },
    sendMaster,
    resetMaster: () => sendMaster(1, 0),
    // Read in a view, this follows the bridge's signal.
    bridgeProblem: (): string | null => audio().problem?.value ?? null,
    // While no change is being sent the fields follow the engine.
    applySnapshot(snap: DjSnapshot | null): void {
      if (busy.value || !snap) return;
      rate.value = typeof snap.master_rate === "number" ? snap.master_rate : 1;
      pitch.value = typeof snap.master_pitch === "number" ? snap.master_pitch : 0;
    },
    setRoute(source: SourceName, route: SourceRoute): void {
      audio().setRoute(source, route);
      status.value = audio().hubStatus();
    },
    setLimiter(enabled: boolean, threshold: number): void {
      audio().setLimiter(enabled, threshold);
      status.value = audio().hubStatus();
    },
    open(): void {
      if (poll !== null) return;
      status.value = audio().hubStatus();
      // Only a changed status redraws the panel.
      poll = setInterval(() => {
        const next = audio().hubStatus();
        if (JSON.stringify(next) !== JSON.stringify(status.value)) status.value = next;
      }, HUB_STATUS_MS);
    },
    dispose(): void {
      if (poll !== null) clearInterval(poll);
      poll = null;
      if (noticeTimer !== null) clearTimeout(noticeTimer);
      noticeTimer = null;
    },
  };
}

export type Hub = ReturnType<typeof createHub>;
