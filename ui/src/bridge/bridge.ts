// The one bridge every view calls the core through. It picks its transport once (the desktop
// shell's injected API when present, else the browser console) and gives both one meaning.
// Tests install a fake transport with setTransport.
import { browserEnv, browserTransport } from "./browser";
import { desktopTransport, injectedApi } from "./desktop";
import { type EventHandler, type Transport, type Unlisten, errorText } from "./types";

let current: Transport | null = null;

export function setTransport(transport: Transport | null): void {
  current = transport;
}

export function transport(): Transport {
  if (!current) {
    const api = injectedApi();
    current = api ? desktopTransport(api) : browserTransport(browserEnv());
  }
  return current;
}

export type Args = Record<string, unknown>;

// One command call: resolves with its JSON result, rejects with the core's error text.
export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  try {
    return (await transport().invoke(cmd, args)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

export async function invokeRaw<T = unknown>(
  cmd: string,
  body: ArrayBuffer | ArrayBufferView,
  headers: Record<string, string>,
): Promise<T> {
  try {
    return (await transport().invokeRaw(cmd, body, headers)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return transport().listen(event, handler);
}

// Listens at once and hands back a plain undo: an undo called before the subscription is made
// drops it as soon as it arrives, so a page closed early never keeps a listener.
export function listenUntilUndone(event: string, handler: EventHandler): () => void {
  const subscription = new Subscriptions();
  subscription.listen(event, handler);
  return () => subscription.dispose();
}

export function emit(event: string, payload: unknown = null): Promise<void> {
  return transport().emit(event, payload);
}

// The address this page loads a media address of the core from (see Transport.mediaUrl).
export function mediaUrl(url: string): string {
  return transport().mediaUrl(url);
}

// The label of the window this page runs in; "main" when the shell cannot tell.
export function currentLabel(): string {
  try {
    return transport().windowLabel() ?? "main";
  } catch {
    return "main";
  }
}

// Subscriptions that a view registers and drops together when it is torn down. A subscription
// that completes after the teardown is dropped at once.
export class Subscriptions {
  private unlisteners: Unlisten[] = [];
  private closed = false;

  listen(event: string, handler: EventHandler): void {
    listen(event, handler).then(
      (unlisten) => {
        if (this.closed) unlisten();
        else this.unlisteners.push(unlisten);
      },
      (e) => console.error(`Could not listen to ${event}:`, e),
    );
  }

  add(unlisten: Unlisten): void {
    if (this.closed) unlisten();
    else this.unlisteners.push(unlisten);
  }

  dispose(): void {
    this.closed = true;
    for (const u of this.unlisteners.splice(0)) u();
  }
}

export const DUPLICATE_POLICY_MARK = "duplicate policy";

// The call behind every operator action that can queue a song under the duplicate policy:
// after a duplicate-policy refusal the host is asked, and on yes the same call is repeated with
// the override; otherwise the first refusal stands.
export async function callWithDuplicateRetry<T = unknown>(
  cmd: string,
  args: Args,
  confirm: (text: string) => boolean = (text) => globalThis.confirm(text),
): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (first) {
    const text = errorText(first);
    if (!text.includes(DUPLICATE_POLICY_MARK)) throw text;
    if (!confirm(`${text}\n\nAdd it anyway?`)) throw text;
    return invoke<T>(cmd, { ...args, forceDuplicate: true, force_duplicate: true });
  }
}
