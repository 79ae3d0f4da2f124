// The skin gallery and studio dialog's state: browsing presets, the studio's fields, live
// preview, saving, exporting, importing and deleting skins.
import { signal } from "@preact/signals";
import { PRESET_SKINS } from "./presets";
import { BASE_TOKENS, exportSkinText, skinFileName, type Skin, type SkinTokens } from "./skins";
import { customSkins, importSkin, installPreset, removeSkin, saveSkin, setTheme, themeStore } from "./theme";

export type GalleryTab = "market" | "studio" | "sandbox" | "my-skins";
export const TAG_FILTERS = [
  "all",
  "popular",
  "neon",
  "cyberpunk",
  "retro",
  "warm",
  "cool",
  "gothic",
  "minimal",
] as const;
export const TOAST_MS = 3500;

export interface StudioFields {
  id: string;
  name: string;
  author: string;
  description: string;
  version: string;
  emoji: string;
  tags: string;
  tokens: SkinTokens;
}

export interface GalleryEnv {
  now: () => number;
  random: () => number;
  confirm: (text: string) => boolean;
  download: (fileName: string, text: string) => void;
}

export const browserGalleryEnv = (): GalleryEnv => ({
  now: () => Date.now(),
  random: () => Math.random(),
  confirm: (text) => window.confirm(text),
  download: (fileName, text) => {
    const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = fileName;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  },
});

export function matchesPreset(skin: Skin, search: string, tag: string): boolean {
  const q = search.trim().toLowerCase();
  const inText =
    q === "" ||
    [skin.name, skin.author ?? "", skin.description ?? ""].some((f) => f.toLowerCase().includes(q)) ||
    (skin.tags ?? []).some((t) => t.toLowerCase().includes(q));
  const inTag = tag === "all" ? true : tag === "popular" ? (skin.rating ?? 0) >= 4.8 : (skin.tags ?? []).includes(tag);
  return inText && inTag;
}

export function forkId(id: string, random: number): string {
  const bare = id.replace(/^(market-|custom-|premium-)/, "");
  return `fork-${bare}-${Math.floor(random * 1000) % 1000}`;
}

export function splitTags(text: string): string[] {
  const tags = text
    .split(",")
    .map((t) => t.trim().toLowerCase())
    .filter((t) => t !== "");
  return tags.length > 0 ? tags : ["custom"];
}

export function isRainSkin(name: string, id: string): boolean {
  return name.toLowerCase().includes("purple rain") || id.includes("purple-rain");
}

