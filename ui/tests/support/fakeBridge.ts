// The fake bridge every unit test uses: a transport whose commands are answered by the test,
// that records each call in order, and whose events the test fires. An unknown command is
// refused the way the core refuses it: "Command {name} not found".
import { setTransport } from "../../src/bridge";
import type { ConnectionState, EventHandler, Transport, Unlisten } from "../../src/bridge";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge implements Transport {
  readonly kind = "browser" as const;
  label: string | null = "main";
  calls: Call[] = [];
  private answers = new Map<string, Answer>();
  private failures = new Map<string, string>();
  private listeners = new Map<string, Set<EventHandler>>();
  private connection = new Set<(s: ConnectionState) => void>();
  private notices = new Set<(t: string) => void>();
  emitted: { event: string; payload: unknown; target: string | null }[] = [];
  version: string | null = "1.30.0";
  update: string | null = null;

  // Answers `cmd` with `value` (or what the function returns; a thrown text is a refusal).
  on(cmd: string, value: Answer): this {
    this.answers.set(cmd, value);
    this.failures.delete(cmd);
    return this;
  }
  fail(cmd: string, text: string): this {
    this.failures.set(cmd, text);
    return this;
  }
  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }
  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
  // Delivers a core event to this window's listeners.
  fire(event: string, payload: unknown = null): void {
    for (const h of Array.from(this.listeners.get(event) ?? [])) h(payload);
  }
  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
  setConnection(state: ConnectionState): void {
    for (const l of Array.from(this.connection)) l(state);
  }
  notice(text: string): void {
    for (const l of Array.from(this.notices)) l(text);
  }

  windowLabel(): string | null {
    return this.label;
  }
  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    await Promise.resolve();
    const failure = this.failures.get(cmd);
    if (failure !== undefined) throw failure;
    if (!this.answers.has(cmd)) throw `Command ${cmd} not found`;
    const a = this.answers.get(cmd);
    return typeof a === "function" ? await (a as (args: Record<string, unknown>) => unknown)(args) : a;
  }
  async invokeRaw(
    cmd: string,
    _body: ArrayBuffer | ArrayBufferView,
    headers: Record<string, string>,
  ): Promise<unknown> {
    return this.invoke(cmd, { headers });
  }
  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }
  async emit(event: string, payload: unknown): Promise<void> {
    this.emitted.push({ event, payload, target: null });
    this.fire(event, payload);
  }
  async emitTo(label: string, event: string, payload: unknown): Promise<void> {
    this.emitted.push({ event, payload, target: label });
    if (label === this.label) this.fire(event, payload);
  }
  window = {
    show: async () => undefined,
    hide: async () => undefined,
    unminimize: async () => undefined,
    setFocus: async () => undefined,
    close: async () => undefined,
    exists: async () => true,
  };
  async exit(): Promise<void> {}
  async relaunch(): Promise<void> {}
  async openDialog(): Promise<null> {
    return null;
  }
  async saveDialog(): Promise<null> {
    return null;
  }
  async appVersion(): Promise<string | null> {
    return this.version;
  }
  async checkUpdate(): Promise<string | null> {
    return this.update;
  }
  onConnection(listener: (s: ConnectionState) => void): Unlisten {
    this.connection.add(listener);
    listener("open");
    return () => this.connection.delete(listener);
  }
  mediaUrl(url: string): string {
    return url;
  }
  onNotice(listener: (t: string) => void): Unlisten {
    this.notices.add(listener);
    return () => this.notices.delete(listener);
  }
}

// A fresh fake installed as the bridge's transport.
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  setTransport(fake);
  return fake;
}

// The answers of a core with an empty show: the console starts against it without a refusal.
export function emptyShow(fake: FakeBridge): FakeBridge {
  return fake
    .on("get_line_view", {
      auto_remove_empty: false,
      slots: [],
      pause_queue: [],
      in_progress: null,
      show_applause: true,
      current_applause: 0,
      hidden_avatar_accounts: [],
    })
    .on("get_singers", [])
    .on("get_taken_songs", [])
    .on("get_next_up", null)
    .on("get_requests_accepting", true)
    .on("get_app_setting", null)
    .on("midi_list_inputs", []);
}

// Lets every pending promise callback run.
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => void data.set(k, String(v)),
    removeItem: (k: string) => void data.delete(k),
    get length() {
      return data.size;
    },
    key: (i: number) => Array.from(data.keys())[i] ?? null,
  };
}

// The preferences of a rig whose host finished the setup wizard and saw every tour, so no
// onboarding card covers the console.
export function onboarded(): Record<string, string> {
  const flags: Record<string, string> = { "orvella-setup-wizard-done": "1", "orvella-tours-reset-v1": "1" };
  for (const tab of ["rotation", "inbox", "lullmix", "library", "nimbral", "analytics", "settings", "gigs"])
    flags[`orvella-tour-seen-${tab}`] = "1";
  return flags;
}
