// What the phone's stores are made with: what the page gives the phone, and what every store
// shares (the way to the show, the notices, the stage name the phone speaks for, and the show's
// messages, each handed to every store that follows it, in the order the stores were made).
import type { Signal } from "@preact/signals";
import type { Identity, KeyValueStore } from "./identity";
import type { Tone } from "./notices";
import type { PhoneMessage, ServerMessage } from "./protocol";

export interface LinkControl {
  start(): void;
  stop(): void;
  // The show ended: look for it again, after a pause or at once.
  seek(now?: boolean): void;
  reset(): void;
  send(text: string): boolean;
}

export interface PhoneDeps {
  link: LinkControl;
  storage: KeyValueStore;
  identity: Identity;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  // A buzz for the moments a singer must not miss; absent where the phone cannot.
  buzz?(pattern: number[]): void;
}

// What a store does with the show's messages of some kinds.
export type Handlers = { [K in ServerMessage["type"]]?: (m: Extract<ServerMessage, { type: K }>) => void };

export interface Shared {
  // False while the link is down: nothing was sent.
  send(m: PhoneMessage): boolean;
  notify(text: string, tone: Tone): void;
  buzz(pattern: number[]): void;
  storage: KeyValueStore;
  // The singer's stage name, and whether a name the show sends is the same singer's.
  name: Signal<string>;
  mine(who: string | null): boolean;
  follow(handlers: Handlers): void;
}
