#!/usr/bin/env node
// Synthesises the built-in sound effects into a folder (default public/sfx): one 16-bit PCM
// stereo 44 100 Hz WAV per effect and manifest.json with each file's SHA-256, RMS and peak.
// Every sound comes from fixed seeds and plain arithmetic, so the same script writes the same
// bytes on every machine; nothing is downloaded. Skips the work when the folder's manifest is
// newer than this script.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const RATE = 44100;
const here = fileURLToPath(import.meta.url);
const outDir = resolve(process.argv[2] ?? join(dirname(here), "..", "public", "sfx"));
const manifestPath = join(outDir, "manifest.json");
if (
  existsSync(manifestPath) &&
  statSync(manifestPath).mtimeMs >= statSync(here).mtimeMs &&
  !process.argv.includes("--force")
)
  process.exit(0);

// A small seeded generator (mulberry32), so the noise is the same on every run.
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

// A biquad filter (RBJ cookbook) run sample by sample.
function biquad(type, freq, q = 0.707) {
  let b0, b1, b2, a1, a2;
  let x1 = 0,
    x2 = 0,
    y1 = 0,
    y2 = 0;
  const set = (f) => {
    const w = (2 * Math.PI * Math.min(f, RATE * 0.45)) / RATE;
    const cos = Math.cos(w);
    const alpha = Math.sin(w) / (2 * q);
    const a0 = 1 + alpha;
    if (type === "lp") [b0, b1, b2] = [(1 - cos) / 2, 1 - cos, (1 - cos) / 2];
    else if (type === "hp") [b0, b1, b2] = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2];
    else [b0, b1, b2] = [alpha, 0, -alpha];
    [b0, b1, b2, a1, a2] = [b0 / a0, b1 / a0, b2 / a0, (-2 * cos) / a0, (1 - alpha) / a0];
  };
  set(freq);
  const run = (x) => {
    const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    [x2, x1, y2, y1] = [x1, x, y1, y];
    return y;
  };
  run.set = set;
  return run;
}

const saw = (ph) => 2 * (ph - Math.floor(ph + 0.5));
const square = (ph) => (ph - Math.floor(ph) < 0.5 ? 1 : -1);

// A buffer of `secs` seconds per side, filled by adding voices.
function stereo(secs) {
  const n = Math.round(secs * RATE);
  return [new Float64Array(n), new Float64Array(n)];
}

function addVoice(out, start, fn, pan = 0.5) {
  const [l, r] = out;
  const from = Math.max(0, Math.round(start * RATE));
  for (let i = from; i < l.length; i++) {
    const v = fn((i - from) / RATE, i / RATE);
    if (v === null) break;
    l[i] += v * Math.cos((pan * Math.PI) / 2) * Math.SQRT2;
    r[i] += v * Math.sin((pan * Math.PI) / 2) * Math.SQRT2;
  }
}

// A struck metal object: decaying inharmonic partials.
function metal(base, ratios, decay, seed) {
  const rnd = rng(seed);
  const phases = ratios.map(() => rnd());
  return (t) => {
    if (t > decay * 8) return null;
    let v = 0;
    ratios.forEach(
      (k, j) =>
        (v += (Math.sin(2 * Math.PI * (base * k * t + phases[j])) * Math.exp(-t / (decay / (1 + j * 0.6)))) / (1 + j)),
    );
    return v * Math.min(1, t / 0.002);
  };
}

const noiseBurst = (rnd, filter, len, decay) => (t) => (t > len ? null : filter(rnd() * 2 - 1) * Math.exp(-t / decay));

