// The console's start-up: its order, the settings it pushes to the core, and that a step whose
// command is missing shows the core's answer and the rest goes on.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../src/bridge";
import { Console } from "../src/app/console/console";
import { setPreferenceStore } from "../src/services/prefs/storage";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, settle } from "./support/fakeBridge";
import { effectTrigger } from "../src/link/features";
import { createThrottle, runAction, targetIsSet } from "../src/midi/actions";

let fake: FakeBridge;
let storage: ReturnType<typeof memoryStorage>;
let consoles: Console[] = [];

function fullCore(f: FakeBridge): FakeBridge {
  return emptyShow(f)
    .on("get_lyrics_window_visible", false)
    .on("get_rotation_window_visible", true)
    .on("audio_set_auto_advance", null)
    .on("set_crossfade_secs", null)
    .on("audio_list_output_devices", ["Speakers", "USB Audio"])
    .on("audio_set_output_device", null)
    .on("set_duplicate_policy", null)
    .on("set_active_gig", null)
    .on("get_persisted_pending_requests", [])
    .on("get_resumable_turn", null)
    .on("take_session_recovery_note", null);
}

async function started(hooks = {}) {
  const c = new Console({ hooks });
  consoles.push(c);
  await c.start();
  return c;
}

beforeEach(() => {
  fake = installFakeBridge();
  storage = memoryStorage();
  setPreferenceStore(storage);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  consoles.forEach((c) => c.dispose());
  consoles = [];
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("start-up", () => {
  it("runs its steps in order and pushes the stored settings", async () => {
    fullCore(fake);
    storage.data.set("orvella-auto-advance", "true");
    storage.data.set("setting_crossfade_secs", "4.5");
    storage.data.set("orvella-audio-device", "USB Audio");
    storage.data.set("setting_duplicate_mode", "cooldown");
    storage.data.set("setting_cooldown_hours", "1.5");
    storage.data.set("orvella-selected-gig-id", "gig-7");
    const order: string[] = [];
    const hook = (name: string) => () => void order.push(name);
    const c = await started({
      wizardOrTour: hook("wizard"),
      showLink: hook("show link"),
      loadProfiles: hook("profiles"),
      startMidi: hook("midi"),
      cloudSongSync: hook("cloud sync"),
      automaticBackupCheck: hook("backup"),
      subscribeEvents: hook("events"),
    });
    expect(order).toEqual(["wizard", "show link", "profiles", "midi", "cloud sync", "backup", "events"]);
    expect(fake.names()).toEqual([
      "get_requests_accepting",
      "get_line_view",
      "get_singers",
      "get_taken_songs",
      "get_next_up",
      "get_lyrics_window_visible",
      "get_rotation_window_visible",
      "audio_set_auto_advance",
      "set_crossfade_secs",
      "audio_list_output_devices",
      "audio_set_output_device",
      "set_duplicate_policy",
      "set_active_gig",
      "get_persisted_pending_requests",
      "get_resumable_turn",
      "take_session_recovery_note",
    ]);
    expect(fake.argsOf("audio_set_auto_advance")).toEqual([{ enabled: true }]);
    expect(fake.argsOf("set_crossfade_secs")).toEqual([{ secs: 4.5 }]);
    expect(fake.argsOf("audio_set_output_device")).toEqual([{ device: "USB Audio" }]);
    expect(fake.argsOf("set_duplicate_policy")).toEqual([{ mode: "cooldown", minutes: 90 }]);
    expect(fake.argsOf("set_active_gig")).toEqual([
      { gigId: "gig-7", gig_id: "gig-7", gigLabel: null, gig_label: null },
    ]);
    expect(c.store.displayWindows.value).toEqual({ lyrics: false, rotation: true });
    expect(c.store.status.value).toBe("");
  });

  it.each([
    // A console that never stored a choice (a new browser profile) shows the show's.
    { stored: null, show: true, shown: true, asked: true },
    { stored: null, show: false, shown: false, asked: true },
    // The host's own choice stays this console's, and goes to the show with the link.
    { stored: "false", show: true, shown: false, asked: false },
    { stored: "true", show: false, shown: true, asked: false },
  ])("accepting requests: stored $stored, the show's $show, shows $shown", async ({ stored, show, shown, asked }) => {
    fullCore(fake).on("get_requests_accepting", show);
    if (stored !== null) storage.data.set("orvella-accepting-requests", stored);
    const c = await started();
    expect([c.store.acceptingRequests.value, fake.names().includes("get_requests_accepting")]).toEqual([shown, asked]);
    // What the show link tells the show servers at start, and what is kept for the next start
    // and the pre-show check.
    expect(fake.argsOf("toggle_requests_accepting")).toEqual([{ accepting: shown }]);
    expect(storage.data.get("orvella-accepting-requests")).toBe(String(shown));
    // Another console switched the show's requests: this one shows it too.
    fake.fire("requests-accepting-changed", { accepting: !shown });
    expect([
      c.store.acceptingRequests.value,
      storage.data.get("orvella-accepting-requests"),
      c.store.status.value,
    ]).toEqual([!shown, String(!shown), shown ? "Requests are shut off." : "Accepting requests online!"]);
    fake.fire("requests-accepting-changed", { accepting: "yes" });
    expect(c.store.acceptingRequests.value).toBe(!shown);
  });

  it.each([
    [null, { mode: "session", minutes: 120 }],
    ["0.001", { mode: "session", minutes: 1 }],
    ["abc", { mode: "session", minutes: 120 }],
  ])("sends the cooldown stored as %s hours as %o", async (hours, expected) => {
    fullCore(fake);
    if (hours !== null) storage.data.set("setting_cooldown_hours", hours);
    await started();
    expect(fake.argsOf("set_duplicate_policy")).toEqual([expected]);
  });

  it("keeps the system default and warns for 15 s when the saved audio device is unplugged", async () => {
    vi.useFakeTimers();
    fullCore(fake);
    storage.data.set("orvella-audio-device", "Stage Mixer");
    fake.on("take_session_recovery_note", null);
    const c = await started();
    expect(fake.names()).not.toContain("audio_set_output_device");
    const warning =
      '⚠️ Audio output "Stage Mixer" is not connected — using the system default. Fix it in Settings → Audio Output.';
    expect(c.store.status.value).toBe(warning);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(c.store.status.value).toBe(warning);
    await vi.advanceTimersByTimeAsync(1);
    expect(c.store.status.value).toBe("");
  });

  it("follows the display windows however they were shown or hidden", async () => {
    fullCore(fake);
    const c = await started();
    expect(c.store.displayWindows.value).toEqual({ lyrics: false, rotation: true });
    fake.fire("window-visibility-changed", { label: "lyrics", visible: true });
    expect(c.store.displayWindows.value).toEqual({ lyrics: true, rotation: true });
    expect(c.onboarding.lyricsVisible.value).toBe(true);
    // The lyrics window closed by its title bar's button, the rotation display by the window manager.
    fake.fire("window-visibility-changed", { label: "lyrics", visible: false });
    fake.fire("window-visibility-changed", { label: "rotation", visible: false });
    expect(c.store.displayWindows.value).toEqual({ lyrics: false, rotation: false });
    expect(c.onboarding.lyricsVisible.value).toBe(false);
    // Other windows and payloads that say nothing change nothing.
    fake.fire("window-visibility-changed", { label: "preview", visible: true });
    fake.fire("window-visibility-changed", { label: "lyrics" });
    fake.fire("window-visibility-changed", null);
    expect(c.store.displayWindows.value).toEqual({ lyrics: false, rotation: false });
  });

  it("shows a missing command's answer on the status line and runs the remaining steps", async () => {
    // A core without playback commands yet.
    emptyShow(fake)
      .on("get_lyrics_window_visible", false)
      .on("get_rotation_window_visible", false)
      .on("set_duplicate_policy", null)
      .on("set_active_gig", null)
      .on("get_persisted_pending_requests", [{ key: "r1" }, { key: "r2" }])
      .on("get_resumable_turn", null)
      .on("take_session_recovery_note", null);
    const statuses: string[] = [];
    const c = new Console();
    consoles.push(c);
    const stop = c.store.status.subscribe((s) => s && statuses.push(s));
    await c.start();
    stop();
    expect(statuses).toEqual([
      "Phones on the venue network can't reach the show: its server did not start (Command start_local_server not found)",
      "Auto-advance: Command audio_set_auto_advance not found",
    ]);
    expect(fake.names().slice(-4)).toEqual([
      "set_active_gig",
      "get_persisted_pending_requests",
      "get_resumable_turn",
      "take_session_recovery_note",
    ]);
    expect(c.store.pendingRequests.value).toHaveLength(2);
    expect(c.store.inboxCount.value).toBe(2);
  });

  it("shows the session recovery note with no time-out and offers an update after 5 s", async () => {
    vi.useFakeTimers();
    fullCore(fake).on("take_session_recovery_note", "The saved show could not be read; it was moved aside.");
    fake.update = "1.31.0";
    const c = await started();
    expect(c.store.status.value).toBe("⚠️ The saved show could not be read; it was moved aside.");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(c.store.status.value).toBe("⚠️ The saved show could not be read; it was moved aside.");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(c.store.status.value).toBe("Orvella 1.31.0 is available — install it from Settings → Session & Data");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(c.store.status.value).toBe("");
  });

  it("runs the automatic backup check now and every hour, and stops everything on teardown", async () => {
    vi.useFakeTimers();
    fullCore(fake);
    let checks = 0;
    const c = await started({ automaticBackupCheck: () => void checks++ });
    expect(checks).toBe(1);
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(checks).toBe(2);
    c.dispose();
    await vi.advanceTimersByTimeAsync(7200_000);
    expect(checks).toBe(2);
    expect(fake.listenerCount("session-reset")).toBe(0);
  });

  it("refreshes 200 ms after a core change event and follows the live applause", async () => {
    vi.useFakeTimers();
    fullCore(fake);
    const c = await started();
    const before = fake.names().filter((n) => n === "get_line_view").length;
    fake.fire("singer-connected");
    fake.fire("singer-paused");
    await vi.advanceTimersByTimeAsync(200);
    await settle(20);
    expect(fake.names().filter((n) => n === "get_line_view").length).toBe(before + 1);

    fake.fire("applause-count", 7);
    expect(c.store.liveApplause.value).toBe(7);
    fake.fire("song-completed", null);
    expect(c.store.liveApplause.value).toBe(0);
  });

  it("shows a fresh session's empty line in the header at once", async () => {
    vi.useFakeTimers();
    const slot = (name: string) => ({ names: [name], singer_ids: [name], is_current: false });
    fullCore(fake)
      .on("get_line_view", { slots: [slot("Ann"), slot("Bob")], pause_queue: [] })
      .on("get_singers", [
        { id: "Ann", name: "Ann", is_paused: false },
        { id: "Bob", name: "Bob", is_paused: false },
      ]);
    const c = await started();
    expect(c.store.singerCount.value).toBe(2);
    // Another window started a fresh session: the core has no singers any more.
    emptyShow(fake);
    fake.fire("session-reset");
    await settle(20);
    expect([c.store.singerCount.value, c.store.lineView.value?.slots]).toEqual([0, []]);
  });

  it("keeps a failed save's warning until the show is saved again", async () => {
    vi.useFakeTimers();
    fullCore(fake);
    const c = await started();
    const message = "The show could not be saved to /d/session_state.json: disk full. Changes are kept.";
    fake.fire("session-save-failed", { path: "/d/session_state.json", reason: "disk full", message });
    expect(c.store.status.value).toBe(`⚠️ ${message}`);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(c.store.status.value).toBe(`⚠️ ${message}`);
    fake.fire("session-save-restored", { path: "/d/session_state.json", message: "The show is saved again." });
    expect(c.store.status.value).toBe("The show is saved again.");
    await vi.advanceTimersByTimeAsync(4_000);
    expect(c.store.status.value).toBe("");
  });

  it("changes the UI scale with Ctrl and the keys, stores it and applies it", async () => {
    fullCore(fake);
    storage.data.set("orvella-ui-scale", "2.3");
    const c = await started();
    for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent("keydown", { key: "+", ctrlKey: true }));
    expect(c.store.uiScale.value).toBe(2.5);
    expect(storage.data.get("orvella-ui-scale")).toBe("2.5");
    expect(document.documentElement.style.getPropertyValue("--ui-scale")).toBe("2.5");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "0", ctrlKey: true }));
    expect(c.store.uiScale.value).toBe(1);
    // Without Ctrl the keys are the page's.
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "-" }));
    expect(c.store.uiScale.value).toBe(1);
    // Another window's change.
    window.dispatchEvent(new StorageEvent("storage", { key: "orvella-ui-scale", newValue: "1.8" }));
    expect(c.store.uiScale.value).toBe(1.8);
  });

  it("sends F11 in the main window as full screen of the main window", async () => {
    fullCore(fake).on("toggle_window_fullscreen", true);
    await started();
    const e = new KeyboardEvent("keydown", { key: "F11", cancelable: true });
    window.dispatchEvent(e);
    await settle();
    expect(e.defaultPrevented).toBe(true);
    expect(fake.argsOf("toggle_window_fullscreen")).toEqual([{ label: "main" }]);
  });
});

