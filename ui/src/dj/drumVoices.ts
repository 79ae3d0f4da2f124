// The drum machine's synthesised voices. Each one is built from oscillators, noise and filters at
// the time it is scheduled for, with exponential decays to 0.001; the kick and the tom go
// through one shared soft clipper (tanh of 1.8 x) in front of the drum output.

export type VoiceId = "kick" | "snare" | "clap" | "hat_c" | "hat_o" | "tom" | "perc_cow" | "perc_shaker";

const FLOOR = 0.001;

export interface VoiceOut {
  ctx: BaseAudioContext;
  out: AudioNode;
  clip: AudioNode;
}

// The soft clipper's 512-point curve from x = -1 to 1.
export function softClipCurve(): Float32Array {
  const curve = new Float32Array(512);
  for (let i = 0; i < 512; i++) curve[i] = Math.tanh(1.8 * ((i / 511) * 2 - 1));
  return curve;
}

export function createSoftClipper(ctx: BaseAudioContext, out: AudioNode): WaveShaperNode {
  const shaper = ctx.createWaveShaper();
  shaper.curve = softClipCurve() as Float32Array<ArrayBuffer>;
  shaper.connect(out);
  return shaper;
}

// A fresh mono buffer of uniform noise in -1..1, at least one sample long.
function noise(ctx: BaseAudioContext, secs: number): AudioBufferSourceNode {
  const length = Math.max(1, Math.round(secs * ctx.sampleRate));
  const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < length; i++) data[i] = Math.random() * 2 - 1;
  const src = ctx.createBufferSource();
  src.buffer = buffer;
  return src;
}

function filter(
  ctx: BaseAudioContext,
  type: BiquadFilterType,
  freq: number,
  q?: number,
  gain?: number,
): BiquadFilterNode {
  const f = ctx.createBiquadFilter();
  f.type = type;
  f.frequency.value = freq;
  if (q !== undefined) f.Q.value = q;
  if (gain !== undefined) f.gain.value = gain;
  return f;
}

// A gain that starts at `peak` at `t` and decays to the floor at `end`.
function decay(ctx: BaseAudioContext, peak: number, t: number, end: number): GainNode {
  const g = ctx.createGain();
  g.gain.setValueAtTime(peak, t);
  g.gain.exponentialRampToValueAtTime(FLOOR, end);
  return g;
}

function osc(ctx: BaseAudioContext, type: OscillatorType, freq: number, t: number): OscillatorNode {
  const o = ctx.createOscillator();
  o.type = type;
  o.frequency.setValueAtTime(freq, t);
  return o;
}

function burst(o: VoiceOut, into: AudioNode, t: number, len: number, peak: number, within: number): void {
  const n = noise(o.ctx, len);
  n.connect(decay(o.ctx, peak, t, t + within)).connect(into);
  n.start(t);
}

const HAT_RATIOS = [1, 1.342, 1.2312, 1.6532, 1.9523, 2.1523];

export function playVoice(o: VoiceOut, voice: VoiceId, t: number, v: number): void {
  const { ctx, out, clip } = o;
  switch (voice) {
    case "kick": {
      const s = osc(ctx, "sine", 165, t);
      s.frequency.exponentialRampToValueAtTime(42, t + 0.09);
      s.frequency.exponentialRampToValueAtTime(36, t + 0.3);
      s.connect(decay(ctx, v * 1.15, t, t + 0.42)).connect(clip);
      s.start(t);
      s.stop(t + 0.45);
      const click = filter(ctx, "bandpass", 3600);
      click.connect(out);
      burst(o, click, t, 0.008, v * 0.45, 0.012);
      return;
    }
    case "snare": {
      for (const [freq, weight] of [
        [185, 0.5],
        [330, 0.25],
      ]) {
        const s = osc(ctx, "triangle", freq, t);
        s.frequency.exponentialRampToValueAtTime(freq * 0.7, t + 0.08);
        s.connect(decay(ctx, v * weight, t, t + 0.12)).connect(out);
        s.start(t);
        s.stop(t + 0.14);
      }
      const hp = filter(ctx, "highpass", 1400);
      hp.connect(filter(ctx, "peaking", 6000, undefined, 6)).connect(out);
      burst(o, hp, t, 0.22, v * 0.85, 0.2);
      return;
    }
    case "clap": {
      const bp = filter(ctx, "bandpass", 1600, 1.6);
      bp.connect(out);
      for (let k = 0; k < 3; k++) burst(o, bp, t + k * 0.011, 0.015, v * 0.6, 0.014);
      burst(o, bp, t + 0.033, 0.25, v * 0.9, 0.22);
      return;
    }
    case "hat_c":
    case "hat_o": {
      const open = voice === "hat_o";
      const within = open ? 0.42 : 0.06;
      const hp = filter(ctx, "highpass", 7500);
      const g = decay(ctx, v * (open ? 0.5 : 0.45), t, t + within);
      hp.connect(filter(ctx, "bandpass", 10000, 0.7))
        .connect(g)
        .connect(out);
      for (const r of HAT_RATIOS) {
        const s = osc(ctx, "square", 3600 * 0.62 * r, t);
        s.connect(hp);
        s.start(t);
        s.stop(t + within + 0.02);
      }
      return;
    }
    case "tom": {
      const s = osc(ctx, "sine", 150, t);
      s.frequency.exponentialRampToValueAtTime(52, t + 0.22);
      s.connect(decay(ctx, v * 0.9, t, t + 0.28)).connect(clip);
      s.start(t);
      s.stop(t + 0.3);
      return;
    }
    case "perc_cow": {
      const g = decay(ctx, v * 0.4, t, t + 0.3);
      g.connect(out);
      for (const freq of [540, 800]) {
        const s = osc(ctx, "square", freq, t);
        s.connect(filter(ctx, "bandpass", 2600, 1.2)).connect(g);
        s.start(t);
        s.stop(t + 0.32);
      }
      return;
    }
    case "perc_shaker": {
      const n = noise(ctx, 0.09);
      const g = ctx.createGain();
      g.gain.setValueAtTime(FLOOR, t);
      g.gain.exponentialRampToValueAtTime(v * 0.5, t + 0.02);
      g.gain.exponentialRampToValueAtTime(FLOOR, t + 0.09);
      n.connect(filter(ctx, "bandpass", 6800, 2.2))
        .connect(g)
        .connect(out);
      n.start(t);
      return;
    }
  }
}
