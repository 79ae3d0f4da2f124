#!/usr/bin/env node
// Paints the track studio's four title-screen thumbnails (bg1 to bg4) and writes them as JPEG
// pictures of 300 × 216 into a folder (default public/nb-backgrounds, which the build copies to
// dist/nb-backgrounds). They only illustrate the choice; the stem service renders the real screen.
// Every picture comes from plain arithmetic and fixed seeds, so the same script writes the same
// bytes on every machine; nothing is downloaded. Skips the work when every picture is newer than
// this script (--force paints them anyway).
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import jpeg from "jpeg-js";

export const WIDTH = 300;
export const HEIGHT = 216;
export const QUALITY = 86;
export const BACKGROUNDS = ["bg1", "bg2", "bg3", "bg4"];
// Samples per pixel along each axis: shapes are point-sampled and averaged, which smooths edges.
const SS = 4;

// ---- colours and numbers ----
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
const mix = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
const clamp01 = (t) => (t < 0 ? 0 : t > 1 ? 1 : t);
const smooth = (e0, e1, x) => {
  const t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
};

// A small seeded generator (mulberry32).
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function hash2(ix, iy, seed) {
  let h = (Math.imul(ix, 374761393) + Math.imul(iy, 668265263) + Math.imul(seed, 1442695041)) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

// Smooth value noise in [0, 1]: two octaves of a hashed grid.
function noise(x, y, seed) {
  const one = (x, y, s) => {
    const ix = Math.floor(x);
    const iy = Math.floor(y);
    const fx = x - ix;
    const fy = y - iy;
    const sx = fx * fx * (3 - 2 * fx);
    const sy = fy * fy * (3 - 2 * fy);
    const a = hash2(ix, iy, s);
    const b = hash2(ix + 1, iy, s);
    const c = hash2(ix, iy + 1, s);
    const d = hash2(ix + 1, iy + 1, s);
    return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
  };
  return one(x, y, seed) * 0.65 + one(x * 2.1, y * 2.1, seed + 7) * 0.35;
}

// Colour stops [[t, "#rrggbb"], ...] along t in [0, 1].
function ramp(stops) {
  const s = stops.map(([t, c]) => [t, hex(c)]);
  return (t) => {
    if (t <= s[0][0]) return s[0][1];
    for (let i = 1; i < s.length; i++) {
      if (t <= s[i][0]) return mix(s[i - 1][1], s[i][1], (t - s[i - 1][0]) / (s[i][0] - s[i - 1][0]));
    }
    return s[s.length - 1][1];
  };
}
const vertical = (y0, y1, stops) => {
  const r = ramp(stops);
  return (_x, y) => r((y - y0) / (y1 - y0));
};
const radial = (cx, cy, radius, stops) => {
  const r = ramp(stops);
  return (x, y) => r(Math.hypot(x - cx, y - cy) / radius);
};

// ---- shapes: a distance (negative inside for areas) and the box it can touch ----
const FULL = [0, 0, WIDTH, HEIGHT];

function segDist(x, y, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const len = dx * dx + dy * dy;
  const t = len === 0 ? 0 : clamp01(((x - ax) * dx + (y - ay) * dy) / len);
  return Math.hypot(x - ax - t * dx, y - ay - t * dy);
}

function boxOf(points) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

const circle = (cx, cy, r) => ({ d: (x, y) => Math.hypot(x - cx, y - cy) - r, box: [cx - r, cy - r, cx + r, cy + r] });
const ring = (cx, cy, r) => ({
  d: (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r),
  box: [cx - r, cy - r, cx + r, cy + r],
});

// An ellipse turned by `angle` radians; the distance is a close estimate (the level's value over
// its gradient), which is enough for edges and glows.
function ellipse(cx, cy, rx, ry, angle = 0) {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const m = Math.max(rx, ry);
  return {
    d: (x, y) => {
      const u = (x - cx) * c + (y - cy) * s;
      const v = -(x - cx) * s + (y - cy) * c;
      const k0 = Math.hypot(u / rx, v / ry);
      const k1 = Math.hypot(u / (rx * rx), v / (ry * ry));
      return k1 === 0 ? -Math.min(rx, ry) : (k0 * (k0 - 1)) / k1;
    },
    box: [cx - m, cy - m, cx + m, cy + m],
  };
}

function rect(x0, y0, x1, y1, r = 0) {
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const hx = (x1 - x0) / 2 - r;
  const hy = (y1 - y0) / 2 - r;
  return {
    d: (x, y) => {
      const qx = Math.abs(x - cx) - hx;
      const qy = Math.abs(y - cy) - hy;
      return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
    },
    box: [x0, y0, x1, y1],
  };
}

// The outline of a shape that has an inside.
const outline = (shape) => ({ d: (x, y) => Math.abs(shape.d(x, y)), box: shape.box });

// A polyline: the distance to its nearest segment (it has no inside).
function path(points) {
  return {
    d: (x, y) => {
      let best = Infinity;
      for (let i = 1; i < points.length; i++) best = Math.min(best, segDist(x, y, ...points[i - 1], ...points[i]));
      return best;
    },
    box: boxOf(points),
  };
}

// A closed polygon, inside by the even-odd rule.
function poly(points) {
  const edge = path([...points, points[0]]);
  return {
    d: (x, y) => {
      let inside = false;
      for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
        const [xi, yi] = points[i];
        const [xj, yj] = points[j];
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
      const d = edge.d(x, y);
      return inside ? -d : d;
    },
    box: edge.box,
  };
}

// Points along a quadratic curve.
function curve([x0, y0], [cx, cy], [x1, y1], n = 16) {
  const out = [];
  for (let i = 0; i <= n; i++) {
    const t = i / n;
    const a = (1 - t) * (1 - t);
    const b = 2 * (1 - t) * t;
    const c = t * t;
    out.push([a * x0 + b * cx + c * x1, a * y0 + b * cy + c * y1]);
  }
  return out;
}

// A four-pointed sparkle.
function sparkle(cx, cy, long, short) {
  const pts = [];
  for (let i = 0; i < 8; i++) {
    const a = (i * Math.PI) / 4 - Math.PI / 2;
    const r = i % 2 === 0 ? long : short;
    pts.push([cx + Math.cos(a) * r, cy + Math.sin(a) * r]);
  }
  return poly(pts);
}

const mirrorY = (shape, axis) => ({
  d: (x, y) => shape.d(x, 2 * axis - y),
  box: [shape.box[0], 2 * axis - shape.box[3], shape.box[2], 2 * axis - shape.box[1]],
});

// ---- the painter: a supersampled RGB buffer that layers are composited into ----
function painter() {
  const w = WIDTH * SS;
  const h = HEIGHT * SS;
  const px = new Float32Array(w * h * 3);

  function blend(i, c, a, add) {
    if (add) {
      px[i] += c[0] * a;
      px[i + 1] += c[1] * a;
      px[i + 2] += c[2] * a;
    } else {
      const k = Math.min(1, a);
      px[i] += (c[0] - px[i]) * k;
      px[i + 1] += (c[1] - px[i + 1]) * k;
      px[i + 2] += (c[2] - px[i + 2]) * k;
    }
  }

  const range = (box) => [
    Math.max(0, Math.floor(box[0])),
    Math.max(0, Math.floor(box[1])),
    Math.min(WIDTH, Math.ceil(box[2])),
    Math.min(HEIGHT, Math.ceil(box[3])),
  ];

  // Runs `alpha` over the samples of `box`; where it is above 0 the colour is laid over what is
  // there (or added to it, for light). A soft layer (light, gradients) has no edges to smooth and
  // is worked out once per pixel.
  function layer(alpha, colour, box = FULL, { opacity = 1, add = false, soft = false } = {}) {
    const [x0, y0, x1, y1] = range(box);
    const paint = typeof colour === "function" ? colour : () => colour;
    for (let py = y0; py < y1; py++) {
      for (let qx = x0; qx < x1; qx++) {
        if (soft) {
          const a = alpha(qx + 0.5, py + 0.5) * opacity;
          if (!(a > 0)) continue;
          const c = paint(qx + 0.5, py + 0.5);
          for (let j = 0; j < SS; j++)
            for (let i = 0; i < SS; i++) blend(((py * SS + j) * w + qx * SS + i) * 3, c, a, add);
          continue;
        }
        for (let j = 0; j < SS; j++) {
          const y = py + (j + 0.5) / SS;
          for (let i = 0; i < SS; i++) {
            const x = qx + (i + 0.5) / SS;
            const a = alpha(x, y) * opacity;
            if (a > 0) blend(((py * SS + j) * w + qx * SS + i) * 3, paint(x, y), a, add);
          }
        }
      }
    }
  }

  // The samples where the distance `d` is at most `limit`. Distances change by at most one per
  // pixel travelled, so a pixel whose centre lies well outside (or inside) is decided at once.
  function shapeLayer(d, limit, colour, box, { opacity = 1, add = false } = {}) {
    const [x0, y0, x1, y1] = range(box);
    const paint = typeof colour === "function" ? colour : () => colour;
    for (let py = y0; py < y1; py++) {
      for (let qx = x0; qx < x1; qx++) {
        const centre = d(qx + 0.5, py + 0.5) - limit;
        if (centre > 1) continue;
        const whole = centre < -1;
        for (let j = 0; j < SS; j++) {
          const y = py + (j + 0.5) / SS;
          for (let i = 0; i < SS; i++) {
            const x = qx + (i + 0.5) / SS;
            if (whole || d(x, y) <= limit) blend(((py * SS + j) * w + qx * SS + i) * 3, paint(x, y), opacity, add);
          }
        }
      }
    }
  }

  const grow = (box, by) => [box[0] - by, box[1] - by, box[2] + by, box[3] + by];
  const clip = (box, to) => [
    Math.max(box[0], to[0]),
    Math.max(box[1], to[1]),
    Math.min(box[2], to[2]),
    Math.min(box[3], to[3]),
  ];

  const p = {
    layer,
    fill(shape, colour, o = {}) {
      shapeLayer(shape.d, 0, colour, clip(grow(shape.box, 1), o.clip ?? FULL), o);
    },
    stroke(shape, width, colour, o = {}) {
      shapeLayer(shape.d, width / 2, colour, clip(grow(shape.box, width), o.clip ?? FULL), o);
    },
    // Light falling off around a shape (an area glows from its edge outwards).
    glow(shape, radius, colour, o = {}) {
      layer(
        (x, y) => {
          const d = Math.max(0, shape.d(x, y)) / radius;
          return d > 3 ? 0 : Math.exp(-d * d);
        },
        colour,
        clip(grow(shape.box, radius * 3), o.clip ?? FULL),
        { add: true, soft: true, ...o },
      );
    },
    // A neon tube: a wide halo, a tight glow, the coloured tube and its near-white core.
    neon(shape, colour, width = 3, o = {}) {
      p.glow(shape, 9, colour, { opacity: 0.32, ...o });
      p.glow(shape, 3, colour, { opacity: 0.55, ...o });
      p.stroke(shape, width, colour, o);
      p.stroke(shape, width * 0.4, mix(colour, [1, 1, 1], 0.7), o);
    },
    // The average of each pixel's samples, as RGBA bytes.
    finish() {
      const out = new Uint8Array(WIDTH * HEIGHT * 4);
      const n = SS * SS;
      for (let y = 0; y < HEIGHT; y++) {
        for (let x = 0; x < WIDTH; x++) {
          let r = 0;
          let g = 0;
          let b = 0;
          for (let j = 0; j < SS; j++) {
            for (let i = 0; i < SS; i++) {
              const k = ((y * SS + j) * w + x * SS + i) * 3;
              r += clamp01(px[k]);
              g += clamp01(px[k + 1]);
              b += clamp01(px[k + 2]);
            }
          }
          const o = (y * WIDTH + x) * 4;
          out[o] = Math.round((r / n) * 255);
          out[o + 1] = Math.round((g / n) * 255);
          out[o + 2] = Math.round((b / n) * 255);
          out[o + 3] = 255;
        }
      }
      return out;
    },
  };
  return p;
}

const ALL = () => 1;

// ---- the four scenes ----

// 🍸 Stage Neon: a club's brick wall with a neon cocktail sign, its reflection on a glossy floor.
function stageNeon(p) {
  const FLOOR = 170;
  p.layer(
    ALL,
    vertical(0, HEIGHT, [
      [0, "#0b0616"],
      [0.76, "#1d0d31"],
      [0.79, "#0b0512"],
      [1, "#040207"],
    ]),
    FULL,
    { soft: true },
  );
  // Mortar lines of the brick wall.
  p.layer(
    (x, y) => {
      const row = Math.floor(y / 11);
      const off = (row % 2) * 14;
      return y % 11 < 1 || (x + off) % 28 < 1 ? 0.55 : 0;
    },
    hex("#060209"),
    [0, 0, WIDTH, FLOOR],
  );
  // Each brick a little lighter or darker.
  p.layer(
    (x, y) => {
      const row = Math.floor(y / 11);
      return 0.08 * hash2(Math.floor((x + (row % 2) * 14) / 28), row, 11);
    },
    hex("#6d3c8f"),
    [0, 0, WIDTH, FLOOR],
    { add: true, soft: true },
  );
  // The sign washes the wall around it.
  p.layer(
    (x, y) => 0.5 * Math.exp(-(((x - 150) / 120) ** 2) - ((y - 86) / 70) ** 2),
    hex("#6a1f8a"),
    [0, 0, WIDTH, FLOOR],
    { add: true, soft: true },
  );

  const pink = hex("#ff3d9a");
  const cyan = hex("#27e1ff");
  const lime = hex("#b6ff3b");
  const gold = hex("#ffd34d");
  const sign = [
    [outline(rect(62, 24, 238, 146, 16)), pink, 3],
    [
      path([
        [104, 56],
        [196, 56],
        [150, 100],
        [104, 56],
      ]),
      cyan,
      3,
    ],
    [
      path([
        [150, 100],
        [150, 127],
      ]),
      cyan,
      3,
    ],
    [
      path([
        [126, 129],
        [174, 129],
      ]),
      cyan,
      3,
    ],
    [
      path([
        [118, 64],
        [182, 64],
      ]),
      cyan,
      1.6,
    ],
    [
      path([
        [172, 40],
        [146, 76],
      ]),
      lime,
      2,
    ],
    [ring(151, 70, 5.5), lime, 2],
    [sparkle(86, 48, 9, 2.2), gold, 0],
    [sparkle(214, 116, 7, 1.8), gold, 0],
  ];
  for (const [shape, colour, width] of sign) {
    if (width > 0) p.neon(shape, colour, width);
    else {
      p.glow(shape, 5, colour, { opacity: 0.6 });
      p.fill(shape, mix(colour, [1, 1, 1], 0.5));
    }
  }
  // The glossy floor and the sign's reflection in it.
  const floor = [0, FLOOR, WIDTH, HEIGHT];
  p.layer((x, y) => 0.35 * (1 - (y - FLOOR) / (HEIGHT - FLOOR)), hex("#3a1450"), floor, { add: true, soft: true });
  for (const [shape, colour, width] of sign) {
    if (width === 0) continue;
    const m = mirrorY(shape, FLOOR + 2);
    p.glow(m, 6, colour, { opacity: 0.18, clip: floor });
    p.stroke(m, width, colour, { opacity: 0.22, clip: floor });
  }
  p.stroke(
    path([
      [0, FLOOR],
      [WIDTH, FLOOR],
    ]),
    1,
    hex("#ff6ab8"),
    { opacity: 0.4 },
  );
  // Soft bokeh of the club's other lights.
  const r = rng(21);
  for (let i = 0; i < 14; i++) {
    const x = r() * WIDTH;
    const y = 8 + r() * 60;
    const side = x < 60 || x > 240;
    if (!side) continue;
    p.glow(circle(x, y, 2 + r() * 6), 5, [pink, cyan, hex("#a66cff")][i % 3], { opacity: 0.22 });
  }
}

// 🎸 Concert Spotlight: beams through haze from a lighting truss onto a guitarist, and the crowd.
function concertSpotlight(p) {
  const STAGE = 182;
  p.layer(
    ALL,
    radial(150, 190, 250, [
      [0, "#3d2654"],
      [0.45, "#1a0f28"],
      [1, "#040208"],
    ]),
    FULL,
    { soft: true },
  );
  // Haze.
  p.layer((x, y) => 0.22 * noise(x / 38, y / 26, 5), hex("#7d6aa0"), FULL, { add: true, soft: true });

  const beams = [
    [44, 18, 112, "#ffe9b8"],
    [98, 18, 136, "#8fb0ff"],
    [150, 18, 150, "#fff4dc"],
    [202, 18, 164, "#ff8fc8"],
    [256, 18, 188, "#ffe9b8"],
  ];
  for (const [x0, y0, x1, c] of beams) {
    const colour = hex(c);
    p.layer(
      (x, y) => {
        const t = (y - y0) / (STAGE - y0);
        if (t < 0 || t > 1) return 0;
        const cx = x0 + (x1 - x0) * t;
        const hw = 3 + 30 * t;
        const u = Math.abs(x - cx) / hw;
        const haze = 0.55 + 0.6 * noise(x / 30, y / 20, 9);
        return (1 - smooth(0.45, 1, u)) * (0.5 - 0.25 * t) * haze;
      },
      colour,
      [Math.min(x0, x1) - 40, y0, Math.max(x0, x1) + 40, STAGE],
      { add: true, soft: true },
    );
    p.glow(ellipse(x1, STAGE + 3, 26, 5), 6, colour, { opacity: 0.5 });
  }
  // The truss and its lamps.
  p.fill(rect(14, 6, 286, 15, 2), hex("#1d1b24"));
  const lattice = [];
  for (let x = 16; x <= 284; x += 8) lattice.push([x, (x / 8) % 2 < 1 ? 7 : 14]);
  p.stroke(path(lattice), 1, hex("#3a3744"));
  for (const [x0, y0] of beams) {
    p.glow(circle(x0, y0, 3), 4, hex("#fff4dc"), { opacity: 0.9 });
    p.fill(circle(x0, y0, 3.4), hex("#fffbef"));
  }
  // The stage.
  p.fill(rect(0, STAGE, WIDTH, HEIGHT), hex("#0b0810"));
  for (const [, , x1, c] of beams) p.glow(ellipse(x1, STAGE + 4, 22, 4), 5, hex(c), { opacity: 0.45 });

  // The guitarist, a silhouette against the centre beam, with a rim of its light.
  const dark = hex("#030205");
  p.glow(circle(150, 122, 6.5), 1.6, hex("#fff4dc"), { opacity: 0.35 });
  p.fill(circle(150, 122, 6.5), dark);
  p.fill(
    poly([
      [142, 129],
      [158, 129],
      [160, 158],
      [140, 158],
    ]),
    dark,
  );
  p.fill(
    poly([
      [141, 157],
      [149, 157],
      [144, 184],
      [137, 184],
    ]),
    dark,
  );
  p.fill(
    poly([
      [151, 157],
      [159, 157],
      [163, 184],
      [156, 184],
    ]),
    dark,
  );
  p.stroke(
    path([
      [143, 132],
      [136, 148],
      [146, 156],
    ]),
    4,
    dark,
  );
  p.stroke(
    path([
      [157, 132],
      [166, 142],
      [174, 138],
    ]),
    4,
    dark,
  );
  p.fill(ellipse(145, 156, 11, 7.5, -0.45), dark);
  p.stroke(
    path([
      [150, 152],
      [184, 132],
    ]),
    2.6,
    dark,
  );
  p.stroke(
    path([
      [183, 132],
      [189, 128],
    ]),
    4,
    dark,
  );

  // The crowd in front of the stage.
  const r = rng(33);
  for (let x = -6; x < WIDTH + 10; x += 13 + r() * 6) {
    const head = 8 + r() * 3;
    const top = 190 + r() * 8;
    p.fill(circle(x, top, head * 0.62), dark);
    p.fill(ellipse(x, top + head + 10, head * 1.35, head * 1.1), dark);
    if (r() < 0.28) {
      const side = r() < 0.5 ? -1 : 1;
      p.stroke(
        path([
          [x + side * head * 0.8, top + head],
          [x + side * (head + 4), top - 12],
          [x + side * (head + 3), top - 22],
        ]),
        3.6,
        dark,
      );
    }
  }
}

// 🌅 Sunset Horizon: a striped synthwave sun setting between mountains into the sea, palms aside.
function sunsetHorizon(p) {
  const HORIZON = 142;
  p.layer(
    ALL,
    vertical(0, HORIZON, [
      [0, "#100b3e"],
      [0.35, "#3f1a7c"],
      [0.62, "#b4208f"],
      [0.86, "#ff6b3d"],
      [1, "#ffc26b"],
    ]),
    [0, 0, WIDTH, HORIZON],
    { soft: true },
  );
  const r = rng(7);
  for (let i = 0; i < 46; i++) {
    const x = r() * WIDTH;
    const y = r() * 72;
    p.fill(circle(x, y, 0.45 + r() * 0.6), hex("#fff6ff"), { opacity: 0.9 - y / 90 });
  }
  // The sun, cut by bands that widen towards the horizon.
  const sunColour = vertical(68, 142, [
    [0, "#fff3a0"],
    [0.55, "#ffb05a"],
    [1, "#ff4f7e"],
  ]);
  p.layer(
    (x, y) => 0.5 * Math.exp(-((Math.hypot(x - 150, y - 118) / 82) ** 2)),
    hex("#ff7a59"),
    [0, 0, WIDTH, HORIZON],
    { add: true, soft: true },
  );
  p.layer(
    (x, y) => {
      if (Math.hypot(x - 150, y - 118) > 52) return 0;
      if (y > 98) {
        const s = (y - 98) / 8;
        if (s - Math.floor(s) > 1 - (0.14 + 0.09 * Math.floor(s))) return 0;
      }
      return 1;
    },
    sunColour,
    [96, 64, 204, HORIZON],
  );
  // Mountains on both sides, the far range with a glowing ridge.
  const farLeft = [
    [0, HORIZON],
    [0, 112],
    [20, 104],
    [44, 118],
    [70, 92],
    [96, 114],
    [112, 108],
    [132, HORIZON],
  ];
  const farRight = [
    [168, HORIZON],
    [186, 112],
    [204, 120],
    [230, 96],
    [256, 114],
    [278, 102],
    [300, 110],
    [300, HORIZON],
  ];
  for (const m of [farLeft, farRight]) {
    p.fill(poly(m), hex("#4b1a70"));
    p.stroke(path(m.slice(1, -1)), 0.9, hex("#ff5fd2"), { opacity: 0.8 });
    p.glow(path(m.slice(1, -1)), 2.5, hex("#ff5fd2"), { opacity: 0.25 });
  }
  p.fill(
    poly([
      [0, HORIZON],
      [0, 124],
      [30, 116],
      [58, 130],
      [84, 122],
      [104, HORIZON],
    ]),
    hex("#260b40"),
  );
  p.fill(
    poly([
      [196, HORIZON],
      [222, 124],
      [248, 132],
      [272, 118],
      [300, 126],
      [300, HORIZON],
    ]),
    hex("#260b40"),
  );
  // The sea, the horizon line and the sun's broken reflection.
  p.layer(
    ALL,
    vertical(HORIZON, HEIGHT, [
      [0, "#ff8a4c"],
      [0.22, "#a8287f"],
      [1, "#130932"],
    ]),
    [0, HORIZON, WIDTH, HEIGHT],
    { soft: true },
  );
  p.layer((x, y) => 0.14 * noise(x / 6, y / 1.6, 3), hex("#ffffff"), [0, HORIZON, WIDTH, HEIGHT], {
    add: true,
    soft: true,
  });
  p.stroke(
    path([
      [0, HORIZON],
      [WIDTH, HORIZON],
    ]),
    0.8,
    hex("#ffe0b0"),
  );
  for (let k = 0; k < 15; k++) {
    const y = HORIZON + 3 + k * 4.4;
    const half = 44 - k * 2.2 + (r() - 0.5) * 8;
    const shift = (r() - 0.5) * 6;
    p.fill(rect(150 - half + shift, y, 150 + half + shift, y + 1.3 + k * 0.05, 0.6), hex("#ffd27a"), {
      opacity: 0.8 - k * 0.045,
    });
  }
  // Two palms in silhouette.
  const palm = (base, crown, size) => {
    const dark = hex("#12041f");
    const trunk = curve(base, [base[0] + (crown[0] - base[0]) * 0.2, (base[1] + crown[1]) / 2], crown, 12);
    for (let i = 1; i < trunk.length; i++)
      p.stroke(path([trunk[i - 1], trunk[i]]), size * (0.16 - 0.08 * (i / trunk.length)), dark);
    for (let f = 0; f < 7; f++) {
      const a = -Math.PI + (f / 6) * Math.PI + (f % 2) * 0.12;
      const len = size * (0.75 + (0.25 * ((f * 37) % 5)) / 4);
      const end = [crown[0] + Math.cos(a) * len, crown[1] + Math.sin(a) * len * 0.45 + len * 0.35];
      const ctrl = [crown[0] + Math.cos(a) * len * 0.55, crown[1] - len * 0.28];
      const frond = curve(crown, ctrl, end, 12);
      p.stroke(path(frond), size * 0.055, dark);
      for (let i = 2; i < frond.length; i++) {
        const [x, y] = frond[i];
        const leaf = size * 0.16 * (1 - i / frond.length);
        p.stroke(
          path([
            [x, y],
            [x - leaf * 0.4, y + leaf],
          ]),
          size * 0.025,
          dark,
        );
        p.stroke(
          path([
            [x, y],
            [x + leaf * 0.4, y + leaf],
          ]),
          size * 0.025,
          dark,
        );
      }
    }
  };
  palm([22, 220], [52, 118], 48);
  palm([292, 220], [268, 140], 36);
}

// ✨ Disco Nights: a mirror ball throwing lasers over a glowing dance floor, sparkles all around.
function discoNights(p) {
  const BALL = [150, 60, 30];
  const FLOOR = 172;
  p.layer(
    ALL,
    vertical(0, HEIGHT, [
      [0, "#0b0419"],
      [0.75, "#1c0934"],
      [1, "#0d0418"],
    ]),
    FULL,
    { soft: true },
  );
  p.layer((x, y) => 0.55 * Math.exp(-((Math.hypot(x - BALL[0], y - BALL[1]) / 110) ** 2)), hex("#7a2bd6"), FULL, {
    add: true,
    soft: true,
  });
  // Spots of light the ball throws on the walls.
  const r = rng(44);
  const palette = ["#ff2e63", "#08d9d6", "#f9f871", "#a66cff", "#3bff6f"].map(hex);
  for (let i = 0; i < 60; i++) {
    const x = r() * WIDTH;
    const y = r() * (FLOOR - 6);
    if (Math.hypot(x - BALL[0], y - BALL[1]) < BALL[2] + 8) continue;
    p.glow(circle(x, y, 0.6 + r() * 1.2), 1.6, palette[i % palette.length], { opacity: 0.55 });
  }
  // The dance floor in perspective, each tile lit in its own colour.
  p.layer(
    (x, y) => (y >= FLOOR ? 1 : 0),
    (x, y) => {
      const z = y - FLOOR + 14;
      const u = ((x - 150) / z) * 5;
      const v = 160 / z;
      const fu = u - Math.floor(u);
      const fv = v - Math.floor(v);
      if (fu < 0.06 || fv < 0.08) return hex("#05020a");
      const h = hash2(Math.floor(u), Math.floor(v), 3);
      const c = palette[Math.floor(h * palette.length)];
      return mix([0.02, 0.01, 0.04], c, 0.35 + 0.5 * hash2(Math.floor(u), Math.floor(v), 4));
    },
    [0, FLOOR, WIDTH, HEIGHT],
  );
  p.layer(
    (x, y) => 0.5 * Math.exp(-(((x - 150) / 70) ** 2) - ((y - FLOOR) / 16) ** 2),
    hex("#ffffff"),
    [0, FLOOR, WIDTH, HEIGHT],
    { add: true, soft: true },
  );
  // Lasers: a fan from the ball and one from each top corner.
  const laser = (x0, y0, x1, y1, c) => {
    const beam = path([
      [x0, y0],
      [x1, y1],
    ]);
    p.glow(beam, 2.4, c, { opacity: 0.45 });
    p.stroke(beam, 0.8, mix(c, [1, 1, 1], 0.35), { opacity: 0.9, add: true });
  };
  for (let i = 0; i < 13; i++) {
    const a = Math.PI * (0.1 + (0.8 * i) / 12);
    laser(BALL[0], BALL[1], BALL[0] + Math.cos(a) * 320, BALL[1] + Math.sin(a) * 320, palette[i % palette.length]);
  }
  for (let i = 0; i < 5; i++) {
    laser(0, 0, 120 + i * 34, HEIGHT, palette[(i + 1) % palette.length]);
    laser(WIDTH, 0, 180 - i * 34, HEIGHT, palette[(i + 3) % palette.length]);
  }
  // The mirror ball: tiles by latitude and longitude, lit from the upper left, some flashing.
  p.stroke(
    path([
      [150, 0],
      [150, BALL[1] - BALL[2]],
    ]),
    1.2,
    hex("#8a93a8"),
  );
  p.glow(circle(...BALL), 8, hex("#c9b8ff"), { opacity: 0.5 });
  const light = [-0.5, -0.6, 0.62];
  p.layer(
    (x, y) => (Math.hypot(x - BALL[0], y - BALL[1]) <= BALL[2] ? 1 : 0),
    (x, y) => {
      const nx = (x - BALL[0]) / BALL[2];
      const ny = (y - BALL[1]) / BALL[2];
      const nz = Math.sqrt(Math.max(0, 1 - nx * nx - ny * ny));
      const lat = Math.asin(Math.max(-1, Math.min(1, ny)));
      const lon = Math.atan2(nx, nz);
      const rows = 12;
      const ti = (lat / Math.PI + 0.5) * rows;
      const tj = ((lon / Math.PI) * rows * Math.max(0.2, Math.cos(lat))) / 1.0;
      const fi = ti - Math.floor(ti);
      const fj = tj - Math.floor(tj);
      const edge = 0.35 + 0.65 * nz;
      if (fi < 0.1 || fj < 0.1) return [0.06 * edge, 0.05 * edge, 0.09 * edge];
      const h = hash2(Math.floor(ti), Math.floor(tj), 8);
      const lit = Math.max(0, nx * light[0] + ny * light[1] + nz * light[2]);
      const flash = h > 0.9 ? 0.6 : 0;
      const tint = palette[Math.floor(hash2(Math.floor(ti), Math.floor(tj), 9) * palette.length)];
      const base = mix([0.55, 0.58, 0.68], tint, 0.25);
      const k = (0.22 + 0.75 * lit + flash) * edge;
      return [base[0] * k, base[1] * k, base[2] * k];
    },
    [BALL[0] - BALL[2], BALL[1] - BALL[2], BALL[0] + BALL[2], BALL[1] + BALL[2]],
  );
  // Sparkles.
  const places = [
    [52, 34, 10],
    [248, 42, 12],
    [36, 120, 7],
    [266, 126, 8],
    [112, 22, 6],
    [196, 104, 7],
    [90, 150, 5],
    [222, 18, 5],
  ];
  for (const [x, y, s] of places) {
    const star = sparkle(x, y, s, s * 0.22);
    p.glow(star, 3, hex("#fff2b0"), { opacity: 0.55 });
    p.fill(star, hex("#fffdf2"));
  }
}

const SCENES = { bg1: stageNeon, bg2: concertSpotlight, bg3: sunsetHorizon, bg4: discoNights };

// The picture as RGBA bytes, 300 × 216.
export function paintBackground(id) {
  const scene = SCENES[id];
  if (!scene) throw new Error(`no title-screen thumbnail named ${id}`);
  const p = painter();
  scene(p);
  return { width: WIDTH, height: HEIGHT, data: p.finish() };
}

export function encodeBackground(id) {
  return jpeg.encode(paintBackground(id), QUALITY).data;
}

// Writes every picture into `dir` as "<id>.jpg"; answers the paths written.
export function writeBackgrounds(dir) {
  mkdirSync(dir, { recursive: true });
  return BACKGROUNDS.map((id) => {
    const file = join(dir, `${id}.jpg`);
    writeFileSync(file, encodeBackground(id));
    return file;
  });
}

const here = fileURLToPath(import.meta.url);
if (process.argv[1] && resolve(process.argv[1]) === here) {
  const args = process.argv.slice(2);
  const force = args.includes("--force");
  const outDir = resolve(args.find((a) => a !== "--force") ?? join(dirname(here), "..", "public", "nb-backgrounds"));
  const mine = statSync(here).mtimeMs;
  const fresh = BACKGROUNDS.every((id) => {
    const file = join(outDir, `${id}.jpg`);
    return existsSync(file) && statSync(file).mtimeMs >= mine;
  });
  if (force || !fresh) writeBackgrounds(outDir);
}
