// Who this phone is to the show, kept in the browser's local storage so that a reload, a sleep
// or a new connection rejoins as the same singer: the stage name, a random device id made once,
// and the account id when the show's address carried one. None of them is a secret: the server
// hands stage names and account ids to every phone in the line.
import { readKey as read, writeKey as write } from "./memory";

export interface Identity {
  name: string;
  deviceId: string;
  accountId: string | null;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const NAME_KEY = "orvella-phone-name";
const DEVICE_KEY = "orvella-phone-device";
const ACCOUNT_KEY = "orvella-phone-account";

// A version-4 UUID from the browser's random source. crypto.randomUUID is missing on a plain-http
// venue address (not a secure context); getRandomValues is not.
export function newDeviceId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The stored identity, with a device id made and kept on the first visit. `accountFromAddress`
// (the "account" of the page's address) replaces the stored account when given.
export function loadIdentity(store: KeyValueStore, accountFromAddress: string | null): Identity {
  let deviceId = read(store, DEVICE_KEY) ?? "";
  if (!/^[0-9a-f-]{36}$/.test(deviceId)) {
    deviceId = newDeviceId();
    write(store, DEVICE_KEY, deviceId);
  }
  const given = accountFromAddress?.trim() || null;
  if (given) write(store, ACCOUNT_KEY, given);
  return { name: read(store, NAME_KEY) ?? "", deviceId, accountId: given ?? read(store, ACCOUNT_KEY) };
}

export function saveName(store: KeyValueStore, name: string): void {
  write(store, NAME_KEY, name || null);
}
