// The cue pads' numbers read at WCAG AA (4.5:1, by the themes' contrast helper) on every built-in
// theme and preset skin, filled or not, and keep their slot colour where it already reads.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { CUE_COLOURS } from "../../src/dj/stores";
import { FILLED_PAD_SHARE, PAD_INK_CONTRAST, flatten, padInk, parseColour } from "../../src/theme/padInk";
import { PRESET_SKINS } from "../../src/theme/presets";
import { contrastRatio } from "../../src/theme/skins";
import { BUILTIN_THEME_IDS } from "../../src/theme/theme";

// Every built-in theme's control and page backgrounds, as its block in the style sheet sets
// them over the root's.
function themeBackgrounds(): Record<string, { control: string; base: string }> {
  const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../src/theme/tokens.css"), "utf8");
  const blocks: Record<string, Record<string, string>> = {};
  for (const m of css.matchAll(/(:root|\[data-theme="([\w-]+)"\])\s*\{([^}]*)\}/g)) {
    const props: Record<string, string> = {};
    for (const p of m[3].matchAll(/--([\w-]+):\s*([^;]+);/g)) props[p[1]] = p[2].trim();
    blocks[m[2] ?? "default"] = { ...(blocks.default ?? {}), ...props };
  }
  return Object.fromEntries(
    BUILTIN_THEME_IDS.map((id) => [id, { control: blocks[id]["bg-control"], base: blocks[id]["bg-base"] }]),
  );
}

const mixHex = (a: string, b: string, share: number) => {
  const x = parseColour(a)!;
  const y = parseColour(b)!;
  return `#${[0, 1, 2]
    .map((i) =>
      Math.round(x[i] * share + y[i] * (1 - share))
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
};

const cases = [
  ...Object.entries(themeBackgrounds()).map(([id, bg]) => ({ name: `theme ${id}`, ...bg })),
  ...PRESET_SKINS.map((s) => ({ name: `skin ${s.id}`, control: s.tokens.bgControl, base: s.tokens.bgBase })),
];

describe("the cue pads' numbers", () => {
  it("cover every built-in theme", () => {
    expect(cases.filter((c) => c.name.startsWith("theme")).length).toBe(11);
    expect(cases.every((c) => parseColour(c.control) && parseColour(c.base))).toBe(true);
  });

  it.each(cases)("read at 4.5:1 on $name", ({ control, base }) => {
    const low: string[] = [];
    for (const [slot, colour] of CUE_COLOURS.entries())
      for (const filled of [false, true]) {
        const pad = flatten(control, flatten(base, "#000000")!)!;
        const bg = filled ? mixHex(colour, pad, FILLED_PAD_SHARE) : pad;
        const ratio = contrastRatio(padInk(colour, control, base, filled), bg);
        if (ratio < PAD_INK_CONTRAST) low.push(`pad ${slot + 1}${filled ? " filled" : ""}: ${ratio}`);
      }
    expect(low).toEqual([]);
  });

  it("keep the slot colour where it reads, and change the retro desktop's", () => {
    const dark = themeBackgrounds().default;
    expect(padInk(CUE_COLOURS[0], dark.control, dark.base, false)).toBe(CUE_COLOURS[0]);
    const retro = themeBackgrounds().word95;
    const inks = CUE_COLOURS.map((c) => padInk(c, retro.control, retro.base, false));
    expect(inks.filter((ink, i) => ink !== CUE_COLOURS[i]).length).toBe(4);
    // Unreadable backgrounds leave the slot colour as it is.
    expect(padInk(CUE_COLOURS[1], "", "", true)).toBe(CUE_COLOURS[1]);
  });
});