export function createGallery(env: GalleryEnv) {
  const tab = signal<GalleryTab>("market");
  const search = signal("");
  const tagFilter = signal<string>("all");
  const studio = signal<StudioFields>({
    id: `custom-${env.now()}`,
    name: "My Custom Skin",
    author: "Host KJ",
    description: "Custom crafted theme for Orvella",
    version: "1.0.0",
    emoji: "🎨",
    tags: "custom, vibrant",
    tokens: { ...BASE_TOKENS },
  });
  const livePreview = signal(false);
  let previousTheme = themeStore.value;
  const toast = signal("");
  let toastTimer: ReturnType<typeof setTimeout> | null = null;

  const say = (text: string) => {
    if (toastTimer !== null) clearTimeout(toastTimer);
    toast.value = text;
    toastTimer = setTimeout(() => {
      toastTimer = null;
      toast.value = "";
    }, TOAST_MS);
  };

  function applyTheme(id: string): void {
    setTheme(`custom:${id}`);
    previousTheme = `custom:${id}`;
  }

  function studioSkin(): Skin {
    const f = studio.value;
    const id = f.id.trim() || `custom-${env.now()}`;
    const old = customSkins.value.find((s) => s.id === id);
    return {
      id,
      name: f.name.trim(),
      author: f.author.trim() || "KJ",
      description: f.description,
      version: f.version.trim() || "1.0.0",
      tags: splitTags(f.tags),
      emoji: f.emoji.trim() || "🎨",
      ...(old?.createdAt ? { createdAt: old.createdAt } : {}),
      tokens: { ...f.tokens },
    };
  }

  function load(skin: Skin): void {
    const forked = skin.isPreset === true || skin.id.startsWith("market-");
    studio.value = {
      id: forked ? forkId(skin.id, env.random()) : skin.id,
      name: skin.isPreset ? `${skin.name} (Custom)` : skin.name,
      author: skin.author ?? "",
      description: skin.description ?? "",
      version: skin.version ?? "1.0.0",
      emoji: skin.emoji || "🎨",
      tags: (skin.tags ?? []).join(", "),
      tokens: { ...BASE_TOKENS, ...skin.tokens },
    };
    tab.value = "studio";
  }

  return {
    tab,
    search,
    tagFilter,
    studio,
    livePreview,
    toast,
    previousTheme: () => previousTheme,
    presets: () => PRESET_SKINS.filter((s) => matchesPreset(s, search.value, tagFilter.value)),
    setField<K extends keyof StudioFields>(key: K, value: StudioFields[K]): void {
      studio.value = { ...studio.value, [key]: value };
    },
    setToken<K extends keyof SkinTokens>(key: K, value: SkinTokens[K]): void {
      studio.value = { ...studio.value, tokens: { ...studio.value.tokens, [key]: value } };
    },
    apply(skin: Skin): void {
      applyTheme(skin.id);
      say("Applied skin to host window!");
    },
    installPreset(skin: Skin): void {
      installPreset(skin);
      say(`Installed "${skin.name}" to My Skins!`);
    },
    edit(skin: Skin): void {
      load(skin);
      say(`Loaded "${skin.name}" into Studio`);
    },
    createNew(): void {
      studio.value = {
        id: `custom-${env.now()}`,
        name: "New Custom Skin",
        author: "Host KJ",
        description: "A fresh custom skin for Orvella",
        version: "1.0.0",
        emoji: "✨",
        tags: "custom",
        tokens: { ...BASE_TOKENS },
      };
      tab.value = "studio";
      say("Started new blank skin in Studio");
    },
    save(apply: boolean): Skin | null {
      const skin = studioSkin();
      if (!skin.name) {
        say("⚠️ Please provide a skin name.");
        return null;
      }
      const saved = saveSkin(skin);
      studio.value = { ...studio.value, id: saved.id };
      if (apply) {
        applyTheme(saved.id);
        say(`Saved & Applied "${saved.name}"!`);
      } else {
        say(`Saved "${saved.name}" to My Skins!`);
      }
      return saved;
    },
    toggleLivePreview(): void {
      if (!livePreview.value) {
        const skin = studioSkin();
        if (!skin.name) {
          say("⚠️ Please provide a skin name.");
          return;
        }
        const saved = saveSkin(skin);
        livePreview.value = true;
        setTheme(`custom:${saved.id}`);
        say("Live preview active on host window");
      } else {
        livePreview.value = false;
        setTheme(previousTheme);
        say("Live preview turned off");
      }
    },
    exportStudio(): void {
      const f = studio.value;
      const skin: Skin = {
        id: f.id,
        name: f.name,
        author: f.author,
        description: f.description,
        version: f.version,
        emoji: f.emoji,
        tags: f.tags
          .split(",")
          .map((t) => t.trim())
          .filter((t) => t !== ""),
        tokens: { ...f.tokens },
      };
      env.download(skinFileName(f.name), exportSkinText(skin));
      say(`Exported "${f.name}" to JSON`);
    },
    exportCard(skin: Skin): void {
      env.download(skinFileName(skin.name), exportSkinText(skin));
      say(`Exported "${skin.name}"`);
    },
    importText(text: string): boolean {
      const r = importSkin(text);
      if (!r.ok) {
        say(`❌ Import failed: ${r.message}`);
        return false;
      }
      load(r.skin);
      say(`Imported "${r.skin.name}" successfully!`);
      return true;
    },
    remove(skin: Skin): void {
      if (!env.confirm(`Delete custom skin "${skin.name}"? This cannot be undone.`)) return;
      if (themeStore.value === `custom:${skin.id}`) setTheme("studio");
      removeSkin(skin.id);
      say(`Deleted "${skin.name}"`);
    },
    // Closing puts back the theme from before a live preview.
    close(): void {
      if (livePreview.value) {
        livePreview.value = false;
        setTheme(previousTheme);
      }
      if (toastTimer !== null) clearTimeout(toastTimer);
      toastTimer = null;
    },
  };
}

export type Gallery = ReturnType<typeof createGallery>;