const EFFECTS = [
  {
    id: "airhorn",
    secs: 4,
    seed: 101,
    prompt: "three short celebratory air-horn honks",
    make(out, rnd) {
      [
        [0, 0.32],
        [0.42, 0.32],
        [0.84, 1.3],
      ].forEach(([at, len], k) => {
        const lp = biquad("lp", 3800);
        addVoice(
          out,
          at,
          (t) => {
            if (t > len + 0.06) return null;
            const f = 466 * (1 + 0.012 * Math.sin(2 * Math.PI * 6 * t)) * (t < 0.05 ? 0.9 + t * 2 : 1);
            const v = saw(f * t) + 0.8 * saw(f * 1.26 * t + 0.3) + 0.5 * saw(f * 1.5 * t + 0.6) + 0.02 * (rnd() - 0.5);
            const e = Math.min(1, t / 0.015) * (t > len ? Math.max(0, 1 - (t - len) / 0.06) : 1);
            return Math.tanh(2.2 * lp(v) * 0.5) * e;
          },
          0.45 + k * 0.05,
        );
      });
    },
  },
  {
    id: "applause",
    secs: 5,
    seed: 202,
    prompt: "a large audience applauding and cheering",
    make(out, rnd) {
      for (let k = 0; k < 420; k++) {
        const at = rnd() * 4.7;
        const bp = biquad("bp", 900 + rnd() * 2400, 1.4);
        addVoice(out, at, noiseBurst(rnd, bp, 0.02, 0.005 + rnd() * 0.006), rnd());
      }
      const cheer = [biquad("bp", 700, 2), biquad("bp", 1400, 2)];
      addVoice(out, 0, (t) => {
        const shape = Math.min(1, t / 0.4) * (t > 3.6 ? Math.max(0, 1 - (t - 3.6) / 1.4) : 1);
        return (
          (cheer[0](rnd() * 2 - 1) + cheer[1](rnd() * 2 - 1)) *
          0.9 *
          shape *
          (0.7 + 0.3 * Math.sin(2 * Math.PI * 1.3 * t))
        );
      });
    },
  },
  {
    id: "scratch",
    secs: 4,
    seed: 303,
    prompt: "rhythmic vinyl record scratches",
    make(out, rnd) {
      // A short "record" of a voiced sound, read forwards and back at a rhythmic speed.
      const rec = new Float64Array(RATE);
      const lp = biquad("lp", 2500);
      for (let i = 0; i < rec.length; i++) {
        const t = i / RATE;
        rec[i] = lp(saw(180 * t) * 0.6 + saw(270 * t) * 0.3 + (rnd() - 0.5) * 0.4);
      }
      const hp = biquad("hp", 300);
      let pos = RATE * 0.3;
      addVoice(out, 0, (t) => {
        if (t > 3.8) return null;
        const beat = (t * 4) % 1;
        const speed = (beat < 0.75 ? Math.sin(2 * Math.PI * beat * (4 / 3)) : 0) * 2.2;
        pos = Math.min(rec.length - 2, Math.max(0, pos + speed));
        const i = Math.floor(pos);
        const v = rec[i] + (rec[i + 1] - rec[i]) * (pos - i);
        return hp(v) * Math.min(1, Math.abs(speed));
      });
    },
  },
  {
    id: "rimshot",
    secs: 3,
    seed: 404,
    prompt: "two snare hits and a cymbal crash (comedy sting)",
    make(out, rnd) {
      for (const at of [0, 0.22]) {
        const hp = biquad("hp", 1200);
        addVoice(out, at, (t) =>
          t > 0.3
            ? null
            : hp(rnd() * 2 - 1) * 0.9 * Math.exp(-t / 0.06) + Math.sin(2 * Math.PI * 190 * t) * Math.exp(-t / 0.04),
        );
      }
      const hp = biquad("hp", 5000);
      const ring = metal(420, [1, 1.47, 2.09, 2.56, 3.71, 4.4], 0.9, 405);
      addVoice(
        out,
        0.44,
        (t) =>
          t > 2.5 ? null : (hp(rnd() * 2 - 1) * 0.8 * Math.exp(-t / 0.7) + 0.4 * ring(t)) * Math.min(1, t / 0.003),
        0.6,
      );
    },
  },
  {
    id: "siren",
    secs: 4,
    seed: 505,
    prompt: "an emergency siren rising and falling twice",
    peak: 0.5,
    make(out) {
      let ph = 0;
      addVoice(out, 0, (t) => {
        const f = 650 + 550 * (0.5 - 0.5 * Math.cos(Math.PI * t));
        ph += f / RATE;
        const v = Math.sin(2 * Math.PI * ph) + 0.25 * Math.sin(6 * Math.PI * ph);
        return v * Math.min(1, t / 0.05) * Math.min(1, (4 - t) / 0.08);
      });
    },
  },
  {
    id: "subdrop",
    secs: 4,
    seed: 606,
    prompt: "a deep descending bass drop with rumble",
    make(out, rnd) {
      let ph = 0;
      const lp = biquad("lp", 120);
      addVoice(out, 0, (t) => {
        const f = 30 + 130 * Math.exp(-t / 0.8);
        ph += f / RATE;
        return (
          (Math.sin(2 * Math.PI * ph) + 1.5 * lp(rnd() * 2 - 1)) *
          Math.min(1, t / 0.01) *
          Math.exp(-t / 1.6) *
          Math.min(1, (4 - t) / 0.1)
        );
      });
    },
  },
  {
    id: "recordbrake",
    secs: 3,
    seed: 707,
    prompt: "a turntable switched off, the record slowing to a stop",
    make(out) {
      let ph = 0;
      const lp = biquad("lp", 3000);
      addVoice(out, 0, (t) => {
        const speed = Math.max(0, 1 - t / 2.4) ** 1.6;
        ph += speed / RATE;
        const beat = (ph * 2) % 1;
        const music =
          saw(220 * ph) * 0.3 +
          saw(277 * ph) * 0.25 +
          saw(330 * ph) * 0.25 +
          Math.sin(2 * Math.PI * 55 * ph) * Math.exp(-beat * 8) * 0.9;
        return lp(music) * Math.min(1, speed * 3);
      });
    },
  },
  {
    id: "crickets",
    secs: 5,
    seed: 808,
    prompt: "crickets chirping at night",
    make(out, rnd) {
      for (const [pan, f, every] of [
        [0.3, 4400, 0.55],
        [0.75, 4950, 0.7],
      ]) {
        for (let at = rnd() * 0.3; at < 4.8; at += every * (0.9 + rnd() * 0.2)) {
          addVoice(
            out,
            at,
            (t) => {
              if (t > 0.16) return null;
              const pulse = (t % 0.05) / 0.05;
              return (
                Math.sin(2 * Math.PI * f * t) *
                Math.sin(Math.PI * Math.min(1, pulse / 0.7)) *
                (pulse < 0.7 ? 1 : 0) *
                0.6
              );
            },
            pan,
          );
        }
      }
      const lp = biquad("lp", 400);
      addVoice(out, 0, () => lp(rnd() * 2 - 1) * 0.15);
    },
  },
  {
    id: "cash",
    secs: 3,
    seed: 909,
    prompt: "a cash register bell and rattling coins",
    make(out, rnd) {
      addVoice(out, 0.05, metal(2100, [1, 2.76, 5.4], 0.45, 910), 0.5);
      const bp = biquad("bp", 1800, 0.8);
      addVoice(out, 0.0, noiseBurst(rnd, bp, 0.1, 0.02));
      for (let k = 0; k < 40; k++) {
        const at = 0.35 + rnd() * 2.1;
        addVoice(out, at, metal(3000 + rnd() * 4000, [1, 1.6, 2.3], 0.02 + rnd() * 0.03, 920 + k), rnd());
      }
    },
  },
  {
    id: "laser",
    secs: 3,
    seed: 1010,
    prompt: "three short science-fiction laser zaps",
    make(out) {
      [0, 0.55, 1.1].forEach((at, k) => {
        let ph = 0;
        addVoice(
          out,
          at,
          (t) => {
            if (t > 0.35) return null;
            const f = 180 + 2800 * Math.exp(-t / 0.07);
            ph += f / RATE;
            return (
              (square(ph) * 0.4 + Math.sin(2 * Math.PI * ph + 2 * Math.sin(2 * Math.PI * ph * 0.5))) *
              0.6 *
              Math.exp(-t / 0.15)
            );
          },
          0.3 + k * 0.2,
        );
      });
    },
  },
  {
    id: "micdrop",
    secs: 3,
    seed: 1111,
    prompt: "a microphone dropped on a wooden stage",
    make(out, rnd) {
      for (const [at, gain] of [
        [0.05, 1],
        [0.33, 0.35],
        [0.48, 0.15],
      ]) {
        const lp = biquad("lp", 900);
        const wood = metal(190, [1, 2.2, 3.9], 0.09, 1112);
        addVoice(out, at, (t) => {
          if (t > 1.2) return null;
          const thud = Math.sin(2 * Math.PI * (45 + 60 * Math.exp(-t / 0.03)) * t) * Math.exp(-t / 0.12);
          return gain * (thud + 0.8 * lp(rnd() * 2 - 1) * Math.exp(-t / 0.03) + 0.5 * wood(t));
        });
      }
      const ring = biquad("bp", 2800, 12);
      addVoice(out, 0.05, (t) => (t > 2.6 ? null : ring(rnd() * 2 - 1) * 0.5 * Math.exp(-t / 0.8)), 0.55);
    },
  },
  {
    id: "riser",
    secs: 4,
    seed: 1212,
    prompt: "a rising whoosh that stops sharply",
    make(out, rnd) {
      const bp = biquad("bp", 200, 3);
      let ph = 0;
      addVoice(out, 0, (t) => {
        if (t > 3.6) return null;
        const x = t / 3.6;
        bp.set(200 * 40 ** x);
        ph += (110 * 8 ** x) / RATE;
        return (bp(rnd() * 2 - 1) * 1.4 + saw(ph) * 0.15) * x * x * (t > 3.59 ? 0.5 : 1);
      });
    },
  },
  {
    id: "bell",
    secs: 4,
    seed: 1313,
    prompt: "a desk bell struck twice",
    make(out) {
      for (const at of [0, 0.65]) addVoice(out, at, metal(2350, [1, 2.32, 4.25, 6.1], 0.8, 1314), 0.5);
    },
  },
  {
    id: "laugh",
    secs: 4,
    seed: 1414,
    prompt: "a small group laughing",
    make(out, rnd) {
      for (let voice = 0; voice < 5; voice++) {
        const f0 = 150 + rnd() * 170;
        const formants = [biquad("bp", 700 + rnd() * 200, 5), biquad("bp", 1150 + rnd() * 250, 6)];
        const start = rnd() * 0.6;
        const syllables = 5 + Math.floor(rnd() * 5);
        const gap = 0.17 + rnd() * 0.06;
        let ph = 0;
        addVoice(
          out,
          start,
          (t) => {
            if (t > syllables * gap + 0.2) return null;
            const s = (t % gap) / gap;
            const n = Math.floor(t / gap);
            const f = f0 * (1 - 0.03 * n) * (1 + 0.1 * (1 - s));
            ph += f / RATE;
            const pulse = Math.exp(-((ph % 1) * 12)) + (rnd() - 0.5) * 0.3;
            const shape = n < syllables ? Math.sin(Math.PI * Math.min(1, s / 0.6)) * (s < 0.6 ? 1 : 0) : 0;
            return (formants[0](pulse) + formants[1](pulse) * 0.6) * shape;
          },
          0.2 + voice * 0.15,
        );
      }
    },
  },
];

