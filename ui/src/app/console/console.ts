// The main console: its store, refresh cycle, status line and actions, and the start-up
// sequence. Created once per main window; dispose() removes every listener, interval and timer.
import { Subscriptions, errorText, listen, transport } from "../../bridge";
import { type Core, core as realCore } from "../../services/core";
import { createRefresher, type Refresher } from "./refresh";
import { type Pane, clampPane, storePane } from "./panes";
import { runStartup, readDisplayWindows, type StartupHooks } from "./startup";
import { WINDOW_VISIBILITY_EVENT, displayVisibility } from "../../windows/visibility";
import { createStatusLine, type StatusLine } from "./status";
import { type ConsoleStore, type TabId, createConsoleStore } from "../../services/console/store";
import { UI_SCALE_KEY, applyUiScale, clampUiScale, scaleForKey, storeUiScale } from "../../services/prefs/uiScale";
import { type Show, createShow } from "../../show/show";
import { browserAsk, defaultEnvParts } from "../../show/common/env";
import { createShortcutDispatcher, type ShortcutDispatcher } from "../../shortcuts/dispatch";
import { startMidi } from "../../midi/start";
import { type ConsoleProfiles, createConsoleProfiles } from "../../profiles/console";
import { SHORTCUTS_KEY } from "../../shortcuts/shortcuts";
import { createOnboarding, type Onboarding } from "../../onboarding/onboarding";
import { pickLibraryFolder } from "../../library/scan";
import { createLinkFeatures, effectTrigger, type LinkFeatures } from "../../link/features";
import { triggerEffect } from "../../dj/sfx";
import { loadPage } from "./pages";
import { pointMidiTarget } from "../../midi/actions";
import { runScheduledBackup } from "../../settings/session";

// The views below the main window reach this console through the services' context.
declare module "../../services/console/context" {
  interface ConsoleRegistry {
    console: Console;
  }
}

// Core events that only announce that the line changed: each asks for a (debounced) refresh.
export const CHANGE_EVENTS = [
  "singer-connected",
  "singer-disconnected",
  "singer-paused",
  "singer-unpaused",
  "singer-renamed",
  "singer-cancelled",
  "singer-checked-in",
  "group-invites-sent",
  "line-skip-events",
  "line-changed",
] as const;

export interface ConsoleOptions {
  core?: Core;
  hooks?: StartupHooks;
  target?: Window;
}

export class Console {
  readonly store: ConsoleStore = createConsoleStore();
  readonly core: Core;
  readonly refresher: Refresher;
  readonly status: StatusLine;
  readonly show: Show;
  readonly shortcuts: ShortcutDispatcher;
  readonly onboarding: Onboarding;
  readonly profiles: ConsoleProfiles;
  readonly link: LinkFeatures;
  private dragging = false;
  private readonly subs = new Subscriptions();
  private readonly teardown: (() => void)[] = [];
  private readonly hooks: StartupHooks;
  private readonly target: Window;

