// Skin values are checked before any CSS is written: good values pass unchanged, hostile ones
// fall back to the base token. Import, export, file names and the contrast grades.
import { describe, expect, it } from "vitest";
import { PRESET_SKINS } from "../../src/theme/presets";
import { BUILTIN_THEMES } from "../../src/theme/theme";
import {
  BASE_TOKENS,
  allSkinsCss,
  contrastGrade,
  contrastRatio,
  exportSkinText,
  isSafeColour,
  isSafeFont,
  isSafeGradient,
  parseSkinText,
  safeTokens,
  skinCss,
  skinFileName,
  type Skin,
} from "../../src/theme/skins";

const skin = (over: Partial<Skin> = {}, tokens: Record<string, unknown> = {}): Skin =>
  ({ id: "mine", name: "Mine", ...over, tokens: { ...BASE_TOKENS, ...tokens } }) as Skin;

describe("skin value validation", () => {
  it.each([
    ["#fff", true],
    ["#12ab9F", true],
    ["#12ab9f80", true],
    ["rgb(1, 2, 3)", true],
    ["rgba(233, 69, 96, 0.12)", true],
    ["hsl(200 50% 40%)", true],
    ["hsla(200, 50%, 40%, .5)", true],
    ["#ffff", false],
    ["red", false],
    ["rgb(1,2)", false],
    ["rgb(1, 2, 3); } body { display: none", false],
    ["#fff;", false],
    ["url(https://evil.example/x.png)", false],
    ["expression(alert(1))", false],
    ["rgb(var(--x), 1, 2)", false],
    ["#fff</style><script>", false],
    [42, false],
  ])("colour %j is %s", (value, ok) => {
    expect(isSafeColour(value)).toBe(ok);
  });

  it.each([
    ["linear-gradient(180deg, #13131c 0%, #0f0f17 100%)", true],
    ["linear-gradient(to right, rgba(1, 2, 3, 0.5), #000)", true],
    ["linear-gradient(90deg, #2a1535 0%, #3a1a2e 50%, #1d1935 100%)", true],
    ["linear-gradient(#000)", false],
    ["radial-gradient(#000, #fff)", false],
    ["linear-gradient(180deg, #000 0%, url(x) 100%)", false],
    ["linear-gradient(180deg, #000, #fff)) ; } * { color: red", false],
    ["url(https://evil.example/a.png)", false],
    ["#000", false],
  ])("header background %j is %s", (value, ok) => {
    expect(isSafeGradient(value)).toBe(ok);
  });

  it.each([
    ['"Orbitron", sans-serif', true],
    ["Share Tech Mono, monospace", true],
    ['"Cinzel", "Playfair Display", Georgia, serif', true],
    ["inherit", true],
    ['"A"; } body { display:none } .x { font-family: "B"', false],
    ["Comic Sans\\", false],
    ["@import", false],
    ['"Orbitron" url(x)', false],
    ["<b>", false],
    ["", false],
  ])("font %j is %s", (value, ok) => {
    expect(isSafeFont(value)).toBe(ok);
  });

  it("puts each hostile value back to its base token and keeps the good ones", () => {
    const t = safeTokens({
      accent: "#123456",
      tx1: "red; } html { background: url(//evil.example/beacon)",
      headerBg: "url(//evil.example/x)",
      fontDisplay: '"Orbitron", sans-serif',
      fontMono: "x; } *{}",
      borderRadius: "huge",
    });
    expect(t.accent).toBe("#123456");
    expect(t.tx1).toBe(BASE_TOKENS.tx1);
    expect(t.headerBg).toBe(BASE_TOKENS.headerBg);
    expect(t.fontDisplay).toBe('"Orbitron", sans-serif');
    expect(t.fontMono).toBe(BASE_TOKENS.fontMono);
    expect(t.borderRadius).toBe("rounded");
  });
});

