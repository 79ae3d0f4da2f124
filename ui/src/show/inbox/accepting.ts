// Whether phones may send requests: the show's one state, held by the core. Each console shows
// it and keeps it as its stored choice, so its next start and its pre-show check read what the
// show last did, whichever console changed it.
import type { ConsoleStore } from "../../services/console/store";
import { writePref } from "../../services/prefs/storage";

export const ACCEPTING_KEY = "orvella-accepting-requests";
// The core's word that the show's accepting state changed (payload {accepting}).
export const ACCEPTING_EVENT = "requests-accepting-changed";

export function followAccepting(store: ConsoleStore, accepting: boolean): void {
  store.acceptingRequests.value = accepting;
  writePref(ACCEPTING_KEY, accepting ? "true" : "false");
}

// The payload of the change event, or null for one that names no state.
export function acceptingOf(payload: unknown): boolean | null {
  const v = (payload as { accepting?: unknown } | null)?.accepting;
  return typeof v === "boolean" ? v : null;
}
