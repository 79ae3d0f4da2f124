// Fitting a name to its box on the display windows: smaller type first, then two lines, then a cut.
import { describe, expect, it } from "vitest";
import { MIN_NAME_SCALE, fitName, lineCount } from "../../src/windows/fitText";

// Every character 10 px wide at the box's own type size.
const mono = (t: string) => t.length * 10;

describe("fitting a name", () => {
  it.each([
    ["a short name keeps its type", "Alice", 200, { scale: 1, lines: 1 }],
    ["a name that fills the box exactly keeps its type", "Alice", 50, { scale: 1, lines: 1 }],
    ["a little too long: smaller type on one line", "Alexandria", 80, { scale: 0.8, lines: 1 }],
    ["the smallest type that still fits on one line", "Alexandria", 60, { scale: 0.6, lines: 1 }],
    [
      "too long for one line: two lines at the largest type that wraps",
      "Ann Marie Smithson",
      100,
      { scale: 1, lines: 2 },
    ],
    ["a word is not broken while smaller type keeps it whole", "Bob Memphis-Delacroix", 110, { scale: 0.6, lines: 2 }],
    ["two lines of smaller type", "Jean-Baptiste Rousseau", 100, { scale: 0.75, lines: 2 }],
    ["a long single word is broken into two lines", "Konstantinopoulou", 80, { scale: 0.9, lines: 2 }],
    [
      "what not even two small lines hold is cut after them",
      "Maria Guadalupe Fernández de la Cruz",
      60,
      { scale: MIN_NAME_SCALE, lines: 2 },
    ],
    ["a box not laid out yet changes nothing", "Alice", 0, { scale: 1, lines: 1 }],
  ])("%s", (_, text, width, want) => {
    expect(fitName(text, width, mono)).toEqual(want);
  });

  it("counts wrapped lines by words, breaking a word wider than a line", () => {
    expect(lineCount("Bob Memphis-Delacroix", 110, mono)).toBe(3);
    expect(lineCount("Bob Memphis-Delacroix", 210, mono)).toBe(1);
    expect(lineCount("Ann Bo Cy", 60, mono)).toBe(2);
    expect(lineCount("Konstantinopoulou", 60, mono)).toBe(3);
    expect(lineCount("  ", 60, mono)).toBe(0);
  });
});
