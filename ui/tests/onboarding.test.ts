// The setup wizard's steps and flags, the one-time tour reset and when tours are offered.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferenceStore } from "../src/services/prefs/storage";
import { createOnboarding, type OnboardingCore } from "../src/onboarding/onboarding";
import { TOURS } from "../src/onboarding/tours";
import { memoryStorage, settle } from "./support/fakeBridge";

let storage: ReturnType<typeof memoryStorage>;
let progress: ((p: unknown) => void) | null;
let tab: string;

function rig(over: Partial<OnboardingCore> = {}, folder: string | null = "/songs") {
  const calls: [string, unknown[]][] = [];
  const rec =
    <T>(name: string, answer: (...a: unknown[]) => T) =>
    async (...a: unknown[]) => {
      calls.push([name, a]);
      return answer(...a);
    };
  const core = {
    getSongCount: rec("getSongCount", () => 0),
    scanLibrary: rec("scanLibrary", () => ({ songs_imported: 3, total_songs: 1234, warning: null })),
    getLibraryWatcherStatus: rec("getLibraryWatcherStatus", () => ({ running: false })),
    startLibraryWatcher: rec("startLibraryWatcher", () => null),
    listAudioOutputDevices: rec("listAudioOutputDevices", () => ["Speakers", "HDMI"]),
    setAudioOutputDevice: rec("setAudioOutputDevice", () => null),
    toggleLyricsWindow: rec("toggleLyricsWindow", () => true),
    ...over,
  } as unknown as OnboardingCore;
  const o = createOnboarding({
    core,
    currentTab: () => tab,
    pickFolder: async () => folder,
    listen: (event, h) => {
      if (event === "scan-progress") progress = h;
      return () => (progress = null);
    },
  });
  return { o, calls };
}

