// The look of the rendered lyrics screen: colours, intro title screen, font and the custom
// intro image, with the choices the look controls offer.
import type { StudioJob } from "./job";

export type TitleScreen = "synthwave" | "bg1" | "bg2" | "bg3" | "bg4" | "custom";

export interface Look {
  bg_color: string;
  unsung_color: string;
  sung_color: string;
  shadow_color: string;
  title_screen?: TitleScreen | string;
  font_name?: string;
  custom_title_image_base64?: string;
  [other: string]: unknown;
}

export const DEFAULT_LOOK: Readonly<Look> = {
  bg_color: "#090d16",
  unsung_color: "#f8fafc",
  sung_color: "#38bdf8",
  shadow_color: "#0284c7",
  title_screen: "synthwave",
};

// The defaults overlaid with what the job was last rendered with.
export function initialLook(job: StudioJob | null): Look {
  const saved =
    job && job.look_settings && typeof job.look_settings === "object" && !Array.isArray(job.look_settings)
      ? (job.look_settings as Record<string, unknown>)
      : {};
  return { ...DEFAULT_LOOK, ...saved } as Look;
}

// The look the controls show: one without a title screen gets the default screen.
export function withTitleScreen(look: Look): Look {
  return look.title_screen ? look : { ...look, title_screen: "synthwave" };
}

export interface Template {
  id: TitleScreen;
  name: string;
  description: string;
  // The picture in the web assets that illustrates it; none for the ones drawn in the page.
  thumbnail: string | null;
}

export const TEMPLATES: readonly Template[] = [
  {
    id: "synthwave",
    name: "⚡ Synthwave Neon",
    description: "Classic retro grid & chrome title badge",
    thumbnail: null,
  },
  {
    id: "bg1",
    name: "🍸 Stage Neon",
    description: "Club & performance neon lights",
    thumbnail: "/nb-backgrounds/bg1.jpg",
  },
  {
    id: "bg2",
    name: "🎸 Concert Spotlight",
    description: "Dramatic stage spotlights & haze",
    thumbnail: "/nb-backgrounds/bg2.jpg",
  },
  {
    id: "bg3",
    name: "🌅 Sunset Horizon",
    description: "Synthwave gradient horizon",
    thumbnail: "/nb-backgrounds/bg3.jpg",
  },
  {
    id: "bg4",
    name: "✨ Disco Nights",
    description: "Vibrant disco party lasers",
    thumbnail: "/nb-backgrounds/bg4.jpg",
  },
  { id: "custom", name: "📁 Custom Upload", description: "Upload your own 16:9 intro image", thumbnail: null },
];

export const FONTS: readonly { value: string; label: string }[] = [
  { value: "DejaVu Sans", label: "DejaVu Sans (Default / High Contrast)" },
  { value: "Inter", label: "Inter (Modern Clean)" },
  { value: "Roboto", label: "Roboto (Bold Clear)" },
  { value: "Liberation Sans", label: "Liberation Sans (Classic)" },
  { value: "Courier New", label: "Monospace / Classic Redbook" },
];

export type ColorField = "unsung_color" | "sung_color" | "bg_color" | "shadow_color";

export const COLOR_FIELDS: readonly { field: ColorField; label: string }[] = [
  { field: "unsung_color", label: "Unsung Words" },
  { field: "sung_color", label: "Sung Active Word" },
  { field: "bg_color", label: "Background Color" },
  { field: "shadow_color", label: "Outline & Shadow" },
];

// The base64 part of a data URL (after its comma); the image travels without the data-URL head.
export function dataUrlBase64(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  return comma < 0 ? "" : dataUrl.slice(comma + 1);
}

export function readFileBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(dataUrlBase64(String(reader.result ?? "")));
    reader.onerror = () => reject(reader.error ? reader.error.message : "Could not read the file");
    reader.readAsDataURL(file);
  });
}

// The preview text's outline: 2 px right and down, 1 px left and up, in the shadow colour.
export const previewShadow = (look: Look): string => `2px 2px 0 ${look.shadow_color}, -1px -1px 0 ${look.shadow_color}`;