describe("skin CSS", () => {
  it("writes every token under both custom ids of an installed preset", () => {
    const css = skinCss({ ...PRESET_SKINS[0], id: "market-cyberpunk-2077" });
    expect(css).toContain(':root[data-theme="custom:market-cyberpunk-2077"]');
    expect(css).toContain('html[data-theme="custom:cyberpunk-2077"]');
    expect(css).toContain("--accent: #fcee0a;");
    expect(css).toContain("--accent-bg-md: rgba(252, 238, 10, 0.24);");
    expect(css).toContain("--accent-bd-hover: #fff34d;");
    expect(css).toContain("--radius: 2px;\n  --radius-sm: 2px;");
    expect(css).toContain("--transport-bg: linear-gradient(180deg, #121220 0%, #0b0b14 100%);");
    expect(css).toContain("--brand-gradient: linear-gradient(135deg, #ffffff 0%, #fcee0a 50%, #00f0ff 100%);");
    expect(css).toContain('--font-display: "Orbitron", sans-serif;');
  });

  it.each([
    ["sharp", "2px", "2px"],
    ["pill", "14px", "8px"],
    ["rounded", "8px", "4px"],
  ])("radius %s gives %s and %s", (r, a, b) => {
    expect(skinCss(skin({}, { borderRadius: r }))).toContain(`--radius: ${a};\n  --radius-sm: ${b};`);
  });

  it("leaves the fonts and header unset when the skin does not set them", () => {
    const t: Record<string, unknown> = { ...BASE_TOKENS };
    delete t.fontDisplay;
    delete t.fontMono;
    delete t.headerBg;
    const css = skinCss({ id: "bare", name: "Bare", tokens: t } as unknown as Skin);
    expect(css).not.toMatch(/--font-display:|--font-mono:|--header-bg:/);
  });

  it("never lets a hostile skin add rules, leave its block or fetch anything", () => {
    const hostile = skin(
      { id: "evil" },
      {
        accent: "#fff; } body { display: none } .x {",
        tx1: "rgb(1,2,3)</style><script>alert(1)</script>",
        headerBg: "linear-gradient(180deg, #000 0%, #111 100%); background: url(https://evil.example/beacon)",
        fontDisplay: '"Inter"; } @import url(https://evil.example/x.css); .y { a: "b',
        accentBg: "expression(alert(1))",
      },
    );
    const css = skinCss(hostile);
    for (const bad of ["url(", "@import", "<", ">", "expression", "display: none", "\\"])
      expect(css).not.toContain(bad);
    expect(css).toContain(`--accent: ${BASE_TOKENS.accent};`);
    // Braces only open and close the skin's own blocks.
    expect((css.match(/{/g) ?? []).length).toBe((css.match(/}/g) ?? []).length);
    expect(
      css
        .split("\n")
        .filter((l) => l.endsWith("{"))
        .every((l) => l.includes("custom:evil")),
    ).toBe(true);
  });

  it("writes nothing for a skin whose id is not a plain name", () => {
    expect(skinCss(skin({ id: 'x"] , body { display:none } [a="' }))).toBe("");
    expect(skinCss(skin({ id: "good_id-1" }))).not.toBe("");
  });

  it("lets a saved skin replace the preset of its id", () => {
    const mine = { ...PRESET_SKINS[1], tokens: { ...PRESET_SKINS[1].tokens, accent: "#010203" } };
    const css = allSkinsCss(PRESET_SKINS, [mine]);
    expect(css).toContain("--accent: #010203;");
    expect(css).not.toContain("--accent: #ff2a85;");
    expect(css.split("\n\n")).toHaveLength(PRESET_SKINS.length);
  });
});

describe("skin import and export", () => {
  const now = new Date("2026-05-01T10:00:00.000Z");

  it.each([
    ["{nope", /JSON|Unexpected|Expected/],
    ["[1]", /^Invalid JSON root object$/],
    ['"text"', /^Invalid JSON root object$/],
    ['{"tokens":{}}', /^Missing or invalid "name" string$/],
    ['{"name":7,"tokens":{}}', /^Missing or invalid "name" string$/],
    ['{"name":"A"}', /^Missing "tokens" palette object$/],
    ['{"name":"A","tokens":[]}', /^Missing "tokens" palette object$/],
    ['{"id":"a b","name":"A","tokens":{}}', /^Invalid "id"/],
  ])("refuses %s", (text, message) => {
    const r = parseSkinText(text, now);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.message).toMatch(message);
  });

  it("fills a name and an accent into a whole skin", () => {
    const r = parseSkinText('{"name":"Only","tokens":{"accent":"#00ff00"}}', now);
    expect(r).toEqual({
      ok: true,
      skin: {
        id: `imported-${now.getTime()}`,
        name: "Only",
        author: "Community",
        description: "Custom imported skin",
        version: "1.0.0",
        tags: ["imported"],
        emoji: "✨",
        createdAt: now.toISOString(),
        updatedAt: now.toISOString(),
        tokens: { ...BASE_TOKENS, accent: "#00ff00" },
      },
    });
  });

  it("keeps the given fields and drops hostile token values", () => {
    const r = parseSkinText(
      JSON.stringify({
        id: "x-1",
        name: "X",
        author: "Me",
        tags: ["a"],
        createdAt: "2020-01-01T00:00:00Z",
        tokens: { warn: "url(x)" },
      }),
      now,
    );
    expect(r.ok && r.skin).toMatchObject({ id: "x-1", author: "Me", tags: ["a"], createdAt: "2020-01-01T00:00:00Z" });
    expect(r.ok && r.skin.tokens.warn).toBe(BASE_TOKENS.warn);
  });

  it("exports with two-space indentation that imports back", () => {
    const text = exportSkinText(PRESET_SKINS[3]);
    expect(text.split("\n")[1]).toBe('  "id": "dracula-noir",');
    const r = parseSkinText(text, now);
    expect(r.ok && r.skin.tokens).toEqual({ ...BASE_TOKENS, ...PRESET_SKINS[3].tokens });
  });

  it.each([
    ["Purple Rain", "purple-rain-skin.json"],
    ["Coffee & Vinyl", "coffee---vinyl-skin.json"],
    ["Über_Skin-2", "-ber_skin-2-skin.json"],
    ["../../etc", "------etc-skin.json"],
  ])("the file of %j is %s", (name, file) => {
    expect(skinFileName(name)).toBe(file);
  });
});

