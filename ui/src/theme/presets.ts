// The built-in preset skins of the skin gallery.
import type { BorderRadius, Skin, SkinTokens } from "./skins";

function rgba(hex: string, alpha: string): string {
  const h = hex.replace("#", "");
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

interface Palette {
  bgBase: string;
  bgSurface: string;
  bgRaised: string;
  bgControl: string;
  bgInput: string;
  tx: [string, string, string, string];
  accent: string;
  accentHover: string;
  accentFg: string;
  active: string;
  activeFg: string;
  playing: string;
  warn: string;
  warnFg: string;
  danger: string;
  fontDisplay?: string;
  fontMono?: string;
  headerBg: string;
  borderRadius: BorderRadius;
}

function tokens(p: Palette): SkinTokens {
  return {
    bgBase: p.bgBase,
    bgSurface: p.bgSurface,
    bgRaised: p.bgRaised,
    bgControl: p.bgControl,
    bgInput: p.bgInput,
    bdFaint: rgba(p.accent, "0.12"),
    bdDefault: rgba(p.accent, "0.28"),
    tx1: p.tx[0],
    tx2: p.tx[1],
    tx3: p.tx[2],
    tx4: p.tx[3],
    accent: p.accent,
    accentHover: p.accentHover,
    accentFg: p.accentFg,
    accentBg: rgba(p.accent, "0.12"),
    accentBd: rgba(p.accent, "0.40"),
    active: p.active,
    activeFg: p.activeFg,
    activeBg: rgba(p.active, "0.14"),
    activeBd: rgba(p.active, "0.38"),
    playing: p.playing,
    playingBg: rgba(p.playing, "0.12"),
    warn: p.warn,
    warnFg: p.warnFg,
    danger: p.danger,
    ...(p.fontDisplay ? { fontDisplay: p.fontDisplay } : {}),
    ...(p.fontMono ? { fontMono: p.fontMono } : {}),
    headerBg: p.headerBg,
    borderRadius: p.borderRadius,
  };
}

const PRESET_DATE = "2026-01-01T00:00:00.000Z";

interface Meta {
  id: string;
  name: string;
  emoji: string;
  version: string;
  tags: string[];
  rating: number;
  downloads: number;
  description: string;
}

const preset = (m: Meta, t: SkinTokens): Skin => ({
  ...m,
  isPreset: true,
  createdAt: PRESET_DATE,
  updatedAt: PRESET_DATE,
  tokens: t,
});

const SANS_DISPLAY = "inherit";
const ORBITRON = '"Orbitron", sans-serif';
const SHARE_TECH = '"Share Tech Mono", monospace';

export const PRESET_SKINS: readonly Skin[] = [
  preset(
    {
      id: "cyberpunk-2077",
      name: "Cyberpunk Night",
      emoji: "⚡",
      version: "1.2.0",
      tags: ["cyberpunk", "neon", "high-contrast"],
      rating: 4.9,
      downloads: 1420,
      description: "Acid yellow on black chrome with cyan and hot magenta signals.",
    },
    {
      bgBase: "#05050a",
      bgSurface: "#0b0b14",
      bgRaised: "#121220",
      bgControl: "#1c1b2e",
      bgInput: "#0d0d18",
      bdFaint: "rgba(252, 238, 10, 0.15)",
      bdDefault: "rgba(252, 238, 10, 0.35)",
      tx1: "#ffffff",
      tx2: "#cbd5e1",
      tx3: "#94a3b8",
      tx4: "#64748b",
      accent: "#fcee0a",
      accentHover: "#fff34d",
      accentFg: "#000000",
      accentBg: "rgba(252, 238, 10, 0.14)",
      accentBd: "rgba(252, 238, 10, 0.45)",
      active: "#00f0ff",
      activeFg: "#000000",
      activeBg: "rgba(0, 240, 255, 0.15)",
      activeBd: "rgba(0, 240, 255, 0.40)",
      playing: "#ff0055",
      playingBg: "rgba(255, 0, 85, 0.15)",
      warn: "#fcee0a",
      warnFg: "#000000",
      danger: "#ff003c",
      fontDisplay: ORBITRON,
      fontMono: SHARE_TECH,
      headerBg: "linear-gradient(180deg, #100f1c 0%, #06060c 100%)",
      borderRadius: "sharp",
    },
  ),
  preset(
    { id: "synthwave-84", name: "Synthwave 1984", emoji: "🌴", version: "2.0.0", tags: ["synthwave", "80s", "retro", "neon"], rating: 4.8, downloads: 2150, description: "Midnight purple horizon, hot pink sun and teal grid lines." },
    tokens({ bgBase: "#0a0618", bgSurface: "#120b26", bgRaised: "#1a1034", bgControl: "#241744", bgInput: "#0f0920", tx: ["#fdf4ff", "#d8c4f0", "#a48cc8", "#6f5a94"], accent: "#ff2a85", accentHover: "#ff5aa2", accentFg: "#ffffff", active: "#05d9e8", activeFg: "#02161a", playing: "#ffb800", warn: "#ffb800", warnFg: "#1a1200", danger: "#ff4365", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(180deg, #1d0f3a 0%, #0c0720 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "nordic-frost", name: "Nordic Frost", emoji: "❄️", version: "1.1.0", tags: ["minimal", "clean", "cool", "nordic"], rating: 4.7, downloads: 890, description: "Slate night, glacier blue and aurora green." },
    tokens({ bgBase: "#0b1120", bgSurface: "#111a2e", bgRaised: "#18233b", bgControl: "#1f2c47", bgInput: "#0e1627", tx: ["#f1f5f9", "#cbd5e1", "#94a3b8", "#64748b"], accent: "#38bdf8", accentHover: "#7dd3fc", accentFg: "#04121c", active: "#34d399", activeFg: "#03170f", playing: "#38bdf8", warn: "#fbbf24", warnFg: "#1a1200", danger: "#f87171", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(180deg, #142038 0%, #0c1424 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "dracula-noir", name: "Dracula Gothic", emoji: "🧛", version: "2.1.0", tags: ["dark", "gothic", "purple", "popular"], rating: 4.9, downloads: 3400, description: "The classic night palette: lavender, mint and peach on charcoal." },
    tokens({ bgBase: "#191a21", bgSurface: "#21222c", bgRaised: "#282a36", bgControl: "#343746", bgInput: "#1e1f29", tx: ["#f8f8f2", "#d6d6e0", "#a4a7c0", "#6272a4"], accent: "#bd93f9", accentHover: "#d6bcfa", accentFg: "#16121f", active: "#50fa7b", activeFg: "#06170b", playing: "#ffb86c", warn: "#f1fa8c", warnFg: "#1a1a10", danger: "#ff5555", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(180deg, #282a36 0%, #1c1d26 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "emerald-matrix", name: "Emerald Matrix", emoji: "🟩", version: "1.0.4", tags: ["matrix", "hacker", "green", "retro"], rating: 4.6, downloads: 1100, description: "Phosphor green terminal glow on deep black." },
    tokens({ bgBase: "#020a04", bgSurface: "#051208", bgRaised: "#0a1b0e", bgControl: "#0f2614", bgInput: "#030e06", tx: ["#e6ffe9", "#a7f3b4", "#6fbf7d", "#3f7a4a"], accent: "#00ff66", accentHover: "#5cff99", accentFg: "#001a0a", active: "#00ff66", activeFg: "#001a0a", playing: "#a3e635", warn: "#eab308", warnFg: "#1a1200", danger: "#ff3b3b", fontDisplay: SHARE_TECH, fontMono: SHARE_TECH, headerBg: "linear-gradient(180deg, #07180b 0%, #020a04 100%)", borderRadius: "sharp" }),
  ),
  preset(
    { id: "tokyo-sunset", name: "Tokyo Sunset", emoji: "🌅", version: "1.3.0", tags: ["warm", "gradient", "sunset", "lounge"], rating: 4.9, downloads: 1780, description: "Coral dusk over an indigo skyline, with golden lanterns." },
    tokens({ bgBase: "#0d0b1a", bgSurface: "#151228", bgRaised: "#1d1935", bgControl: "#272243", bgInput: "#110e21", tx: ["#fff7ed", "#fcd9c4", "#c9a3a0", "#8a6f7a"], accent: "#ff6b6b", accentHover: "#ff8e8e", accentFg: "#1a0505", active: "#feca57", activeFg: "#1a1200", playing: "#ff9f43", warn: "#feca57", warnFg: "#1a1200", danger: "#ff4757", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(90deg, #2a1535 0%, #3a1a2e 50%, #1d1935 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "coffee-vinyl", name: "Coffee & Vinyl", emoji: "☕", version: "1.0.2", tags: ["warm", "vintage", "coffee", "cozy"], rating: 4.8, downloads: 940, description: "Espresso browns, latte tan and a sage green record label." },
    tokens({ bgBase: "#120f0d", bgSurface: "#1a1613", bgRaised: "#231d19", bgControl: "#2e2620", bgInput: "#161210", tx: ["#f5ebe0", "#dccab8", "#a8927e", "#75634f"], accent: "#d4a373", accentHover: "#e3bc94", accentFg: "#1a1108", active: "#99d98c", activeFg: "#0b1a08", playing: "#e07a5f", warn: "#e9c46a", warnFg: "#1a1200", danger: "#e76f51", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(180deg, #2a211b 0%, #171310 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "monokai-pro", name: "Monokai Pro", emoji: "🎨", version: "1.4.1", tags: ["developer", "dark", "vibrant", "pro"], rating: 4.8, downloads: 1650, description: "The editor favourite: yellow, lime and tangerine on warm graphite." },
    tokens({ bgBase: "#19181a", bgSurface: "#221f22", bgRaised: "#2d2a2e", bgControl: "#383539", bgInput: "#1f1d20", tx: ["#fcfcfa", "#d6d4d0", "#a9a7a4", "#727072"], accent: "#ffd866", accentHover: "#ffe28f", accentFg: "#1a1505", active: "#a9dc76", activeFg: "#0f1a05", playing: "#fc9867", warn: "#ffd866", warnFg: "#1a1505", danger: "#ff6188", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(180deg, #2d2a2e 0%, #1c1b1d 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "premium-velvet-vip", name: "Velvet VIP Lounge", emoji: "👑", version: "1.0.0", tags: ["vip", "luxury", "gold", "burgundy"], rating: 5, downloads: 680, description: "Burgundy velvet booths with champagne-gold trim." },
    tokens({ bgBase: "#12040b", bgSurface: "#1c0912", bgRaised: "#270e1a", bgControl: "#341424", bgInput: "#17060e", tx: ["#fff1f2", "#f3d5da", "#c79aa4", "#8a5f6a"], accent: "#f43f5e", accentHover: "#fb7185", accentFg: "#ffffff", active: "#e6c280", activeFg: "#1a1206", playing: "#fb7185", warn: "#e6c280", warnFg: "#1a1206", danger: "#ff4d6d", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(180deg, #2e0d1c 0%, #14050c 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "premium-cyber-tron", name: "Cyber-Grid Tron Edition", emoji: "🌐", version: "1.0.0", tags: ["tron", "cyber", "neon", "futuristic"], rating: 4.9, downloads: 910, description: "Light-cycle cyan grid with an orange rival." },
    tokens({ bgBase: "#020617", bgSurface: "#06102a", bgRaised: "#0b1838", bgControl: "#102248", bgInput: "#040b20", tx: ["#ecfeff", "#bae6fd", "#7fa7c4", "#4b6a85"], accent: "#00f5ff", accentHover: "#67faff", accentFg: "#001a1c", active: "#ff6600", activeFg: "#1a0a00", playing: "#00f5ff", warn: "#facc15", warnFg: "#1a1500", danger: "#ff3b5c", fontDisplay: ORBITRON, fontMono: SHARE_TECH, headerBg: "linear-gradient(180deg, #071a3a 0%, #020617 100%)", borderRadius: "sharp" }),
  ),
  preset(
    { id: "premium-tokyo-neon", name: "Tokyo Midnight Club", emoji: "⛩️", version: "1.0.0", tags: ["tokyo", "club", "neon", "magenta"], rating: 5, downloads: 820, description: "Magenta signage, lime highlights and rose-red lanterns." },
    tokens({ bgBase: "#080514", bgSurface: "#100a22", bgRaised: "#180f30", bgControl: "#22163f", bgInput: "#0c071a", tx: ["#fdf4ff", "#e9d5ff", "#b39ad0", "#76609a"], accent: "#d946ef", accentHover: "#e879f9", accentFg: "#ffffff", active: "#84cc16", activeFg: "#0d1703", playing: "#f43f5e", warn: "#facc15", warnFg: "#1a1500", danger: "#fb2c4e", fontDisplay: SHARE_TECH, fontMono: SHARE_TECH, headerBg: "linear-gradient(90deg, #1a0b2e 0%, #2a0c3a 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "premium-laser-bowling", name: "Cosmic Laser Bowling", emoji: "🎳", version: "1.0.0", tags: ["90s", "cosmic", "glow", "party"], rating: 4.8, downloads: 740, description: "Black-light lanes: hot pink, radioactive green and laser blue." },
    tokens({ bgBase: "#08031a", bgSurface: "#100828", bgRaised: "#190f38", bgControl: "#231748", bgInput: "#0b0520", tx: ["#fdf2ff", "#e0ccff", "#a993d1", "#6d5a96"], accent: "#ff007f", accentHover: "#ff4da3", accentFg: "#ffffff", active: "#39ff14", activeFg: "#071a03", playing: "#00f0ff", warn: "#ffe600", warnFg: "#1a1700", danger: "#ff2d55", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(90deg, #1b0838 0%, #0a0421 100%)", borderRadius: "pill" }),
  ),
  preset(
    { id: "premium-obsidian-pro", name: "Obsidian Glass Studio", emoji: "💎", version: "1.0.0", tags: ["minimal", "glass", "corporate", "dark"], rating: 5, downloads: 1250, description: "Quiet zinc panels with a cobalt accent and emerald status." },
    tokens({ bgBase: "#09090b", bgSurface: "#111114", bgRaised: "#18181b", bgControl: "#232328", bgInput: "#0e0e11", tx: ["#fafafa", "#d4d4d8", "#a1a1aa", "#71717a"], accent: "#2563eb", accentHover: "#3b82f6", accentFg: "#ffffff", active: "#10b981", activeFg: "#021a12", playing: "#6366f1", warn: "#f59e0b", warnFg: "#1a1000", danger: "#ef4444", fontDisplay: SANS_DISPLAY, headerBg: "linear-gradient(180deg, #18181b 0%, #0c0c0e 100%)", borderRadius: "rounded" }),
  ),
  preset(
    { id: "premium-purple-rain", name: "Purple Rain", emoji: "☔", version: "1.0.0", tags: ["purple-rain", "royal", "gold", "80s"], rating: 5, downloads: 1984, description: "Royal purple, orchid and gold, with a shower now and then." },
    tokens({ bgBase: "#0f071a", bgSurface: "#170c27", bgRaised: "#201236", bgControl: "#2b1947", bgInput: "#130920", tx: ["#faf5ff", "#e9d5ff", "#b795d6", "#7d5d9c"], accent: "#9333ea", accentHover: "#a855f7", accentFg: "#ffffff", active: "#d946ef", activeFg: "#1a0420", playing: "#f59e0b", warn: "#f59e0b", warnFg: "#1a1000", danger: "#f43f5e", fontDisplay: '"Cinzel", "Playfair Display", Georgia, serif', headerBg: "linear-gradient(180deg, #2a1048 0%, #12071f 100%)", borderRadius: "rounded" }),
  ),
];
