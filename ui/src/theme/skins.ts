// Skins: token sets held as data that become themes named "custom:{id}". Every value is checked
// before it reaches a style sheet, so a skin from a file or the cloud can set colours and fonts
// but never add rules, break out of its block or fetch anything.

export type BorderRadius = "sharp" | "rounded" | "pill";

export interface SkinTokens {
  bgBase: string;
  bgSurface: string;
  bgRaised: string;
  bgControl: string;
  bgInput: string;
  bdFaint: string;
  bdDefault: string;
  tx1: string;
  tx2: string;
  tx3: string;
  tx4: string;
  accent: string;
  accentHover: string;
  accentFg: string;
  accentBg: string;
  accentBd: string;
  active: string;
  activeFg: string;
  activeBg: string;
  activeBd: string;
  playing: string;
  playingBg: string;
  warn: string;
  warnFg: string;
  danger: string;
  fontDisplay?: string;
  fontMono?: string;
  headerBg?: string;
  borderRadius: BorderRadius;
}

export interface Skin {
  id: string;
  name: string;
  author?: string;
  description?: string;
  version?: string;
  tags?: string[];
  emoji?: string;
  isPreset?: boolean;
  createdAt?: string;
  updatedAt?: string;
  rating?: number;
  downloads?: number;
  tokens: SkinTokens;
}

export type ColourToken = Exclude<keyof SkinTokens, "fontDisplay" | "fontMono" | "headerBg" | "borderRadius">;

// Token → custom property, in the order they are written.
export const COLOUR_PROPS: readonly [ColourToken, string][] = [
  ["bgBase", "--bg-base"],
  ["bgSurface", "--bg-surface"],
  ["bgRaised", "--bg-raised"],
  ["bgControl", "--bg-control"],
  ["bgInput", "--bg-input"],
  ["bdFaint", "--bd-faint"],
  ["bdDefault", "--bd-default"],
  ["tx1", "--tx-1"],
  ["tx2", "--tx-2"],
  ["tx3", "--tx-3"],
  ["tx4", "--tx-4"],
  ["accent", "--accent"],
  ["accentHover", "--accent-hover"],
  ["accentFg", "--accent-fg"],
  ["accentBg", "--accent-bg"],
  ["accentBd", "--accent-bd"],
  ["active", "--active"],
  ["activeFg", "--active-fg"],
  ["activeBg", "--active-bg"],
  ["activeBd", "--active-bd"],
  ["playing", "--playing"],
  ["playingBg", "--playing-bg"],
  ["warn", "--warn"],
  ["warnFg", "--warn-fg"],
  ["danger", "--danger"],
];

export const BASE_TOKENS: Readonly<SkinTokens> = Object.freeze({
  bgBase: "#0a0a0f",
  bgSurface: "#0d0d14",
  bgRaised: "#0f0f18",
  bgControl: "#1a1a26",
  bgInput: "#161622",
  bdFaint: "#1f1f2e",
  bdDefault: "#2f2f40",
  tx1: "#f0f0f5",
  tx2: "#8a8a9a",
  tx3: "#6a6a7a",
  tx4: "#4a4a5c",
  accent: "#e94560",
  accentHover: "#ff5570",
  accentFg: "#ffffff",
  accentBg: "rgba(233, 69, 96, 0.12)",
  accentBd: "rgba(233, 69, 96, 0.35)",
  active: "#2ed573",
  activeFg: "#041008",
  activeBg: "rgba(46, 213, 115, 0.12)",
  activeBd: "rgba(46, 213, 115, 0.30)",
  playing: "#f5a623",
  playingBg: "rgba(245, 166, 35, 0.08)",
  warn: "#e6b450",
  warnFg: "#1a1a1a",
  danger: "#ff5470",
  fontDisplay: "inherit",
  fontMono: '"SF Mono", "Cascadia Code", monospace',
  headerBg: "linear-gradient(180deg, #13131c 0%, #0f0f17 100%)",
  borderRadius: "rounded",
});

