// The ornaments' arithmetic: stardate, marquee chase, candles, ticker and rain showers.
import { describe, expect, it } from "vitest";
import {
  Rain,
  bulbLit,
  bulbStepMs,
  candleTiming,
  stardate,
  tickerPieces,
} from "../../src/theme/decorations/decorations";

describe("ornaments", () => {
  it.each([
    [new Date(2026, 0, 1, 0, 0), "40000.00"],
    [new Date(2026, 0, 1, 12, 43), "40000.53"],
    [new Date(2026, 11, 31, 23, 59), "40100.99"],
    [new Date(2027, 1, 10, 6, 0), "40111.25"],
  ])("stardate of %s is %s", (d, sd) => {
    expect(stardate(d)).toBe(sd);
  });

  it("chases lit groups of three along the bulbs", () => {
    expect(Array.from({ length: 10 }, (_, i) => (bulbLit(i, 0) ? "x" : ".")).join("")).toBe("xxx..xxx..");
    expect(Array.from({ length: 10 }, (_, i) => (bulbLit(i, 1) ? "x" : ".")).join("")).toBe("xx..xxx..x");
    expect([bulbStepMs(800), bulbStepMs(50)]).toEqual([160, 20]);
  });

  it("staggers the candles", () => {
    expect(candleTiming(0)).toEqual({ sway: 0, flicker: 0, drip: 3 });
    expect(candleTiming(9)).toEqual({ sway: 2.79, flicker: 0.01, drip: 6 });
    expect(candleTiming(11)).toEqual({ sway: 0.21, flicker: 0.39, drip: 5 });
  });

  it("puts the venue into the ticker only when a gig is selected", () => {
    const text = (v: string | null) =>
      tickerPieces(v)
        .map((p) => p.text)
        .join("");
    expect(text(null)).toBe(
      "// ORVELLA // ROTATION ACTIVE // FAIR SLOT ENGINE ONLINE // SYSTEM READY // INSERT COIN TO SING //",
    );
    expect(text("The Anchor")).toBe(
      "// ORVELLA // The Anchor // ROTATION ACTIVE // FAIR SLOT ENGINE ONLINE // SYSTEM READY // INSERT COIN TO SING //",
    );
    expect(tickerPieces("The Anchor")[1]).toEqual({ text: "The Anchor", kind: "hot" });
  });
});

describe("rain showers", () => {
  const seq = () => {
    let x = 0.37;
    return () => (x = (x * 9301 + 0.49297) % 1);
  };

  it("rains in, holds, fades out and stops", () => {
    const r = new Rain(1600, 900, seq());
    expect(r.trigger(0, 8500)).toBe(true);
    expect(r.drops).toHaveLength(100);
    let t = 0;
    while (r.state === "in") r.step((t += 50), 50);
    expect(r.state).toBe("raining");
    expect(r.intensity).toBe(1);
    expect(t).toBeLessThan(1000);
    expect(r.trigger(t, 8500)).toBe(false);
    while (r.state === "raining") r.step((t += 50), 50);
    expect(t).toBeGreaterThanOrEqual(8500);
    expect(r.state).toBe("out");
    // Triggered again while fading, it comes back from where it is.
    r.step((t += 50), 50);
    const level = r.intensity;
    expect(r.trigger(t, 8500)).toBe(true);
    expect(r.state).toBe("in");
    expect(r.intensity).toBe(level);
    while (r.step((t += 50), 50));
    expect([r.state, r.intensity, r.drops.length, r.ripples.length]).toEqual(["idle", 0, 0, 0]);
  });

  it("caps the elapsed time per frame and keeps ripples few and fading", () => {
    const r = new Rain(320, 400, seq());
    r.trigger(0, 60_000);
    expect(r.drops).toHaveLength(20);
    r.step(10, 5000);
    expect(r.intensity).toBeCloseTo(0.06, 5);
    for (let i = 0; i < 400; i++) {
      r.step(20 + i * 16, 16);
      expect(r.ripples.length).toBeLessThanOrEqual(35);
      for (const rp of r.ripples) expect(rp.opacity).toBeGreaterThan(0);
    }
    expect(r.drops.every((d) => d.y < d.splashY)).toBe(true);
  });
});
