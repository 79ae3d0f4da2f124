// The preference catalogue: defaults, backup membership and scopes; collecting and restoring
// the backed-up keys; bounds of the UI scale and the pane sizes; secrets never stored.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BACKED_UP_KEYS,
  PREFERENCES,
  PROFILE_KEYS,
  collectBackedUpPreferences,
  preference,
  prefOrDefault,
  restoreBackedUpPreferences,
} from "../src/services/prefs/catalogue";
import { isSecretKey, setPreferenceStore, writePref } from "../src/services/prefs/storage";
import { clampUiScale, scaleForKey, storedUiScale } from "../src/services/prefs/uiScale";
import { storePane, storedPanes } from "../src/app/console/panes";
import { memoryStorage } from "./support/fakeBridge";

let storage: ReturnType<typeof memoryStorage>;
beforeEach(() => {
  storage = memoryStorage();
  setPreferenceStore(storage);
});
afterEach(() => setPreferenceStore(null));

describe("the catalogue", () => {
  it.each([
    ["app-theme", "studio", true, "profile"],
    ["orvella-accepting-requests", "false", true, "rig"],
    ["orvella-layout-rot-w", "360", true, "profile"],
    ["orvella-ui-scale", "1.0", true, "profile"],
    ["orvella-singer-order", null, true, "rig"],
    ["host-new-returning-direction", "new:returning", true, "profile"],
    ["setting_duplicate_mode", "session", true, "profile"],
    ["setting_cooldown_hours", "2", true, "profile"],
    ["orvella-show-connection", "cloud", false, "profile"],
    ["orvella-history-backfill-sent", null, false, "rig"],
    ["orvella-tour-seen-gigs", null, false, "profile"],
    ["orvella-tour-seen-library", null, false, "rig"],
    ["orvella-backup-interval-hours", "24", false, "rig"],
    ["lullmix-library-pane", "search", false, "profile"],
  ])("%s defaults to %s, backup %s, scope %s", (key, def, backup, scope) => {
    expect(preference(key)).toEqual({ key, defaultValue: def, backup, scope });
    expect(prefOrDefault(key)).toBe(def);
  });

  it("lists each key once, with 31 keys in backups", () => {
    const keys = PREFERENCES.map((p) => p.key);
    expect(new Set(keys).size).toBe(keys.length);
    expect(BACKED_UP_KEYS).toHaveLength(31);
    expect(PROFILE_KEYS).toContain("app-theme");
    expect(PROFILE_KEYS).not.toContain("orvella-audio-device");
  });

  it("never keeps a secret: no such key is catalogued and storage refuses one", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    for (const p of PREFERENCES) expect(isSecretKey(p.key)).toBe(false);
    for (const key of ["orvella-account-token", "nimbral_api_key", "orvella-sync-token", "cloud-password"]) {
      expect(writePref(key, "s3cret")).toBe(false);
    }
    expect(storage.data.size).toBe(0);
  });
});

describe("backups", () => {
  it("collects only backed-up keys that hold a value", () => {
    storage.data.set("orvella-ui-scale", "1.3");
    storage.data.set("setting_duplicate_mode", "cooldown");
    storage.data.set("orvella-keyboard-shortcuts", "{}");
    storage.data.set("unrelated", "x");
    expect(collectBackedUpPreferences()).toEqual({ "orvella-ui-scale": "1.3", setting_duplicate_mode: "cooldown" });
  });

  it("carries no theme when none is stored, and restoring that keeps the current theme", () => {
    const backup = collectBackedUpPreferences();
    expect(backup).not.toHaveProperty("app-theme");
    storage.data.set("app-theme", "neon");
    restoreBackedUpPreferences(backup);
    expect(storage.data.get("app-theme")).toBe("neon");
  });

  it("removes the three ratio keys a backup lacks and writes only backed-up text values", () => {
    storage.data.set("host-new-returning-rotation", "on");
    storage.data.set("host-new-returning-ratio", "3");
    storage.data.set("host-new-returning-direction", "returning:new");
    storage.data.set("orvella-midi-mappings", "keep");
    restoreBackedUpPreferences({
      "host-new-returning-ratio": 2,
      "orvella-ui-scale": "2.0",
      "orvella-midi-mappings": "from-backup",
      "orvella-account-token": "t",
      "orvella-layout-rot-w": 400,
    });
    expect(Object.fromEntries(storage.data)).toEqual({ "orvella-midi-mappings": "keep", "orvella-ui-scale": "2.0" });
  });
});

describe("UI scale and pane sizes", () => {
  it("stops at 2.5 after Ctrl and + five times from 2.3, and at 0.5 going down", () => {
    let v = 2.3;
    for (let i = 0; i < 5; i++) v = scaleForKey(v, i % 2 ? "=" : "+")!;
    expect(v).toBe(2.5);
    for (let i = 0; i < 30; i++) v = scaleForKey(v, "-")!;
    expect(v).toBe(0.5);
    expect(scaleForKey(v, "0")).toBe(1);
    expect(scaleForKey(v, "a")).toBeNull();
  });

  it.each([
    [null, 1],
    ["abc", 1],
    ["", 1],
    ["9", 2.5],
    ["0.1", 0.5],
    ["1.7", 1.7],
    ["1.05", 1.05],
    ["1.07", 1.05],
  ])("reads a stored scale of %s as %s", (stored, expected) => {
    if (stored !== null) storage.data.set("orvella-ui-scale", stored);
    expect(storedUiScale()).toBe(expected);
    expect(clampUiScale(stored ?? 1)).toBe(expected);
  });

  it.each([
    [undefined, 360],
    ["abc", 240],
    ["2000", 900],
    ["100", 240],
    ["512", 512],
  ])("opens the rotation panel stored as %s at %s px", (stored, width) => {
    if (stored !== undefined) storage.data.set("orvella-layout-rot-w", stored);
    expect(storedPanes().rotW).toBe(width);
  });

  it("stores the sizes as the console reads them back", () => {
    storePane("playerH", 200.6);
    storePane("rotW", 333.4);
    storePane("searchPct", 42.26);
    expect(Object.fromEntries(storage.data)).toEqual({
      "orvella-layout-player-h": "201",
      "orvella-layout-rot-w": "333",
      "orvella-layout-search-pct": "42.3",
    });
    expect(storedPanes()).toEqual({ playerH: 201, rotW: 333, searchPct: 42.3 });
  });
});