// ---- validation ----

const FORBIDDEN = /[;{}<>\\@]|url\s*\(|expression/i;
const NUM = String.raw`[-+]?(?:\d+\.?\d*|\.\d+)(?:%|deg)?`;
const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FUNC = new RegExp(String.raw`^(?:rgba?|hsla?)\(\s*${NUM}(?:\s*[,/]?\s*${NUM}){2,3}\s*\)$`, "i");
const FAMILY = /^(?:"[A-Za-z0-9 -]+"|'[A-Za-z0-9 -]+'|[A-Za-z0-9 -]+)$/;
const SKIN_ID = /^[A-Za-z0-9_-]+$/;

export function isSafeColour(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const v = value.trim();
  return v.length <= 64 && !FORBIDDEN.test(v) && (HEX.test(v) || FUNC.test(v));
}

// A linear-gradient of colours (each with an optional position), after an optional angle or
// direction.
export function isSafeGradient(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const v = value.trim();
  if (v.length > 400 || FORBIDDEN.test(v)) return false;
  const m = /^linear-gradient\((.*)\)$/i.exec(v);
  if (!m) return false;
  // Split at the commas outside the colour functions' parentheses.
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  const body = m[1];
  for (let i = 0; i < body.length; i++) {
    const ch = body[i];
    if (ch === "(") depth++;
    else if (ch === ")" && --depth < 0) return false;
    else if (ch === "," && depth === 0) {
      parts.push(body.slice(start, i).trim());
      start = i + 1;
    }
  }
  if (depth !== 0) return false;
  parts.push(body.slice(start).trim());
  if (/^(?:[-+]?\d+\.?\d*deg|to(?: (?:top|bottom|left|right)){1,2})$/i.test(parts[0])) parts.shift();
  if (parts.length < 2) return false;
  return parts.every((stop) => {
    const s = /^(.*?)(?:\s+([-+]?\d+\.?\d*%))?$/.exec(stop);
    return s !== null && isSafeColour(s[1]);
  });
}

export function isSafeFont(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const v = value.trim();
  if (v === "" || v.length > 200 || FORBIDDEN.test(v)) return false;
  return v.split(",").every((f) => FAMILY.test(f.trim()));
}

export function isSkinId(id: unknown): id is string {
  return typeof id === "string" && id.length <= 120 && SKIN_ID.test(id);
}

function radiusOf(value: unknown): BorderRadius {
  return value === "sharp" || value === "pill" ? value : "rounded";
}

// The skin's tokens with every unsafe or missing value put back to the base token. Fonts and
// the header background stay unset when the skin leaves them unset.
export function safeTokens(tokens: Partial<Record<keyof SkinTokens, unknown>> | null | undefined): SkinTokens {
  const t = tokens ?? {};
  const out = { borderRadius: radiusOf(t.borderRadius) } as SkinTokens;
  for (const [key] of COLOUR_PROPS) out[key] = isSafeColour(t[key]) ? (t[key] as string).trim() : BASE_TOKENS[key];
  for (const key of ["fontDisplay", "fontMono"] as const) {
    if (t[key] !== undefined && t[key] !== null && t[key] !== "")
      out[key] = isSafeFont(t[key]) ? (t[key] as string).trim() : BASE_TOKENS[key];
  }
  if (t.headerBg !== undefined && t.headerBg !== null && t.headerBg !== "") {
    out.headerBg = isSafeGradient(t.headerBg) ? t.headerBg.trim() : BASE_TOKENS.headerBg;
  }
  return out;
}

// ---- style generation ----

const stripMarket = (id: string) => (id.startsWith("market-") ? id.slice("market-".length) : id);

export function skinSelectors(id: string, suffix = ""): string {
  const ids = Array.from(new Set([id, stripMarket(id)]));
  return ids
    .flatMap((i) => [`:root[data-theme="custom:${i}"]${suffix}`, `html[data-theme="custom:${i}"]${suffix}`])
    .join(",\n");
}

function under(id: string, rule: string): string {
  const ids = Array.from(new Set([id, stripMarket(id)]));
  return ids.map((i) => `html[data-theme="custom:${i}"] ${rule}`).join(",\n");
}

// The CSS of one skin, or "" when its id is not a plain name.
export function skinCss(skin: Skin): string {
  if (!isSkinId(skin.id)) return "";
  const t = safeTokens(skin.tokens as Partial<Record<keyof SkinTokens, unknown>>);
  const [radius, radiusSm] =
    t.borderRadius === "sharp" ? ["2px", "2px"] : t.borderRadius === "pill" ? ["14px", "8px"] : ["8px", "4px"];
  const given = (skin.tokens ?? {}) as unknown as Partial<Record<string, unknown>>;
  const accentBg = isSafeColour(given.accentBg) ? t.accentBg : null;
  const accentBd = isSafeColour(given.accentBd) ? t.accentBd : null;
  const accentHover = isSafeColour(given.accentHover) ? t.accentHover : null;
  const accentFg = isSafeColour(given.accentFg) ? t.accentFg : null;
  const accentBgMd = accentBg ? accentBg.replace(/0\.\d+\)/, "0.24)") : "rgba(233, 69, 96, 0.20)";
  const lines = COLOUR_PROPS.map(([key, prop]) => `  ${prop}: ${t[key]};`);
  lines.push(
    `  --accent-bg-md: ${accentBgMd};`,
    `  --accent-bd-hover: ${accentHover ?? t.accent};`,
    `  --radius: ${radius};`,
    `  --radius-sm: ${radiusSm};`,
    `  --transport-bg: linear-gradient(180deg, ${t.bgRaised} 0%, ${t.bgSurface} 100%);`,
    `  --brand-gradient: linear-gradient(135deg, ${t.tx1} 0%, ${t.accent} 50%, ${t.active} 100%);`,
  );
  if (t.fontDisplay) lines.push(`  --font-display: ${t.fontDisplay};`);
  if (t.fontMono) lines.push(`  --font-mono: ${t.fontMono};`);
  if (t.headerBg) lines.push(`  --header-bg: ${t.headerBg};`);
  const id = skin.id;
  const glow = accentBg ?? "rgba(0,0,0,0.3)";
  const rules = [
    `${skinSelectors(id)} {\n${lines.join("\n")}\n}`,
    `${under(id, ".brand-name")} {\n  background: var(--brand-gradient);\n  -webkit-background-clip: text;\n  background-clip: text;\n  -webkit-text-fill-color: transparent;\n  font-family: ${t.fontDisplay ?? "inherit"};\n  letter-spacing: 0.05em;\n}`,
    `${under(id, ".header")} {\n  border-bottom: 2px solid ${accentBd ?? t.accent};\n  box-shadow: 0 2px 14px ${glow};\n}`,
    `${under(id, ".tab.active")} {\n  color: ${accentFg ?? "#ffffff"};\n  background: ${accentBg ?? t.bgControl};\n  border-color: ${accentBd ?? t.accent};\n  box-shadow: 0 0 12px ${accentBg ?? "transparent"};\n  font-family: var(--font-display);\n}`,
    `${under(id, ".tab:hover")} {\n  border-color: ${accentBd ?? t.accent};\n}`,
    `${under(id, ".rotation-head")},\n${under(id, ".search-head")},\n${under(id, ".singer-head")} {\n  border-bottom: 2px solid ${accentBd ?? t.bdDefault};\n}`,
    `${under(id, ".list-tabs .active")} {\n  color: ${t.accent};\n  background: ${t.accentBg};\n  border-color: ${t.accentBd};\n}`,
    `${under(id, ".pane-player")} {\n  border-bottom: 2px solid ${accentBd ?? t.bdFaint};\n}`,
    `${under(id, ".mini-display")} {\n  border: 1px solid ${accentBd ?? t.bdDefault};\n  box-shadow: inset 0 0 18px rgba(0, 0, 0, 0.85), 0 0 12px ${glow};\n}`,
    `${under(id, "button.primary")},\n${under(id, ".add-button")} {\n  background: ${t.accent};\n  border-color: ${accentHover ?? t.accent};\n  color: ${accentFg ?? "#ffffff"};\n  box-shadow: 0 0 14px ${glow};\n}`,
    `${under(id, ".badge.live")} {\n  color: ${t.active};\n  background: ${t.activeBg};\n  border-color: ${t.activeBd};\n  box-shadow: 0 0 10px ${t.activeBg};\n}`,
    `${under(id, ".line-row.selected")},\n${under(id, ".result-row.selected")} {\n  border-color: ${t.accent};\n  background: ${t.accentBg};\n}`,
  ];
  return rules.join("\n");
}

