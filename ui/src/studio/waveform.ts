// Drawing the stem's waveform under the word boxes. A long track at a high zoom is wider than
// one canvas may be, so the timeline is drawn in tiles side by side.
import { peakAt } from "./timing";

export const WAVE_HEIGHT = 140;
export const TILE_PX = 4000;

const VOCAL_GRADIENT = ["#06b6d4", "#10b981", "#06b6d4"];
const OTHER_GRADIENT = ["#818cf8", "#a855f7", "#818cf8"];

export interface Tile {
  left: number;
  width: number;
}

export function tiles(totalWidth: number): Tile[] {
  const out: Tile[] = [];
  for (let left = 0; left < totalWidth; left += TILE_PX)
    out.push({ left, width: Math.min(TILE_PX, totalWidth - left) });
  return out;
}

// Draws one tile: a faint line every second, bars 2 px wide every 3 px, each as high as the
// peak under its time (3 px at least) and centred, and the centre line.
export function drawTile(
  canvas: HTMLCanvasElement,
  tile: Tile,
  peaks: ArrayLike<number>,
  zoom: number,
  vocals: boolean,
  dpr: number,
): void {
  canvas.width = Math.max(1, Math.round(tile.width * dpr));
  canvas.height = Math.round(WAVE_HEIGHT * dpr);
  canvas.style.width = `${tile.width}px`;
  canvas.style.height = `${WAVE_HEIGHT}px`;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, tile.width, WAVE_HEIGHT);

  ctx.fillStyle = "rgba(255, 255, 255, 0.05)";
  for (let s = Math.ceil(tile.left / zoom); s * zoom < tile.left + tile.width; s++)
    ctx.fillRect(s * zoom - tile.left, 0, 1, WAVE_HEIGHT);

  const [a, b, c] = vocals ? VOCAL_GRADIENT : OTHER_GRADIENT;
  const gradient = ctx.createLinearGradient(0, 0, 0, WAVE_HEIGHT);
  gradient.addColorStop(0, a);
  gradient.addColorStop(0.5, b);
  gradient.addColorStop(1, c);
  ctx.fillStyle = gradient;
  // Bars sit on the timeline's own 3 px grid, so tiles join without a seam.
  const first = Math.ceil(tile.left / 3) * 3;
  for (let x = first; x < tile.left + tile.width; x += 3) {
    const h = Math.max(3, peakAt(peaks, x / zoom) * WAVE_HEIGHT * 0.85);
    ctx.fillRect(x - tile.left, (WAVE_HEIGHT - h) / 2, 2, h);
  }

  ctx.fillStyle = "rgba(255, 255, 255, 0.15)";
  ctx.fillRect(0, WAVE_HEIGHT / 2, tile.width, 1);
}