describe("sound effects from the remote and MIDI", () => {
  it("reach the DJ page's sound deck while the console lives", async () => {
    fullCore(fake);
    const c = new Console();
    expect(effectTrigger.fire).not.toBeNull();
    expect(targetIsSet("soundEffect")).toBe(true);
    await expect(effectTrigger.fire!("no-such-pad")).rejects.toBe("unknown sound effect: no-such-pad");
    c.dispose();
    expect(effectTrigger.fire).toBeNull();
    expect(targetIsSet("soundEffect")).toBe(false);
  });

  it("a MIDI control whose command failed says so on the status line while the console lives", async () => {
    fullCore(fake);
    const c = new Console();
    expect(targetIsSet("failed")).toBe(true);
    fake.fail("dj_set_crossfader", "engine stopped");
    runAction("mixer.crossfader", 0.5, { throttle: createThrottle(), target: new EventTarget() });
    await settle();
    expect(c.store.status.value).toBe("The controller's crossfader did not go through: engine stopped");
    c.dispose();
    expect(targetIsSet("failed")).toBe(false);
  });

  it("a MIDI sound pad whose sample cannot play says why on the status line", async () => {
    fullCore(fake);
    const c = new Console();
    runAction("soundboard.pad_1", true, { throttle: createThrottle(), target: new EventTarget() });
    // The test window has no sample to fetch.
    await vi.waitFor(() => expect(c.store.status.value).not.toBe(""));
    expect(c.store.status.value).toBe(
      "Sound sample for airhorn is unavailable. Reinstall Orvella or assign an audio file to this pad.",
    );
    c.dispose();
  });
});
