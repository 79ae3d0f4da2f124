// The stem tab's state and actions: the key and account, the refresh with its polling, the
// upload queue that follows "nb-queue-changed", staging picked files with their options, and the
// track rows (rename, cancel, the review panel). Previews and adding to the library are in
// preview.ts. All network and file work is the core's; this only calls its commands.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { Account, StagedFile, StemsCore } from "../services/core";
import { createPreview, type Preview } from "./preview";
import { TEMPLATES, type Template } from "../studio/look";
import {
  EMPTY_QUEUE,
  type LocalState,
  type ReviewWord,
  type Track,
  type TrackName,
  type UploadQueue,
  inProgress,
  isAuthFailure,
  lyricsText,
  readQueue,
  remapWords,
  splitFileName,
} from "./texts";

export const POLL_BUSY_MS = 5000;
export const POLL_IDLE_MS = 20000;
export const SAVED_MARK_MS = 1500;
export const QUEUE_EVENT = "nb-queue-changed";

// The intro screens an upload can ask for: the studio's own, less the custom image, which an
// upload has no way to send.
export const TITLE_SCREENS: readonly Template[] = TEMPLATES.filter((t) => t.id !== "custom");

export interface StemsEnv {
  core: StemsCore;
  // The multi-file audio picker: the chosen paths, or null.
  pickFiles: () => Promise<string[] | null>;
  confirm: (text: string) => boolean;
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
}

export interface RenameState {
  id: string;
  artist: string;
  title: string;
  busy: boolean;
}

export interface ReviewState {
  id: string;
  tab: "title" | "lyrics";
  artist: string;
  title: string;
  text: string;
  words: ReviewWord[];
  busy: boolean;
  loading: boolean;
}

const asRecord = <T>(v: unknown): Record<string, T> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, T>) : {};