  constructor(o: ConsoleOptions = {}) {
    this.core = o.core ?? realCore;
    this.target = o.target ?? window;
    this.status = createStatusLine(this.store.status);
    this.refresher = createRefresher({
      store: this.store,
      core: this.core,
      report: (text) => this.status.show(text),
      dragActive: () => this.dragging,
      afterLineView: (view) => void this.link.jobs.backfill(view),
    });
    this.link = createLinkFeatures({
      core: this.core,
      store: this.store,
      status: (text, ms) => this.status.show(text, ms),
      refresh: () => this.refresher.refreshConsole(),
      requestRefresh: () => this.refresher.requestRefresh(),
      alert: (text) => globalThis.alert(text),
      turns: () => this.show.turns,
    });
    // The phone remote's and the MIDI pads' sound effects play on the DJ page's sound deck.
    effectTrigger.fire = async (pad) => {
      if (!(await triggerEffect(pad))) throw `unknown sound effect: ${pad}`;
    };
    pointMidiTarget("soundEffect", (id) =>
      triggerEffect(id).catch((e) => {
        console.error(`Sound effect ${id} did not play:`, e);
        this.status.show(errorText(e));
      }),
    );
    pointMidiTarget("failed", (text) => this.status.show(text));
    this.teardown.push(() => {
      effectTrigger.fire = null;
      pointMidiTarget("soundEffect", null);
      pointMidiTarget("failed", null);
    });
    this.show = createShow(
      {
        core: this.core,
        store: this.store,
        status: (text, ms) => this.status.show(text, ms),
        refresh: () => this.refresher.refreshConsole(),
        requestRefresh: () => this.refresher.requestRefresh(),
        ...browserAsk(),
        ...defaultEnvParts(this.store),
        cloud: this.link.access,
        selectTab: (tab) => this.selectTab(tab),
      },
      {
        addSinger: (name) => this.addSinger(name),
        setDragging: (on) => this.setDragging(on),
        cloudSongSync: () => void this.link.jobs.syncSongList(),
      },
    );
    this.shortcuts = createShortcutDispatcher({
      playerState: async () => (await this.core.audioGetInfo()).state,
      pause: () => this.core.audioPause(),
      resume: () => this.core.audioResume(),
      hasPlayTarget: () => this.show.playTarget() !== null,
      playOrStart: () => this.show.turns.playOrStart(),
      stopComplete: () => this.show.turns.stopAndComplete(),
      nextSinger: () => this.show.turns.nextSinger(),
      selectTab: (tab) => this.selectTab(tab as TabId),
      focusSearch: () => this.focusSearch(),
      toggleDisplay: async (which) => {
        await (which === "lyrics" ? this.core.toggleLyricsWindow() : this.core.toggleRotationWindow());
        await readDisplayWindows(this.store, this.core);
      },
      toggleFullscreen: () => this.core.toggleWindowFullscreen("main"),
      status: (text) => this.status.show(text),
    });
    this.onboarding = createOnboarding({
      core: this.core,
      currentTab: () => this.store.currentTab.value,
      pickFolder: pickLibraryFolder,
      lyricsToggled: (visible) =>
        (this.store.displayWindows.value = { ...this.store.displayWindows.value, lyrics: visible }),
      listen: (event, handler) => {
        let undo: (() => void) | null = null;
        let gone = false;
        listen(event, handler).then(
          (u) => (gone ? u() : (undo = u)),
          (e) => console.error(`Could not listen to ${event}:`, e),
        );
        return () => {
          gone = true;
          undo?.();
        };
      },
    });
    this.profiles = createConsoleProfiles(this.core, this.store, (text) => this.status.show(text));
    this.hooks = {
      wizardOrTour: () => this.onboarding.start(),
      loadProfiles: () => this.profiles.load(),
      shortcutKey: (e) => this.shortcuts.onKey(e),
      shortcutsChanged: () => this.shortcuts.reload(),
      startMidi: () =>
        startMidi(
          {
            playPause: () => this.shortcuts.run("playPause"),
            stopComplete: () => this.shortcuts.run("stopComplete"),
            nextSinger: () => this.shortcuts.run("nextSinger"),
          },
          transport().kind,
        ),
      showLink: () => this.link.start(),
      cloudSongSync: () => this.link.jobs.syncSongList(),
      automaticBackupCheck: () => runScheduledBackup((text, ms) => this.status.show(text, ms)),
      ...o.hooks,
    };
  }

