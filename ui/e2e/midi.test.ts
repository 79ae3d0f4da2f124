// MIDI control in Debian's chromium against the real headless program: a controller (a fake
// Web MIDI input the page sees as an "APC MINI") moves the engine's crossfader through its
// preset, a learned binding takes a control over, and the settings tab's MIDI card shows the
// input, its preset and the bindings.
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Core, ensureScreenshotDir, launchBrowser, skipOnboarding, startCore } from "./harness";

let core: Core;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

const crossfader = async () =>
  ((await core.invoke("dj_get_snapshot")).ok as { crossfader: number } | null)?.crossfader ?? null;
const masterGain = async () =>
  ((await core.invoke("dj_get_snapshot")).ok as { master_gain: number } | null)?.master_gain ?? null;
const send = (...bytes: number[]) =>
  page.evaluate((b) => (window as unknown as { __midiSend(b: number[]): void }).__midiSend(b), bytes);

beforeAll(async () => {
  core = await startCore();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await skipOnboarding(context);
  // One controller on the page's Web MIDI, which the host turned on in an earlier show; the test
  // plays it through window.__midiSend.
  await context.addInitScript(() => {
    localStorage.setItem("orvella-midi-enabled", "1");
    const input = { id: "apc-1", name: "APC MINI", onmidimessage: null as null | ((e: { data: Uint8Array }) => void) };
    const access = { inputs: new Map([[input.id, input]]), onstatechange: null };
    Object.defineProperty(navigator, "requestMIDIAccess", {
      configurable: true,
      value: (options: { sysex?: boolean }) =>
        options?.sysex ? Promise.reject(new Error("SysEx refused")) : Promise.resolve(access),
    });
    (window as unknown as { __midiSend(b: number[]): void }).__midiSend = (b) =>
      input.onmidimessage?.({ data: Uint8Array.from(b) });
  });
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(core.url);
  await page.locator('.console[data-ready="true"]').waitFor({ timeout: 30_000 });
  await page.getByRole("tab", { name: "Lullmix" }).click();
  await page.getByTestId("dj-page").waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await browser?.close();
  await core?.stop();
});

describe("MIDI control", () => {
  it("moves the crossfader from the controller's preset control", async () => {
    await expect.poll(crossfader, { timeout: 10_000 }).toBeCloseTo(0.5, 3);
    await send(0xb0, 50, 127);
    await expect.poll(crossfader, { timeout: 10_000 }).toBeCloseTo(1, 3);
    // A sweep ends where the control stopped.
    for (let v = 127; v >= 0; v -= 8) await send(0xb0, 50, v);
    await send(0xb0, 50, 0);
    await expect.poll(crossfader, { timeout: 10_000 }).toBeCloseTo(0, 3);
    await expect
      .poll(() => page.getByRole("slider", { name: "Crossfader" }).inputValue(), { timeout: 10_000 })
      .toBe("0");
  });

  it("shows the input and its bindings in the settings tab, and learns a control", async () => {
    await page.getByRole("tab", { name: "Settings" }).click();
    const card = page.getByRole("region", { name: "MIDI Controllers & DJ Hardware" });
    await card.waitFor({ timeout: 10_000 });
    await expect.poll(() => card.textContent()).toContain("Connected: APC MINI");
    expect(await card.textContent()).toContain("Preset: Akai APC mini");
    const row = card.locator('tr[data-action="mixer.master_gain"]');
    expect((await row.locator(".midi-binding").textContent())?.trim()).toBe("CC 56 · any ch preset");

    // The crossfader control now drives the master gain instead; the crossfader row is unbound.
    await row.getByRole("button", { name: "Learn" }).click();
    expect((await row.locator(".midi-binding").textContent())?.trim()).toBe("Listening…");
    await send(0xb0, 50, 100);
    await expect
      .poll(async () => (await row.locator(".midi-binding").textContent())?.trim())
      .toBe("CC 50 · ch 1 custom");
    await expect.poll(() => card.textContent()).toContain("1 custom binding.");

    await card.getByText("Soundboard", { exact: true }).click();
    await page.screenshot({ path: join(ensureScreenshotDir(), "midi-settings.png"), fullPage: false });
    await card.screenshot({ path: join(ensureScreenshotDir(), "midi-card.png") });

    // Back on the DJ page (where the engine runs) the learned control sets the master gain.
    await page.getByRole("tab", { name: "Lullmix" }).click();
    await page.getByTestId("dj-page").waitFor({ timeout: 20_000 });
    await expect.poll(crossfader, { timeout: 10_000 }).not.toBeNull();
    const before = await crossfader();
    await send(0xb0, 50, 127);
    await expect.poll(masterGain, { timeout: 10_000 }).toBeCloseTo(1.5, 3);
    expect(await crossfader()).toBe(before);
    expect(pageErrors).toEqual([]);
  });
});