beforeEach(() => {
  storage = memoryStorage();
  setPreferenceStore(storage);
  progress = null;
  tab = "rotation";
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => setPreferenceStore(null));

describe("the setup wizard", () => {
  it("opens at start when not done and walks to a scanned library", async () => {
    const { o, calls } = rig({
      scanLibrary: (async () => {
        progress?.({ phase: "scanning", done: 2, total: 5 });
        expect(o.scanStatus.value).toBe("Scanning… 2 / 5 files");
        progress?.({ phase: "importing", done: 0, total: 0 });
        expect(o.scanStatus.value).toBe("No changes to import — finishing up…");
        return { songs_imported: 3, total_songs: 1234, warning: null };
      }) as OnboardingCore["scanLibrary"],
    });
    await o.start();
    expect([o.wizardOpen.value, o.step.value, o.tour.value]).toEqual([true, "welcome", null]);
    o.goTo("library");
    await o.chooseFolder();
    expect(o.songCount.value).toBe(1234);
    expect(o.scanStatus.value).toBe("Imported 3 songs");
    expect(o.scanning.value).toBe(false);
    // The watcher runs again on the scanned folder.
    expect(calls).toEqual([
      ["getSongCount", []],
      ["startLibraryWatcher", ["/songs"]],
    ]);
  });

  it("says the library is scanned, words a warning and a failure", async () => {
    const { o } = rig({ getSongCount: (async () => 12345) as OnboardingCore["getSongCount"] });
    await o.openWizard();
    expect(o.libraryLine()).toBe(`✓ Library already scanned — ${(12345).toLocaleString()} songs`);
    const warned = rig({
      scanLibrary: (async () => ({
        songs_imported: 0,
        total_songs: 9,
        warning: "Most files are gone; nothing was pruned",
      })) as OnboardingCore["scanLibrary"],
    });
    await warned.o.chooseFolder();
    expect(warned.o.libraryLine()).toBe("⚠ Most files are gone; nothing was pruned");
    expect(warned.calls.map((c) => c[0])).not.toContain("startLibraryWatcher");
    const failed = rig({
      scanLibrary: (async () => {
        throw "Library path is not a directory: /nope";
      }) as OnboardingCore["scanLibrary"],
    });
    await failed.o.chooseFolder();
    expect(failed.o.scanStatus.value).toBe("Error: Library path is not a directory: /nope");
    expect(failed.o.scanning.value).toBe(false);
  });

  it("does nothing when no folder is chosen", async () => {
    const { o, calls } = rig({}, null);
    await o.chooseFolder();
    expect([o.scanStatus.value, calls]).toEqual(["", []]);
  });

  it("lists devices and sends the system default as none", async () => {
    storage.setItem("orvella-audio-device", "HDMI");
    const { o, calls } = rig();
    o.goTo("audio");
    await settle();
    expect([o.devices.value, o.device.value]).toEqual([["Speakers", "HDMI"], "HDMI"]);
    await o.chooseDevice("");
    expect(calls.at(-1)).toEqual(["setAudioOutputDevice", [null]]);
    expect(storage.getItem("orvella-audio-device")).toBe("");
    await o.chooseDevice("Speakers");
    expect(calls.at(-1)).toEqual(["setAudioOutputDevice", ["Speakers"]]);
  });

  it("words device failures", async () => {
    const { o } = rig({
      listAudioOutputDevices: (async () => {
        throw "no audio host";
      }) as OnboardingCore["listAudioOutputDevices"],
      setAudioOutputDevice: (async () => {
        throw "device busy";
      }) as OnboardingCore["setAudioOutputDevice"],
    });
    o.goTo("audio");
    await settle();
    expect(o.deviceError.value).toBe("Couldn't list audio devices: no audio host");
    await o.chooseDevice("Speakers");
    expect(o.deviceError.value).toBe("Couldn't switch device: device busy");
    expect(storage.getItem("orvella-audio-device")).toBeNull();
  });

  it("keeps the lyrics window's visibility, false on failure", async () => {
    const { o } = rig();
    await o.launchLyrics();
    expect(o.lyricsVisible.value).toBe(true);
    const bad = rig({
      toggleLyricsWindow: (async () => {
        throw "no window";
      }) as OnboardingCore["toggleLyricsWindow"],
    });
    await bad.o.launchLyrics();
    expect(bad.o.lyricsVisible.value).toBe(false);
  });

  it("finishing stores the flag and offers the current tab's tour", async () => {
    const { o } = rig();
    await o.start();
    tab = "inbox";
    o.finishWizard();
    expect(storage.getItem("orvella-setup-wizard-done")).toBe("1");
    expect(o.wizardOpen.value).toBe(false);
    expect(o.tour.value).toEqual({ tab: "inbox", index: 0 });
  });

  it("shows again when its flag is cleared, even with every tour seen", async () => {
    for (const t of Object.keys(TOURS)) storage.setItem(`orvella-tour-seen-${t}`, "1");
    storage.setItem("orvella-tours-reset-v1", "1");
    const { o } = rig();
    await o.start();
    expect(o.wizardOpen.value).toBe(true);
    o.onTabSelected("settings");
    expect(o.tour.value).toBeNull();
  });
});

describe("tours", () => {
  beforeEach(() => storage.setItem("orvella-setup-wizard-done", "1"));

  it("resets once, keeping the Rotation and Gigs flags", async () => {
    for (const t of Object.keys(TOURS)) storage.setItem(`orvella-tour-seen-${t}`, "1");
    const { o } = rig();
    await o.start();
    expect(storage.getItem("orvella-tours-reset-v1")).toBe("1");
    expect(
      Object.keys(TOURS)
        .filter((t) => storage.getItem(`orvella-tour-seen-${t}`) === "1")
        .sort(),
    ).toEqual(["gigs", "rotation"]);
    expect(o.tour.value).toBeNull();
    // A second start changes nothing.
    storage.setItem("orvella-tour-seen-inbox", "1");
    await rig().o.start();
    expect(storage.getItem("orvella-tour-seen-inbox")).toBe("1");
  });

  it("offers the Rotation tour at start and walks its steps", async () => {
    const { o } = rig();
    await o.start();
    expect(o.tour.value).toEqual({ tab: "rotation", index: 0 });
    o.tourBack();
    expect(o.tour.value?.index).toBe(0);
    for (let i = 1; i < TOURS.rotation.steps.length; i++) o.tourNext();
    expect(o.tour.value?.index).toBe(6);
    o.tourBack();
    o.tourNext();
    o.tourNext();
    expect(o.tour.value).toBeNull();
    expect(storage.getItem("orvella-tour-seen-rotation")).toBe("1");
  });

  it("switching tabs marks the open tour seen and offers the next one once", async () => {
    const { o } = rig();
    await o.start();
    o.onTabSelected("library");
    expect(storage.getItem("orvella-tour-seen-rotation")).toBe("1");
    expect(o.tour.value).toEqual({ tab: "library", index: 0 });
    o.skipTour();
    expect(storage.getItem("orvella-tour-seen-library")).toBe("1");
    o.onTabSelected("rotation");
    o.onTabSelected("library");
    expect(o.tour.value).toBeNull();
  });

  it("has a tour with steps for every tab", () => {
    expect(Object.keys(TOURS).sort()).toEqual([
      "analytics",
      "gigs",
      "inbox",
      "library",
      "lullmix",
      "nimbral",
      "rotation",
      "settings",
    ]);
    expect(Object.values(TOURS).map((t) => t.steps.length)).toEqual([7, 4, 5, 4, 4, 2, 3, 4]);
  });
});
