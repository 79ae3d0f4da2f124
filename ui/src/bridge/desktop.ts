// The desktop shell's transport: the API the shell injects into every page as
// window.__ORVELLA__.
import type { ConnectionState, FileDialogOptions, Transport, Unlisten } from "./types";

interface WindowHandle {
  show(): Promise<unknown>;
  hide(): Promise<unknown>;
  unminimize(): Promise<unknown>;
  setFocus(): Promise<unknown>;
}

export interface InjectedApi {
  invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (payload: unknown, name: string) => void): Promise<() => void>;
  emit(event: string, payload: unknown): Promise<unknown>;
  emitTo(label: string, event: string, payload: unknown): Promise<unknown>;
  window: {
    label: string;
    current(): WindowHandle;
    get(label: string): Promise<WindowHandle | null>;
  };
  dialog: {
    open(options: unknown): Promise<unknown>;
    save(options: unknown): Promise<unknown>;
  };
  process: { exit(code: number): Promise<unknown>; relaunch(): Promise<unknown> };
  app: { getVersion(): Promise<unknown> };
  updater: { check(): Promise<unknown> };
}

export function injectedApi(): InjectedApi | null {
  const api = (globalThis as { __ORVELLA__?: InjectedApi }).__ORVELLA__;
  return api && typeof api.invoke === "function" ? api : null;
}

export function desktopTransport(api: InjectedApi): Transport {
  const handle = async (label: string): Promise<WindowHandle> => {
    const w = await api.window.get(label);
    if (!w) throw `${label} window not found`;
    return w;
  };
  const nothing = (): void => undefined;
  return {
    kind: "desktop",
    windowLabel: () => (typeof api.window.label === "string" ? api.window.label : null),
    invoke: (cmd, args) => api.invoke(cmd, args),
    invokeRaw: (cmd, body, headers) => api.invoke(cmd, body, { headers }),
    listen: (event, handler) => api.listen(event, (payload) => handler(payload)),
    emit: async (event, payload) => {
      await api.emit(event, payload);
    },
    emitTo: async (label, event, payload) => {
      await api.emitTo(label, event, payload);
    },
    window: {
      show: async (label) => void (await (await handle(label)).show()),
      hide: async (label) => void (await (await handle(label)).hide()),
      unminimize: async (label) => void (await (await handle(label)).unminimize()),
      setFocus: async (label) => void (await (await handle(label)).setFocus()),
      close: async () => void (await api.window.current().hide()),
      exists: async (label) => (await api.window.get(label)) !== null,
    },
    exit: async (code) => void (await api.process.exit(code)),
    relaunch: async () => void (await api.process.relaunch()),
    openDialog: async (options: FileDialogOptions) => (await api.dialog.open(options)) as string | string[] | null,
    saveDialog: async (options: FileDialogOptions) => (await api.dialog.save(options)) as string | null,
    appVersion: async () => {
      const v = await api.app.getVersion();
      return typeof v === "string" ? v : null;
    },
    // The core's updater, which the desktop shares with the headless program.
    checkUpdate: async () => {
      const offer = (await api.invoke("check_for_update", {})) as { version?: unknown } | null;
      return offer && typeof offer.version === "string" ? offer.version : null;
    },
    onConnection: (listener: (state: ConnectionState) => void): Unlisten => {
      listener("open");
      return nothing;
    },
    onNotice: (): Unlisten => nothing,
    mediaUrl: (url: string) => url,
  };
}
