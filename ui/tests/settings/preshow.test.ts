// The pre-show check panel: the facts it sends, its summary, and the fix button of each row.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { type PreShowItem, createPreShow, fixButtonFor, fixButtonText, summaryText } from "../../src/settings/preshow";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";

let fake: FakeBridge;
let store: ReturnType<typeof memoryStorage>;
beforeEach(() => {
  fake = installFakeBridge();
  store = memoryStorage();
  setPreferenceStore(store);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});

const row = (status: PreShowItem["status"], action: string | null, id = "x"): PreShowItem => ({
  id,
  label: id,
  status,
  detail: "",
  action,
});
const inputs = { selectedGigLabel: "The Anchor", lyricsWindowOpen: true, rotationWindowOpen: false };

describe("running the check", () => {
  it("sends the interface's facts; no stored requests switch counts as off", async () => {
    fake.on("run_preshow_check", []);
    const p = createPreShow(async () => ({ version: "1.31.0", notes: null }));
    await p.run(inputs);
    expect(fake.argsOf("run_preshow_check")).toEqual([
      {
        frontend: {
          savedKaraokeDevice: null,
          selectedGig: "The Anchor",
          acceptingRequests: false,
          lyricsWindowOpen: true,
          rotationWindowOpen: false,
          updateAvailable: "1.31.0",
          updateCheckError: null,
        },
      },
    ]);
    store.setItem("orvella-audio-device", "USB Mixer");
    store.setItem("orvella-accepting-requests", "true");
    const failing = createPreShow(async () => {
      throw "offline";
    });
    await failing.run({ ...inputs, selectedGigLabel: null });
    expect(fake.argsOf("run_preshow_check")[1].frontend).toMatchObject({
      savedKaraokeDevice: "USB Mixer",
      selectedGig: null,
      acceptingRequests: true,
      updateAvailable: null,
      updateCheckError: "offline",
    });
  });

  it("runs once for two quick clicks, and a failure keeps the earlier rows", async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.on("run_preshow_check", () => new Promise((r) => (answer = r)));
    const p = createPreShow(async () => null);
    const first = p.run(inputs);
    await settle();
    await p.run(inputs);
    expect(p.running.value).toBe(true);
    answer([row("fail", "gig", "gig"), row("warn", null, "tips"), row("pass", "update", "update")]);
    await first;
    expect(fake.names()).toEqual(["run_preshow_check"]);
    expect([p.fails.value, p.warns.value]).toEqual([1, 1]);
    fake.fail("run_preshow_check", "database is locked");
    await p.run(inputs);
    expect(p.error.value).toBe("Pre-show check failed: database is locked");
    expect(p.rows.value).toHaveLength(3);
    expect(p.running.value).toBe(false);
  });
});

describe("summary and fix buttons", () => {
  it("words the summary", () => {
    const at = new Date(2026, 0, 1, 21, 5);
    expect(summaryText(0, 0, at, () => "9:05 PM")).toBe("All clear — have a great show. 🎤");
    expect(summaryText(2, 1, at, () => "9:05 PM")).toBe("2 blocking, 1 worth a look (checked 9:05 PM)");
  });

  it.each([
    ["relink-library", "Locate library folder…"],
    ["scan-library", "Go to library"],
    ["library-missing", "Review missing files"],
    ["audio-device", "Pick audio output"],
    ["dj-device", "Pick Lullmix output"],
    ["network", "Network settings"],
    ["gig", "Choose gig"],
    ["dj-profile", "DJ profiles"],
    ["requests", "Requests toggle is in the header"],
    ["tips", "Set up tip links"],
    ["screens", "Screen settings"],
    ["update", "Install update"],
    ["brand-new-action", "Fix"],
  ])("%s shows %s", (action, text) => {
    expect(fixButtonText(action)).toBe(text);
  });

  it("shows a button only on a row that is not passing and has an action", () => {
    expect(fixButtonFor(row("pass", "update"))).toBeNull();
    expect(fixButtonFor(row("warn", null))).toBeNull();
    expect(fixButtonFor(row("warn", "tips"))).toBe("Set up tip links");
    expect(fixButtonFor(row("fail", "mystery"))).toBe("Fix");
  });
});