// Normalises to a peak of 0.89 (lower for a steady tone, which sounds louder) and writes the WAV bytes.
function render(effect) {
  const out = stereo(effect.secs);
  effect.make(out, rng(effect.seed));
  let peak = 0;
  for (const ch of out) for (const v of ch) peak = Math.max(peak, Math.abs(v));
  const scale = peak > 0 ? (effect.peak ?? 0.89) / peak : 0;
  const n = out[0].length;
  const wav = Buffer.alloc(44 + n * 4);
  wav.write("RIFF", 0, "ascii");
  wav.writeUInt32LE(36 + n * 4, 4);
  wav.write("WAVEfmt ", 8, "ascii");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(2, 22);
  wav.writeUInt32LE(RATE, 24);
  wav.writeUInt32LE(RATE * 4, 28);
  wav.writeUInt16LE(4, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36, "ascii");
  wav.writeUInt32LE(n * 4, 40);
  let sum = 0;
  let top = 0;
  for (let i = 0; i < n; i++) {
    for (let c = 0; c < 2; c++) {
      const s = Math.max(-32768, Math.min(32767, Math.round(out[c][i] * scale * 32767)));
      wav.writeInt16LE(s, 44 + i * 4 + c * 2);
      const f = s / 32768;
      sum += f * f;
      top = Math.max(top, Math.abs(f));
    }
  }
  return { wav, rms: Math.sqrt(sum / (2 * n)), peak: top };
}

const round = (x) => Math.round(x * 10000) / 10000;
mkdirSync(outDir, { recursive: true });
const effects = [];
for (const e of EFFECTS) {
  const { wav, rms, peak } = render(e);
  writeFileSync(join(outDir, `${e.id}.wav`), wav);
  const entry = {
    id: e.id,
    prompt: e.prompt,
    seed: e.seed,
    duration_requested: e.secs,
    sha256: createHash("sha256").update(wav).digest("hex"),
    rms: round(rms),
  };
  // The manifest keeps a peak for the pad effects only, not for the two remote-only ones.
  if (e.id !== "bell" && e.id !== "laugh") entry.peak = round(peak);
  effects.push(entry);
}
const manifest = {
  format: "WAV PCM 16-bit stereo 44100 Hz",
  created: "2026-01-01",
  effects,
  source: "Synthesised by ui/scripts/gen-sfx.mjs from fixed seeds (no recordings); regenerated at build time",
};
writeFileSync(manifestPath, `${JSON.stringify(manifest, null, 2)}\n`);