// The style text of every preset and saved skin; a saved skin replaces a preset of its id.
export function allSkinsCss(presets: readonly Skin[], saved: readonly Skin[]): string {
  const byId = new Map<string, Skin>();
  for (const s of presets) byId.set(s.id, s);
  for (const s of saved) byId.set(s.id, s);
  return Array.from(byId.values())
    .map(skinCss)
    .filter((css) => css !== "")
    .join("\n\n");
}

// ---- import and export ----

export type ImportResult = { ok: true; skin: Skin } | { ok: false; message: string };

const text = (v: unknown): v is string => typeof v === "string";

// A skin from JSON text; the caller saves it. Tokens are laid over the base ones and checked.
export function parseSkinText(json: string, now: Date = new Date()): ImportResult {
  let root: unknown;
  try {
    root = JSON.parse(json);
  } catch (e) {
    return { ok: false, message: e instanceof Error && e.message ? e.message : "Failed to parse JSON" };
  }
  if (root === null || typeof root !== "object" || Array.isArray(root))
    return { ok: false, message: "Invalid JSON root object" };
  const r = root as Record<string, unknown>;
  if (!text(r.name)) return { ok: false, message: 'Missing or invalid "name" string' };
  if (r.tokens === null || typeof r.tokens !== "object" || Array.isArray(r.tokens)) {
    return { ok: false, message: 'Missing "tokens" palette object' };
  }
  if (text(r.id) && !isSkinId(r.id))
    return { ok: false, message: 'Invalid "id": use only letters, digits, "_" and "-"' };
  const iso = now.toISOString();
  const given = r.tokens as Record<string, unknown>;
  const skin: Skin = {
    id: text(r.id) ? r.id : `imported-${now.getTime()}`,
    name: r.name,
    author: text(r.author) ? r.author : "Community",
    description: text(r.description) ? r.description : "Custom imported skin",
    version: text(r.version) ? r.version : "1.0.0",
    tags: Array.isArray(r.tags) ? r.tags.filter(text) : ["imported"],
    emoji: text(r.emoji) ? r.emoji : "✨",
    createdAt: text(r.createdAt) ? r.createdAt : iso,
    updatedAt: iso,
    tokens: safeTokens({ ...BASE_TOKENS, ...given }),
  };
  return { ok: true, skin };
}

export function exportSkinText(skin: Skin): string {
  return JSON.stringify(skin, null, 2);
}

export function skinFileName(name: string): string {
  return `${name.toLowerCase().replace(/[^a-z0-9_-]/g, "-")}-skin.json`;
}

// ---- contrast (WCAG 2) ----

function parseHex(colour: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? m[1].replace(/./g, (c) => c + c) : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
}

function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(fg: string, bg: string): number {
  const a = parseHex(fg);
  const b = parseHex(bg);
  if (!a || !b) return 1;
  const la = luminance(a);
  const lb = luminance(b);
  const ratio = (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  return Math.round(ratio * 100) / 100;
}

export type ContrastGrade = "AAA" | "AA" | "Fail";

export function contrastGrade(ratio: number): ContrastGrade {
  return ratio >= 7 ? "AAA" : ratio >= 4.5 ? "AA" : "Fail";
}