describe("contrast", () => {
  it.each([
    ["#fff", "#000", 21, "AAA"],
    ["#777", "#fff", 4.48, "Fail"],
    ["000000", "#ffffff", 21, "AAA"],
    ["#767676", "#ffffff", 4.54, "AA"],
    ["rgb(0,0,0)", "#fff", 1, "Fail"],
    ["#ggg", "#000", 1, "Fail"],
  ])("%s on %s is %s (%s)", (fg, bg, ratio, grade) => {
    expect(contrastRatio(fg, bg)).toBe(ratio);
    expect(contrastGrade(contrastRatio(fg, bg))).toBe(grade);
  });

  it("grades at the thresholds", () => {
    expect([contrastGrade(7), contrastGrade(6.99), contrastGrade(4.5), contrastGrade(4.49)]).toEqual([
      "AAA",
      "AA",
      "AA",
      "Fail",
    ]);
  });

  it("every preset keeps its text, accent and status pills readable", () => {
    for (const p of PRESET_SKINS) {
      const t = p.tokens;
      expect(contrastRatio(t.tx1, t.bgBase), `${p.id} text`).toBeGreaterThanOrEqual(7);
      expect(contrastRatio(t.accentFg, t.accent), `${p.id} accent`).toBeGreaterThanOrEqual(3);
      expect(contrastRatio(t.activeFg, t.active), `${p.id} active`).toBeGreaterThanOrEqual(3);
      expect(contrastRatio(t.warnFg, t.warn), `${p.id} warn`).toBeGreaterThanOrEqual(3);
    }
    expect(PRESET_SKINS).toHaveLength(14);
  });
});

describe("the names the picker and the gallery show", () => {
  it("are the interface's own, under the ids that stored choices and skins keep", () => {
    const label = (id: string) => BUILTIN_THEMES.find((t) => t.id === id)?.label;
    expect([label("lcars"), label("word95")]).toEqual(["Flight Deck", "Retro Desktop"]);
    const name = (id: string) => PRESET_SKINS.find((p) => p.id === id)?.name;
    const ids = [
      "cyberpunk-2077",
      "synthwave-84",
      "dracula-noir",
      "monokai-pro",
      "premium-cyber-tron",
      "premium-tokyo-neon",
      "premium-laser-bowling",
      "premium-purple-rain",
    ];
    expect(ids.map(name)).toEqual([
      "Acid Chrome Night",
      "Palm Horizon",
      "Nocturne Gothic",
      "Graphite Pro",
      "Cyber-Grid Racer Edition",
      "Tokyo Afterhours",
      "Black-Light Lanes",
      "Royal Downpour",
    ]);
    const shown = [
      ...BUILTIN_THEMES.flatMap((t) => [t.label, t.description]),
      ...PRESET_SKINS.flatMap((p) => [p.name, p.description, ...(p.tags ?? [])]),
    ].join(" | ");
    expect(shown).not.toMatch(
      /lcars|word 95|cyberpunk 2077|\btron\b|monokai|dracula|synthwave (19)?84|purple.rain|midnight club|cosmic (laser )?bowling/i,
    );
  });
});
