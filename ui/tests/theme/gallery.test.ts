// The skin gallery and studio: forks, saves, live preview, export, import and delete.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { createGallery, forkId, matchesPreset, splitTags, type GalleryEnv } from "../../src/theme/gallery";
import { PRESET_SKINS } from "../../src/theme/presets";
import { BASE_TOKENS } from "../../src/theme/skins";
import { applyTheme, customSkins, setTheme, themeStore } from "../../src/theme/theme";
import { installFakeBridge, memoryStorage } from "../support/fakeBridge";

let downloads: [string, string][];
let randoms: number[];
let answer: boolean;
const env = (): GalleryEnv => ({
  now: () => 1_700_000_000_000,
  random: () => randoms.shift() ?? 0.5,
  confirm: () => answer,
  download: (f, t) => void downloads.push([f, t]),
});
const preset = (id: string) => PRESET_SKINS.find((s) => s.id === id)!;

beforeEach(() => {
  installFakeBridge();
  setPreferenceStore(memoryStorage());
  applyTheme();
  downloads = [];
  randoms = [];
  answer = true;
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});

describe("the market", () => {
  it.each([
    ["", "all", 14],
    ["", "popular", 12],
    ["", "neon", 4],
    ["", "gothic", 1],
    ["NORDIC", "all", 1],
    ["gold", "all", 3],
    ["midnight", "neon", 1],
    ["midnight", "warm", 0],
    ["tokyo", "all", 2],
    ["tokyo", "neon", 1],
  ])("search %j with %s keeps %i presets", (search, tag, n) => {
    expect(PRESET_SKINS.filter((s) => matchesPreset(s, search, tag))).toHaveLength(n);
  });
});

describe("the studio", () => {
  it("forks a preset twice into two numbered ids", () => {
    randoms = [0.123, 0.987];
    const g = createGallery(env());
    g.edit(preset("premium-purple-rain"));
    const first = g.studio.value;
    g.edit(preset("premium-purple-rain"));
    expect(first).toMatchObject({
      id: "fork-purple-rain-123",
      name: "Royal Downpour (Custom)",
      tags: "rain, royal, gold, 80s",
      emoji: "☔",
    });
    expect(g.studio.value.id).toBe("fork-purple-rain-987");
    expect(g.tab.value).toBe("studio");
    expect(g.toast.value).toBe('Loaded "Royal Downpour" into Studio');
    expect(forkId("market-dracula-noir", 0.5)).toBe("fork-dracula-noir-500");
    expect(forkId("custom-x", 0)).toBe("fork-x-0");
  });

  it("keeps the id of the host's own skin when editing it", () => {
    const g = createGallery(env());
    g.edit({ id: "mine", name: "Mine", tokens: { ...BASE_TOKENS } });
    expect(g.studio.value).toMatchObject({ id: "mine", name: "Mine", emoji: "🎨" });
  });

  it("saves trimmed lower-case tags and applies", () => {
    const g = createGallery(env());
    g.createNew();
    g.setField("tags", "  Neon , ,SYNTH,  ");
    g.setField("author", " ");
    g.setToken("accent", "#112233");
    const saved = g.save(true)!;
    expect(saved).toMatchObject({
      id: "custom-1700000000000",
      tags: ["neon", "synth"],
      author: "KJ",
      name: "New Custom Skin",
    });
    expect(themeStore.value).toBe("custom:custom-1700000000000");
    expect(g.toast.value).toBe('Saved & Applied "New Custom Skin"!');
    g.setField("tags", " , ");
    expect(g.save(false)!.tags).toEqual(["custom"]);
    expect(customSkins.value).toHaveLength(1);
    expect(splitTags("A, b ,,c")).toEqual(["a", "b", "c"]);
  });

  it("refuses to save without a name", () => {
    const g = createGallery(env());
    g.setField("name", "   ");
    expect(g.save(true)).toBeNull();
    expect(g.toast.value).toBe("⚠️ Please provide a skin name.");
    expect(customSkins.value).toEqual([]);
  });

  it("live preview shows the studio skin and closing puts the old theme back", () => {
    setTheme("broadway");
    const g = createGallery(env());
    g.toggleLivePreview();
    expect(themeStore.value).toBe(`custom:${g.studio.value.id}`);
    expect(g.toast.value).toBe("Live preview active on host window");
    g.close();
    expect(themeStore.value).toBe("broadway");
    expect(g.livePreview.value).toBe(false);
  });

  it("exports the studio and cards under the name's file", () => {
    const g = createGallery(env());
    g.setField("name", "Neon Nights!");
    g.setField("tags", "a, b");
    g.exportStudio();
    g.exportCard(preset("coffee-vinyl"));
    expect(downloads.map((d) => d[0])).toEqual(["neon-nights--skin.json", "coffee---vinyl-skin.json"]);
    expect(JSON.parse(downloads[0][1])).toMatchObject({ name: "Neon Nights!", tags: ["a", "b"] });
    expect(g.toast.value).toBe('Exported "Coffee & Vinyl"');
  });

  it("imports into the studio, or says why not", () => {
    const g = createGallery(env());
    expect(g.importText('{"name":"Imported One","tokens":{"accent":"url(x)"}}')).toBe(true);
    expect(g.toast.value).toBe('Imported "Imported One" successfully!');
    expect(g.studio.value.tokens.accent).toBe(BASE_TOKENS.accent);
    expect(g.importText("{}")).toBe(false);
    expect(g.toast.value).toBe('❌ Import failed: Missing or invalid "name" string');
  });

  it("deleting the current skin falls back to studio; a refused confirmation keeps it", () => {
    const g = createGallery(env());
    g.installPreset(preset("monokai-pro"));
    const mine = customSkins.value[0];
    g.apply(mine);
    answer = false;
    g.remove(mine);
    expect(customSkins.value).toHaveLength(1);
    answer = true;
    g.remove(mine);
    expect(customSkins.value).toEqual([]);
    expect(themeStore.value).toBe("studio");
    expect(g.toast.value).toBe('Deleted "Graphite Pro"');
  });
});
