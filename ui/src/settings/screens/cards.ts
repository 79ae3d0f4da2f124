// The logic of the show-screens, singer-network and remote-control cards: what they read from
// and write to the preferences, the network choices and the armed revoke button.
import { type NetworkInterface, type PairingInfo, linkCommands } from "../../services/core";
import { readPref, writePref } from "../../services/prefs/storage";
import { LYRICS_KEYS, type UpcomingCount, readLyricsScale, readUpcomingCount } from "../../windows/lyrics";
import { TICKER_MESSAGES_KEY, TICKER_SECS_KEY, parseTickerSecs } from "../../windows/rotationDisplay";

// ---- show screens ----

export interface ScreensPrefs {
  stretch: boolean;
  showOnDeck: boolean;
  showQueue: boolean;
  upcoming: UpcomingCount;
  scale: number;
  tickerText: string;
  tickerSecs: number;
}

export function readScreensPrefs(): ScreensPrefs {
  return {
    stretch: readPref(LYRICS_KEYS.stretch) === "true",
    showOnDeck: readPref(LYRICS_KEYS.showOnDeck) !== "false",
    showQueue: readPref(LYRICS_KEYS.showQueue) !== "false",
    upcoming: readUpcomingCount(readPref(LYRICS_KEYS.upcoming)),
    scale: readLyricsScale(readPref(LYRICS_KEYS.scale)),
    tickerText: readPref(TICKER_MESSAGES_KEY) ?? "",
    tickerSecs: parseTickerSecs(readPref(TICKER_SECS_KEY)),
  };
}

export const UPCOMING_CHOICES: UpcomingCount[] = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, "all"];
export const TICKER_CHOICES = [5, 8, 10, 15, 20, 30, 60];

export function setFlag(key: string, on: boolean): void {
  writePref(key, on ? "true" : "false");
}

// "all", or the chosen number rounded and kept within 1 to 20 (an unreadable one is 8).
export function storeUpcoming(choice: string): UpcomingCount {
  let value: UpcomingCount;
  if (choice === "all") value = "all";
  else {
    const n = Number(choice);
    value = choice.trim() !== "" && Number.isFinite(n) ? Math.min(20, Math.max(1, Math.round(n))) : 8;
  }
  writePref(LYRICS_KEYS.upcoming, String(value));
  return value;
}

export function storeScale(scale: number): void {
  writePref(LYRICS_KEYS.scale, String(scale));
}

export function storeTickerText(text: string): void {
  writePref(TICKER_MESSAGES_KEY, text);
}

// Seconds parsed as a whole number and kept within 3 to 120; unreadable text stores nothing.
export function storeTickerSecs(choice: string): number | null {
  const n = Number.parseInt(choice, 10);
  if (!Number.isFinite(n)) return null;
  const secs = Math.min(120, Math.max(3, n));
  writePref(TICKER_SECS_KEY, String(secs));
  return secs;
}

export const percent = (scale: number) => `${Math.round(scale * 100)}%`;

// ---- singer network ----

export const NETWORK_KEY = "orvella-network-ip";
export const NETWORK_CHANGED = "orvella-network-changed";

export type { NetworkInterface, PairingInfo };

export interface Choice {
  value: string;
  label: string;
}

export function networkChoices(interfaces: readonly NetworkInterface[], chosen: string): Choice[] {
  const out: Choice[] = [{ value: "", label: "Auto-detect" }];
  if (chosen && !interfaces.some((i) => i.ip === chosen))
    out.push({ value: chosen, label: `Unavailable (${chosen}) — choose another network` });
  for (const i of interfaces) out.push({ value: i.ip, label: `${i.name} (${i.ip})` });
  return out;
}

export const listInterfaces = linkCommands.listNetworkInterfaces;

// Makes `ip` the singer network: stores it, stops the local server (the show link starts it
// again on the window event) and answers the interfaces read afresh. Failures reject with the
// text the card shows.
export async function chooseNetwork(ip: string, target: EventTarget = window): Promise<NetworkInterface[]> {
  try {
    writePref(NETWORK_KEY, ip);
    await linkCommands.stopLocalServer();
    const interfaces = await listInterfaces();
    target.dispatchEvent(new Event(NETWORK_CHANGED));
    return interfaces;
  } catch (e) {
    throw `Could not change network: ${typeof e === "string" ? e : String(e)}`;
  }
}

// ---- remote control ----

export const REVOKE_ARM_MS = 4000;

// A button that acts on its second click within the arming time.
export class ArmedButton {
  armed = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly onChange: (armed: boolean) => void,
    private readonly ms = REVOKE_ARM_MS,
  ) {}
  // Answers true when this click confirms.
  click(): boolean {
    if (this.armed) {
      this.disarm();
      return true;
    }
    this.armed = true;
    this.onChange(true);
    this.timer = setTimeout(() => this.disarm(), this.ms);
    return false;
  }
  disarm(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.armed) {
      this.armed = false;
      this.onChange(false);
    }
  }
}

export const devicesLine = (n: number) => ({
  count: n,
  rest: ` singer device${n === 1 ? "" : "s"} currently connected.`,
});