export function createStemsPage(env: StemsEnv) {
  const { core } = env;
  const apiKey = signal("");
  const keySaved = signal(false);
  const connected = signal(false);
  const connecting = signal(true);
  const changingKey = signal(false);
  const email = signal<string | null>(null);
  const emailVerified = signal(true);
  const tracks = signal<Track[]>([]);
  const names = signal<Record<string, TrackName>>({});
  const local = signal<Record<string, LocalState>>({});
  const staged = signal<StagedFile[]>([]);
  const queue = signal<UploadQueue>(EMPTY_QUEUE);
  const statusLine = signal("");
  const errorLine = signal("");
  const accountMessage = signal("");
  const accountBusy = signal(false);
  const loginEmail = signal("");
  const loginPassword = signal("");
  const registerMode = signal(false);
  const loginBusy = signal(false);
  const loginError = signal("");
  const rename = signal<RenameState | null>(null);
  const review = signal<ReviewState | null>(null);
  const rowBusy = signal<Record<string, boolean>>({});
  const studioRow = signal<string | null>(null);

  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let savedTimer: ReturnType<typeof setTimeout> | null = null;
  let unlisten: (() => void) | null = null;
  let closed = false;
  let running: Promise<void> | null = null;
  let again = false;

  function setBusy(id: string, busy: boolean): void {
    const next = { ...rowBusy.value };
    if (busy) next[id] = true;
    else delete next[id];
    rowBusy.value = next;
  }

  // A command failure on the create card; a refused or missing key also disconnects the page.
  function fail(e: unknown): void {
    const text = errorText(e);
    errorLine.value = text;
    if (isAuthFailure(text)) connected.value = false;
  }

  // ---- refresh and polling ----
  function armPoll(): void {
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
    if (closed || !apiKey.value.trim()) return;
    const busy = tracks.value.some((t) => inProgress(String(t.status)));
    pollTimer = setTimeout(
      () => {
        pollTimer = null;
        void refresh();
      },
      busy ? POLL_BUSY_MS : POLL_IDLE_MS,
    );
  }

  async function loadLocal(): Promise<void> {
    try {
      local.value = asRecord<LocalState>(await core.localState());
    } catch (e) {
      console.error("Failed to load library state:", e);
    }
  }

  async function refreshOnce(): Promise<void> {
    if (!apiKey.value.trim()) {
      connected.value = false;
      connecting.value = false;
      return;
    }
    try {
      const account: Account = (await core.account()) ?? {};
      const answer = await core.tracks();
      email.value = typeof account.email === "string" && account.email ? account.email : null;
      emailVerified.value = account.emailVerified !== false;
      const list = Array.isArray(answer?.tracks) ? answer.tracks : [];
      tracks.value = list.filter((t) => t && typeof t.id === "string" && t.status !== "purged");
      try {
        names.value = asRecord<TrackName>(await core.trackMeta());
      } catch (e) {
        console.error("Failed to load track names:", e);
      }
      await loadLocal();
      connected.value = true;
      changingKey.value = false;
      errorLine.value = "";
    } catch (e) {
      const text = errorText(e);
      if (isAuthFailure(text)) {
        connected.value = false;
        errorLine.value = text;
      } else if (!connected.value) {
        errorLine.value = text;
      }
    } finally {
      connecting.value = false;
    }
  }

  // The page's one data load. A call while one runs makes it run once more when it ends, so
  // answers never land out of order.
  function refresh(): Promise<void> {
    if (closed) return Promise.resolve();
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      do {
        again = false;
        await refreshOnce();
      } while (again && !closed);
      running = null;
      armPoll();
    })();
    return running;
  }

  function onQueueChanged(payload: unknown): void {
    const before = queue.value;
    queue.value = readQueue(payload);
    if (before.uploading && !queue.value.uploading) void refresh();
  }

  // ---- lifecycle ----
  async function open(): Promise<void> {
    closed = false;
    try {
      const key = await core.getKey();
      apiKey.value = typeof key === "string" ? key : "";
    } catch (e) {
      console.error("Failed to load Nimbral key:", e);
      loginError.value = `Couldn't read the saved Nimbral key: ${errorText(e)}`;
    }
    const loaded = refresh();
    // Said once the tracks' refresh, which clears the error line when it works, is done.
    let queueFailure = "";
    try {
      queue.value = readQueue(await core.queueList());
    } catch (e) {
      console.error("Failed to load the upload queue:", e);
      queueFailure = `Couldn't read the upload queue: ${errorText(e)}`;
    }
    if (!closed) unlisten = env.listen(QUEUE_EVENT, onQueueChanged);
    await loaded;
    if (queueFailure && !errorLine.value) errorLine.value = queueFailure;
  }

  function close(): void {
    closed = true;
    unlisten?.();
    unlisten = null;
    preview.dispose();
    if (pollTimer !== null) clearTimeout(pollTimer);
    if (savedTimer !== null) clearTimeout(savedTimer);
    pollTimer = savedTimer = null;
  }

  // ---- the account ----
  async function saveKey(): Promise<void> {
    const key = apiKey.value.trim();
    apiKey.value = key;
    try {
      await core.setKey(key);
    } catch (e) {
      console.error("Failed to save Nimbral key:", e);
      loginError.value = errorText(e);
      return;
    }
    keySaved.value = true;
    if (savedTimer !== null) clearTimeout(savedTimer);
    savedTimer = setTimeout(() => {
      savedTimer = null;
      keySaved.value = false;
    }, SAVED_MARK_MS);
    await refresh();
  }

  async function signIn(): Promise<void> {
    if (loginBusy.value || !loginEmail.value.trim() || !loginPassword.value) return;
    loginBusy.value = true;
    loginError.value = "";
    const registering = registerMode.value;
    try {
      const key = await core.login(loginEmail.value.trim(), loginPassword.value, registering);
      apiKey.value = String(key ?? "");
      loginPassword.value = "";
      if (registering) accountMessage.value = "Account created — check your email to verify it before downloading.";
      await saveKey();
    } catch (e) {
      loginError.value = errorText(e);
    } finally {
      loginBusy.value = false;
    }
  }

  async function accountCall(work: () => Promise<void>): Promise<void> {
    accountBusy.value = true;
    accountMessage.value = "";
    try {
      await work();
    } catch (e) {
      accountMessage.value = errorText(e);
    } finally {
      accountBusy.value = false;
    }
  }

  const resendVerification = () =>
    accountCall(async () => {
      const answer = await core.call("/api/auth/resend-verification");
      const message =
        answer && typeof answer.message === "string" && answer.message ? answer.message : "Verification email sent.";
      accountMessage.value = message;
    });

  async function newApiKey(): Promise<void> {
    if (!env.confirm("Generate a new API key? The old one stops working everywhere it's used.")) return;
    await accountCall(async () => {
      const answer = await core.call("/api/auth/api-key");
      if (answer && typeof answer.api_key === "string" && answer.api_key) {
        apiKey.value = answer.api_key;
        await saveKey();
        accountMessage.value = "New API key saved on this machine.";
      }
    });
  }

  // ---- staging and the upload queue ----
  async function pickFiles(): Promise<void> {
    if (!connected.value) return;
    errorLine.value = "";
    let paths: string[] | null;
    try {
      paths = await env.pickFiles();
    } catch (e) {
      fail(e);
      return;
    }
    if (!paths || !paths.length) return;
    const added = paths.map((path) => ({
      path,
      ...splitFileName(path),
      harmony: false,
      hq: false,
      online_lyrics: false,
      title_screen: "synthwave",
    }));
    staged.value = [...staged.value, ...added];
  }

  function updateStaged(index: number, patch: Partial<StagedFile>): void {
    staged.value = staged.value.map((f, i) => (i === index ? { ...f, ...patch } : f));
  }

  function dropStaged(index: number): void {
    staged.value = staged.value.filter((_, i) => i !== index);
  }

  async function processStaged(): Promise<void> {
    if (!connected.value || !staged.value.length) return;
    const items = staged.value.map((f) => ({
      path: f.path,
      artist: f.artist,
      title: f.title,
      harmony: f.harmony,
      hq: f.hq,
      online_lyrics: f.online_lyrics,
      title_screen: f.title_screen,
    }));
    try {
      queue.value = readQueue(await core.queueAdd(items));
      staged.value = [];
      statusLine.value = "Queued — uploads continue in the background, even if you leave this tab.";
    } catch (e) {
      fail(e);
    }
  }

  async function removeQueued(id: string): Promise<void> {
    if (queue.value.uploading === id) return;
    try {
      queue.value = readQueue(await core.queueRemove(id));
    } catch (e) {
      fail(e);
    }
  }

  // ---- track rows ----
  function startRename(id: string): void {
    const n = names.value[id];
    rename.value = { id, artist: n?.artist ?? "", title: n?.title ?? "", busy: false };
  }

  function editRename(patch: Partial<Pick<RenameState, "artist" | "title">>): void {
    if (rename.value) rename.value = { ...rename.value, ...patch };
  }

  async function saveRename(): Promise<void> {
    const r = rename.value;
    if (!r || r.busy) return;
    rename.value = { ...r, busy: true };
    try {
      const answer = await core.setTrackMeta(r.id, r.artist, r.title);
      const name = answer && typeof answer.name === "string" && answer.name ? answer.name : "the new name";
      statusLine.value = `Renamed to ${name}.`;
      rename.value = null;
      await refresh();
    } catch (e) {
      if (rename.value?.id === r.id) rename.value = { ...rename.value, busy: false };
      fail(e);
    }
  }

  async function cancelJob(id: string): Promise<void> {
    setBusy(id, true);
    try {
      await core.cancel(id);
      statusLine.value = "Cancelled — the service stops working on that track.";
      await refresh();
    } catch (e) {
      fail(e);
    } finally {
      setBusy(id, false);
    }
  }

  function toggleStudio(id: string): void {
    studioRow.value = studioRow.value === id ? null : id;
  }

  // ---- the review panel ----
  async function openReview(id: string, tab: ReviewState["tab"]): Promise<void> {
    errorLine.value = "";
    const current = review.value;
    if (current && current.id === id) {
      review.value = { ...current, tab };
      return;
    }
    review.value = { id, tab, artist: "", title: "", text: "", words: [], busy: false, loading: true };
    try {
      const answer = (await core.reviewGet(id)) ?? {};
      const words = Array.isArray(answer.words) ? answer.words : [];
      const n = names.value[id];
      if (review.value?.id !== id) return;
      review.value = {
        ...review.value,
        artist: n ? n.artist : String(answer.artist ?? ""),
        title: n ? n.title : String(answer.title ?? ""),
        text: lyricsText(words),
        words,
        loading: false,
      };
    } catch (e) {
      if (review.value?.id === id) review.value = null;
      fail(e);
    }
  }

  function editReview(patch: Partial<Pick<ReviewState, "artist" | "title" | "text">>): void {
    if (review.value) review.value = { ...review.value, ...patch };
  }

  async function generate(): Promise<void> {
    const r = review.value;
    if (!r || r.busy || r.loading) return;
    review.value = { ...r, busy: true };
    const artist = r.artist.trim();
    const title = r.title.trim();
    try {
      await core.reviewRender(r.id, artist, title, remapWords(r.text, r.words));
      let renamed = true;
      if (artist && title) {
        try {
          await core.setTrackMeta(r.id, artist, title);
        } catch (e) {
          console.error("local rename after generate failed:", e);
          renamed = false;
        }
      }
      statusLine.value = renamed
        ? "Rendering your track — it'll be done in a minute or two."
        : `Rendering your track — it'll be done in a minute or two. It keeps its old name here: renaming it to ${artist} - ${title} failed.`;
      review.value = null;
      await refresh();
    } catch (e) {
      if (review.value?.id === r.id) review.value = { ...review.value, busy: false };
      fail(e);
    }
  }

  function closeReview(): void {
    review.value = null;
  }

  async function cancelFromReview(): Promise<void> {
    const r = review.value;
    review.value = null;
    if (r) await cancelJob(r.id);
  }

  const preview: Preview = createPreview({ core, local, statusLine, errorLine, setBusy, fail, loadLocal, refresh });

  return {
    apiKey,
    keySaved,
    connected,
    connecting,
    changingKey,
    email,
    emailVerified,
    tracks,
    names,
    local,
    staged,
    queue,
    statusLine,
    errorLine,
    accountMessage,
    accountBusy,
    loginEmail,
    loginPassword,
    registerMode,
    loginBusy,
    loginError,
    rename,
    review,
    rowBusy,
    studioRow,
    preview,
    open,
    close,
    refresh,
    saveKey,
    signIn,
    resendVerification,
    newApiKey,
    pickFiles,
    updateStaged,
    dropStaged,
    processStaged,
    removeQueued,
    startRename,
    editRename,
    saveRename,
    cancelJob,
    toggleStudio,
    openReview,
    editReview,
    generate,
    closeReview,
    cancelFromReview,
  };
}

export type StemsPage = ReturnType<typeof createStemsPage>;
