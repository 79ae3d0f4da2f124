// The theme store: its start value, changes told to every window, and the host's skins.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import {
  BUILTIN_THEME_IDS,
  STYLE_ID,
  applyTheme,
  customSkins,
  followTheme,
  importSkin,
  installPreset,
  isValidTheme,
  removeSkin,
  saveSkin,
  setTheme,
  themeStore,
} from "../../src/theme/theme";
import { PRESET_SKINS } from "../../src/theme/presets";
import { BASE_TOKENS, type Skin } from "../../src/theme/skins";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";

let fake: FakeBridge;
let storage: ReturnType<typeof memoryStorage>;
let unfollow: (() => void) | null = null;

const start = (stored: Record<string, string> = {}) => {
  storage = memoryStorage(stored);
  setPreferenceStore(storage);
  applyTheme();
};
const attr = () => document.documentElement.dataset.theme;
const mine = (id: string, name = id): Skin => ({ id, name, tokens: { ...BASE_TOKENS, accent: "#123456" } });

beforeEach(() => {
  fake = installFakeBridge();
  document.getElementById(STYLE_ID)?.remove();
});
afterEach(() => {
  unfollow?.();
  unfollow = null;
  setTransport(null);
  setPreferenceStore(null);
});

describe("the theme at start", () => {
  it("lists the eleven built-in themes", () => {
    expect([...BUILTIN_THEME_IDS].sort()).toEqual(
      [
        "arcade",
        "artifact",
        "broadway",
        "default",
        "haunted",
        "lcars",
        "neon",
        "signal",
        "studio",
        "unicorn",
        "word95",
      ].sort(),
    );
  });

  it.each([
    [{}, "studio"],
    [{ "app-theme": "lcars" }, "lcars"],
    [{ "app-theme": "vaporwave" }, "studio"],
    [{ "app-theme": "custom:gone" }, "studio"],
    [{ "app-theme": "custom:dracula-noir" }, "custom:dracula-noir"],
    [{ "app-theme": "custom:market-dracula-noir" }, "custom:market-dracula-noir"],
    [{ "app-theme": "custom:mine", "orvella-custom-skins": JSON.stringify([mine("mine")]) }, "custom:mine"],
    [{ "app-theme": "custom:mine", "orvella-custom-skins": "{not a list" }, "studio"],
  ])("stored %j starts as %s", (stored, theme) => {
    start(stored as Record<string, string>);
    expect(themeStore.value).toBe(theme);
    expect(attr()).toBe(theme);
  });

  it("fills the skin style element as text, presets and saved skins", () => {
    start({ "orvella-custom-skins": JSON.stringify([mine("mine")]) });
    const el = document.getElementById(STYLE_ID)!;
    expect(el.tagName).toBe("STYLE");
    expect(el.parentElement).toBe(document.head);
    expect(el.textContent).toContain('[data-theme="custom:mine"]');
    expect(el.textContent).toContain('[data-theme="custom:premium-purple-rain"]');
    expect(el.children).toHaveLength(0);
  });
});

describe("changing the theme", () => {
  it("sets the attribute, stores it and tells every window", async () => {
    start();
    expect(setTheme("haunted")).toBe(true);
    expect(attr()).toBe("haunted");
    expect(storage.data.get("app-theme")).toBe("haunted");
    await settle();
    expect(fake.emitted).toContainEqual({ event: "app-theme-changed", payload: "haunted", target: null });
  });

  it("refuses an unknown theme and changes nothing", () => {
    start({ "app-theme": "neon" });
    expect(setTheme("custom:nobody")).toBe(false);
    expect(setTheme("<script>")).toBe(false);
    expect(attr()).toBe("neon");
    expect(storage.data.get("app-theme")).toBe("neon");
    expect(fake.emitted).toEqual([]);
  });

  it("follows another window's event and storage notice, for valid ids only", async () => {
    start();
    unfollow = followTheme(window);
    await settle();
    fake.fire("app-theme-changed", "word95");
    expect(attr()).toBe("word95");
    fake.fire("app-theme-changed", "nonsense");
    fake.fire("app-theme-changed", 12);
    expect(attr()).toBe("word95");
    window.dispatchEvent(new StorageEvent("storage", { key: "app-theme", newValue: "arcade" }));
    expect(themeStore.value).toBe("arcade");
    window.dispatchEvent(new StorageEvent("storage", { key: "app-theme", newValue: "custom:none" }));
    expect(attr()).toBe("arcade");
    // A skin saved in another window is read before its theme is refused.
    storage.data.set("orvella-custom-skins", JSON.stringify([mine("fresh")]));
    fake.fire("app-theme-changed", "custom:fresh");
    expect(attr()).toBe("custom:fresh");
    expect(document.getElementById(STYLE_ID)!.textContent).toContain("custom:fresh");
  });

  it("stops following once undone", async () => {
    start();
    const undo = followTheme(window);
    await settle();
    undo();
    fake.fire("app-theme-changed", "lcars");
    window.dispatchEvent(new StorageEvent("storage", { key: "app-theme", newValue: "lcars" }));
    expect(attr()).toBe("studio");
  });
});

describe("the host's skins", () => {
  it("saves, replaces keeping createdAt, and removes", () => {
    start();
    const t1 = new Date("2026-01-01T00:00:00Z");
    const t2 = new Date("2026-02-01T00:00:00Z");
    saveSkin(mine("a"), t1);
    saveSkin({ ...mine("a"), name: "A2" }, t2);
    expect(customSkins.value).toEqual([
      { ...mine("a"), name: "A2", createdAt: t1.toISOString(), updatedAt: t2.toISOString() },
    ]);
    expect(JSON.parse(storage.data.get("orvella-custom-skins")!)).toEqual(customSkins.value);
    expect(isValidTheme("custom:a")).toBe(true);
    removeSkin("a");
    expect(customSkins.value).toEqual([]);
    expect(isValidTheme("custom:a")).toBe(false);
  });

  it("installs a preset as market-{id}, styled under both ids", () => {
    start();
    const p = PRESET_SKINS.find((s) => s.id === "nordic-frost")!;
    const got = installPreset(p);
    expect(got).toMatchObject({ id: "market-nordic-frost", isPreset: false, name: "Nordic Frost" });
    expect(installPreset(got).id).toBe("market-nordic-frost");
    expect(customSkins.value).toHaveLength(1);
    const css = document.getElementById(STYLE_ID)!.textContent!;
    expect(css).toContain('[data-theme="custom:market-nordic-frost"]');
    expect(css).toContain('[data-theme="custom:nordic-frost"]');
  });

  it("imports and saves a skin, or answers why not", () => {
    start();
    const now = new Date(1_700_000_000_000);
    const r = importSkin('{"name":"Only","tokens":{"accent":"#00ff00"}}', now);
    expect(r.ok && r.skin.id).toBe("imported-1700000000000");
    expect(customSkins.value.map((s) => s.id)).toEqual(["imported-1700000000000"]);
    expect(importSkin("[]", now)).toEqual({ ok: false, message: "Invalid JSON root object" });
    expect(customSkins.value).toHaveLength(1);
  });
});