  // The Rotation tab, rendered, with its song search focused and its text selected.
  async focusSearch(): Promise<void> {
    this.selectTab("rotation");
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) =>
      typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => r(null)) : setTimeout(r, 16),
    );
    const field = this.target.document?.querySelector<HTMLInputElement>('input[aria-label="Search songs"]');
    if (!field) throw "the song search is not on screen";
    field.focus();
    field.select();
  }

  // While the host drags a row, refreshes wait; the one asked for meanwhile runs at the end.
  setDragging(on: boolean): void {
    if (this.dragging === on) return;
    this.dragging = on;
    if (!on) this.refresher.dragEnded();
  }

  showStatus = (text: string, ms?: number): void => this.status.show(text, ms);

  async start(): Promise<void> {
    const t = transport();
    this.teardown.push(
      t.onConnection((state) => {
        const was = this.store.connection.value;
        this.store.connection.value = state;
        // What changed while the socket was down is fetched again.
        if (state === "open" && was === "lost") this.refresher.requestRefresh();
      }),
      t.onNotice((text) => this.status.show(text, text.startsWith("Connection") ? 0 : undefined)),
    );
    t.appVersion().then(
      (v) => (this.store.appVersion.value = v),
      () => undefined,
    );
    this.addWindowListener("keydown", (e) => this.onKey(e as KeyboardEvent));
    this.addWindowListener("storage", (e) => this.onStorage(e as StorageEvent));

    for (const event of CHANGE_EVENTS) this.subs.listen(event, () => this.refresher.requestRefresh());
    // A fresh show replaces the whole line at once: the header and the line show it now, not
    // after the debounce that gathers the changes of a busy show.
    this.subs.listen("session-reset", () => void this.refresher.refreshConsole());
    // A display closed by its own close button is hidden as the header's button would hide it
    // (and the setup wizard's lyrics step no longer says the screen is up).
    this.subs.listen(WINDOW_VISIBILITY_EVENT, (p) => {
      const change = displayVisibility(p);
      if (!change) return;
      this.store.displayWindows.value = { ...this.store.displayWindows.value, [change.label]: change.visible };
      if (change.label === "lyrics") this.onboarding.lyricsVisible.value = change.visible;
    });
    this.subs.listen("applause-count", (n) => {
      if (typeof n === "number" && Number.isFinite(n)) this.store.liveApplause.value = n;
    });
    for (const [event, handler] of Object.entries(this.show.events)) this.subs.listen(event, handler);
    for (const [event, handler] of Object.entries(this.link.events)) this.subs.listen(event, handler);
    // The show could not be saved: the warning stays until it is saved again.
    this.subs.listen("session-save-failed", (p) => {
      const message = (p as { message?: unknown } | null)?.message;
      if (typeof message === "string" && message) this.status.show(`⚠️ ${message}`, 0);
    });
    this.subs.listen("session-save-restored", (p) => {
      const message = (p as { message?: unknown } | null)?.message;
      if (typeof message === "string" && message) this.status.show(message);
    });

    await runStartup({
      store: this.store,
      core: this.core,
      refresher: this.refresher,
      status: this.showStatus,
      hooks: { restorePending: () => this.show.inbox.restore(), ...this.hooks },
      checkUpdate: () => t.checkUpdate(),
      onTeardown: (fn) => this.teardown.push(fn),
      target: this.target,
    });
  }

  dispose(): void {
    this.onboarding.dispose();
    this.link.dispose();
    this.show.dispose();
    this.subs.dispose();
    this.refresher.dispose();
    this.status.dispose();
    for (const fn of this.teardown.splice(0)) fn();
  }

  private addWindowListener(name: string, fn: (e: Event) => void) {
    this.target.addEventListener(name, fn);
    this.teardown.push(() => this.target.removeEventListener(name, fn));
  }

  // ---- actions ----

  // Resolves once the tab's view can be drawn (the tabs used now and then load when opened).
  selectTab(tab: TabId): Promise<void> {
    const page = loadPage(tab);
    this.store.currentTab.value = tab;
    this.onboarding.onTabSelected(tab);
    void readDisplayWindows(this.store, this.core);
    return page;
  }

  async toggleDisplay(which: "lyrics" | "rotation"): Promise<void> {
    try {
      const visible =
        which === "lyrics" ? await this.core.toggleLyricsWindow() : await this.core.toggleRotationWindow();
      this.store.displayWindows.value = { ...this.store.displayWindows.value, [which]: visible === true };
    } catch (e) {
      console.error(`Failed to toggle the ${which} window:`, e);
      this.status.show(`Couldn't open or close the ${which} screen: ${errorText(e)}`);
    }
  }

  async addSinger(name: string): Promise<boolean> {
    const trimmed = name.trim();
    if (!trimmed) return false;
    try {
      const id = await this.core.addSinger(trimmed);
      this.status.show(`${trimmed} joined the back of the line`);
      await this.refresher.refreshConsole();
      if (typeof id === "string") this.store.selectedSingerIds.value = [id];
      return true;
    } catch (e) {
      this.status.show(`Error: ${errorText(e)}`);
      return false;
    }
  }

  setPane(pane: Pane, value: number, store = false): void {
    const v = clampPane(pane, value);
    this.store.panes.value = { ...this.store.panes.value, [pane]: v };
    if (store) storePane(pane, v);
  }

  setUiScale(value: number): void {
    const v = clampUiScale(value);
    this.store.uiScale.value = v;
    storeUiScale(v);
    applyUiScale(v);
  }

  async toggleFullscreen(): Promise<void> {
    try {
      await this.core.toggleWindowFullscreen("main");
    } catch (e) {
      console.error("Fullscreen toggle failed:", e);
      this.status.show(`Couldn't switch full screen: ${errorText(e)}`);
    }
  }

  private onKey(e: KeyboardEvent): void {
    if (this.hooks.shortcutKey?.(e)) return;
    if (e.key === "Escape") {
      if (this.show.escape()) return;
      this.hooks.escapeKey?.(e);
      return;
    }
    // Full screen stays on F11 until the keyboard shortcuts take it over.
    if (e.key === "F11" && !this.hooks.shortcutKey) {
      e.preventDefault();
      void this.toggleFullscreen();
      return;
    }
    if (this.store.currentTab.value === "rotation" && this.show.rotation.onKey(e)) return;
    if (e.ctrlKey) {
      const next = scaleForKey(this.store.uiScale.value, e.key);
      if (next !== null) {
        e.preventDefault();
        this.setUiScale(next);
      }
    }
  }

  private onStorage(e: StorageEvent): void {
    if (e.key === SHORTCUTS_KEY) this.shortcuts.reload();
    if (e.key === UI_SCALE_KEY) {
      const v = clampUiScale(e.newValue ?? 1);
      this.store.uiScale.value = v;
      applyUiScale(v);
    }
  }
}
