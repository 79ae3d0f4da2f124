// @vitest-environment node
// The title-screen thumbnails the build paints: four distinct JPEG pictures of 300 × 216 with
// something on them, the same bytes on every run.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import jpeg from "jpeg-js";
import { describe, expect, it } from "vitest";
import { BACKGROUNDS, encodeBackground, writeBackgrounds } from "../../scripts/gen-backgrounds.mjs";
import { TEMPLATES } from "../../src/studio/look";

// The spread of the picture's brightness: a blank or flat picture has next to none.
function spread(data: Uint8Array): number {
  const lum: number[] = [];
  for (let i = 0; i < data.length; i += 4) lum.push(0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2]);
  const mean = lum.reduce((a, b) => a + b, 0) / lum.length;
  return Math.sqrt(lum.reduce((a, b) => a + (b - mean) ** 2, 0) / lum.length);
}

describe("the painted title-screen thumbnails", () => {
  it("writes one 300 × 216 JPEG for each template that names a picture, each its own and none flat", () => {
    const dir = mkdtempSync(join(tmpdir(), "orv-thumbs-"));
    try {
      const files = writeBackgrounds(dir);
      expect(files.map((f) => `/nb-backgrounds/${f.slice(dir.length + 1)}`)).toEqual(
        TEMPLATES.flatMap((t) => (t.thumbnail ? [t.thumbnail] : [])),
      );
      const bytes = files.map((f) => readFileSync(f));
      const seen = new Set<string>();
      for (const b of bytes) {
        expect(b.subarray(0, 2).toString("hex")).toBe("ffd8");
        const picture = jpeg.decode(b, { useTArray: true });
        expect([picture.width, picture.height]).toEqual([300, 216]);
        expect(spread(picture.data)).toBeGreaterThan(20);
        seen.add(b.toString("base64"));
      }
      expect(seen.size).toBe(BACKGROUNDS.length);
      // Nothing random or clock-bound goes in: painting again gives the same bytes.
      expect(encodeBackground("bg4").equals(bytes[3])).toBe(true);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60_000);
});
