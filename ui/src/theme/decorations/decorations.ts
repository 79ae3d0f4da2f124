// The arithmetic of the themes' ornaments: the console stardate, the marquee chase, the
// candles' timing, the arcade ticker's text and the rain shower's simulation.

export function stardate(d: Date): string {
  const start = new Date(d.getFullYear(), 0, 1);
  const day =
    Math.floor((new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() - start.getTime()) / 86_400_000) + 1;
  const whole = (d.getFullYear() - 1626) * 100 + Math.floor(day / 3.65);
  // The last minutes of a day stay ".99" rather than rounding up to a whole "1.00".
  const fraction = Math.min(0.99, (d.getHours() * 60 + d.getMinutes()) / 1440)
    .toFixed(2)
    .replace(/^0/, "");
  return `${whole}${fraction}`;
}

export const BULB_COUNT = 40;

export function bulbLit(i: number, phase: number): boolean {
  return (i + phase) % 5 < 3;
}

export function bulbStepMs(speed: number): number {
  return Math.max(100, speed) / 5;
}

export function candleTiming(i: number): { sway: number; flicker: number; drip: number } {
  const round = (x: number) => Math.round(x * 1000) / 1000;
  return { sway: round((0.31 * i) % 3.2), flicker: round((0.19 * i) % 1.7), drip: 3 + ((7 * i) % 5) };
}

export interface TickerPiece {
  text: string;
  kind: "plain" | "hot" | "dim";
}

export function tickerPieces(venue: string | null): TickerPiece[] {
  const pieces: TickerPiece[] = [{ text: "// ORVELLA // ", kind: "plain" }];
  if (venue) pieces.push({ text: venue, kind: "hot" }, { text: " // ", kind: "plain" });
  pieces.push(
    { text: "ROTATION ACTIVE // ", kind: "plain" },
    { text: "FAIR SLOT ENGINE ONLINE", kind: "hot" },
    { text: " // SYSTEM READY // ", kind: "plain" },
    { text: "INSERT COIN TO SING", kind: "dim" },
    { text: " //", kind: "plain" },
  );
  return pieces;
}

export const ASSISTANT_TIPS = [
  "It looks like you're running a karaoke show! Would you like help with your rotation?",
  "I see you're selecting a performer. Would you like me to bold their name?",
  "It looks like you're playing music! Don't forget to save your document.",
  "It looks like you're searching for a song. Did you know you can sort results using AutoFilter?",
  "I notice you added a new singer. Would you like to create a table for the rotation?",
  "It looks like you're adjusting the key. Would you like help formatting this as a heading?",
];

// ---- rain ----

export const RAIN_COLOURS = [
  "rgba(192, 132, 252, 0.85)",
  "rgba(217, 70, 239, 0.90)",
  "rgba(168, 85, 247, 0.80)",
  "rgba(232, 121, 249, 0.85)",
  "rgba(244, 114, 182, 0.75)",
  "rgba(251, 245, 255, 0.95)",
];

export interface Drop {
  x: number;
  y: number;
  speed: number;
  length: number;
  width: number;
  colour: string;
  splashY: number;
}

export interface Ripple {
  x: number;
  y: number;
  radius: number;
  opacity: number;
  maxRadius: number;
  colour: string;
}

export type RainState = "idle" | "in" | "raining" | "out";

export class Rain {
  state: RainState = "idle";
  intensity = 0;
  drops: Drop[] = [];
  ripples: Ripple[] = [];
  private endsAt = 0;

  constructor(
    public width: number,
    public height: number,
    private readonly random: () => number = Math.random,
  ) {}

  private between(a: number, b: number): number {
    return a + (b - a) * this.random();
  }

  private drop(initial: boolean): Drop {
    return {
      x: this.between(-120, this.width + 120),
      y: initial ? this.between(0, this.height) : -this.between(20, 220),
      speed: this.between(15, 33),
      length: this.between(18, 42),
      width: this.between(1, 2.5),
      colour: RAIN_COLOURS[Math.floor(this.random() * RAIN_COLOURS.length) % RAIN_COLOURS.length],
      splashY: this.height - this.between(0, 40),
    };
  }

  // Starts a shower unless one is coming in or raining; a fading one starts again from its
  // current intensity.
  trigger(now: number, durationMs: number): boolean {
    if (this.state === "in" || this.state === "raining") return false;
    this.state = "in";
    this.endsAt = now + durationMs;
    const count = Math.min(100, Math.floor(this.width / 16));
    this.drops = Array.from({ length: count }, () => this.drop(true));
    return true;
  }

  // One frame; false once the shower is over (the canvas is then cleared and left).
  step(now: number, elapsedMs: number): boolean {
    if (this.state === "idle") return false;
    const dt = Math.min(50, Math.max(0, elapsedMs)) / 1000;
    if ((this.state === "in" || this.state === "raining") && now >= this.endsAt) this.state = "out";
    if (this.state === "in" || this.state === "raining") {
      this.intensity = Math.min(1, this.intensity + 1.2 * dt);
      if (this.intensity >= 1) this.state = "raining";
    } else {
      this.intensity = Math.max(0, this.intensity - 1.2 * dt);
      if (this.intensity <= 0) {
        this.state = "idle";
        this.drops = [];
        this.ripples = [];
        return false;
      }
    }
    for (let i = 0; i < this.drops.length; i++) {
      const d = this.drops[i];
      d.x += d.speed * 0.26;
      d.y += d.speed * 0.96;
      if (d.y >= d.splashY) {
        if (this.random() < 0.45 && this.ripples.length < 35) {
          this.ripples.push({
            x: d.x,
            y: d.splashY,
            radius: 1,
            opacity: 0.8,
            maxRadius: this.between(7, 16),
            colour: d.colour,
          });
        }
        this.drops[i] = this.drop(false);
      }
    }
    this.ripples = this.ripples
      .map((r) => ({ ...r, radius: r.radius + 26 * dt, opacity: r.opacity - 1.8 * dt }))
      .filter((r) => r.opacity > 0 && r.radius < r.maxRadius);
    return true;
  }

  draw(ctx: CanvasRenderingContext2D): void {
    ctx.clearRect(0, 0, this.width, this.height);
    if (this.state === "idle") return;
    const k = this.intensity;
    const glow = ctx.createLinearGradient(0, this.height - 120, 0, this.height);
    glow.addColorStop(0, "rgba(147, 51, 234, 0)");
    glow.addColorStop(1, "rgba(147, 51, 234, 0.08)");
    ctx.globalAlpha = k;
    ctx.fillStyle = glow;
    ctx.fillRect(0, this.height - 120, this.width, 120);
    ctx.lineCap = "round";
    for (const d of this.drops) {
      const len = Math.hypot(0.26, 0.96);
      ctx.strokeStyle = d.colour;
      ctx.lineWidth = d.width;
      ctx.beginPath();
      ctx.moveTo(d.x, d.y);
      ctx.lineTo(d.x - (0.26 / len) * d.length, d.y - (0.96 / len) * d.length);
      ctx.stroke();
    }
    for (const r of this.ripples) {
      ctx.globalAlpha = r.opacity * k;
      ctx.strokeStyle = r.colour;
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.ellipse(r.x, r.y, r.radius, r.radius * 0.35, 0, 0, Math.PI * 2);
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }
}
