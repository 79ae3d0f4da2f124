// What the interface needs of the shell it runs in. Two transports give it: the desktop
// shell's injected API (desktop.ts) and, in a browser, the console's socket and HTTP calls
// (browser.ts). Both mean the same: a command answers its JSON result or rejects with the
// core's error text; listeners get every event sent to all windows or to this window's label.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;
export type ConnectionState = "connecting" | "open" | "lost";

export interface FileDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface WindowOps {
  show(label: string): Promise<void>;
  hide(label: string): Promise<void>;
  unminimize(label: string): Promise<void>;
  setFocus(label: string): Promise<void>;
  // Closes the window this page runs in.
  close(): Promise<void>;
  // Whether a window of that label exists.
  exists(label: string): Promise<boolean>;
}

export interface Transport {
  readonly kind: "desktop" | "browser";
  // The label of the window the page runs in, or null when the shell cannot tell.
  windowLabel(): string | null;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // A command whose body is raw bytes, with request headers of its own.
  invokeRaw(cmd: string, body: ArrayBuffer | ArrayBufferView, headers: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<void>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  readonly window: WindowOps;
  exit(code: number): Promise<void>;
  relaunch(): Promise<void>;
  openDialog(options: FileDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: FileDialogOptions): Promise<string | null>;
  appVersion(): Promise<string | null>;
  // The version of an update on offer, or null.
  checkUpdate(): Promise<string | null>;
  // Connection changes of the command channel (the desktop's never drops).
  onConnection(listener: (state: ConnectionState) => void): Unlisten;
  // Things the host should read on the status line (a browser window that could not open).
  onNotice(listener: (text: string) => void): Unlisten;
  // The address this page loads a media address of the core from (the current video's
  // "kjvideo://localhost/current?gen=N"): the desktop's scheme as it is, the console's
  // /kjvideo/ path with its key in a browser.
  mediaUrl(url: string): string;
}

// The five windows of the application.
export const WINDOW_LABELS = ["main", "lyrics", "rotation", "preview", "shortcuts"] as const;
export type WindowLabel = (typeof WINDOW_LABELS)[number];

export function isWindowLabel(label: string | null | undefined): label is WindowLabel {
  return typeof label === "string" && (WINDOW_LABELS as readonly string[]).includes(label);
}

// The text of a failure as the host reads it: the core's error strings unchanged.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
