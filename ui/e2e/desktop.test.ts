// The program in its own desktop window (WebKitGTK under openbox on a virtual display), driven
// with real clicks as a host drives it: screenshots of every tab, the DJ page and the settings
// groups at 1920 x 1080 and 1280 x 800; the DJ page's vertical faders moved by mouse and keys;
// "Print Report" opening its window with the print dialog; the lyrics window closed by the
// window manager's close button showing as hidden in the header and in Settings; the tab
// shortcuts after a click on a check box or a slider; and a display window remembered partly off
// screen coming up inside it.
import { createServer } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { type Desktop, type Rect, desktopMissing, startDesktop, until } from "./desktop-harness";

const missing = desktopMissing();
if (missing) console.warn(`desktop window tests skipped: ${missing}`);

const TABS = ["rotation", "inbox", "lullmix", "library", "nimbral", "analytics", "settings", "gigs"];

let desktop: Desktop | null = null;
afterEach(async () => {
  await desktop?.stop();
  desktop = null;
});

function inside(frame: Rect, area: Rect): boolean {
  return (
    frame.x >= area.x &&
    frame.y >= area.y &&
    frame.x + frame.width <= area.x + area.width &&
    frame.y + frame.height <= area.y + area.height
  );
}

const maximisedMain = { main: { x: 0, y: 0, width: 1200, height: 800, maximized: true, visible: true } };

// A listener on `port` of every address for the time the test needs it taken; when some other
// program holds the port already it is taken all the same, and nothing is opened.
async function holdPort(port: number): Promise<{ close(): Promise<void> }> {
  const server = createServer();
  const listening = await new Promise<boolean>((resolve, reject) => {
    server.once("error", (e: NodeJS.ErrnoException) => (e.code === "EADDRINUSE" ? resolve(false) : reject(e)));
    server.listen(port, "0.0.0.0", () => resolve(true));
  });
  return {
    close: () => (listening ? new Promise<void>((r) => server.close(() => r())) : Promise.resolve()),
  };
}

async function openTab(d: Desktop, tab: string): Promise<void> {
  await d.click(`[role="tab"][data-tab="${tab}"]`);
  await d.waitFor(
    `return document.querySelector('[role="tab"][data-tab="${tab}"]')?.getAttribute("aria-selected") === "true";`,
    `the ${tab} tab`,
  );
  await d.waitFor(`return document.querySelector("#panel-${tab}")?.childElementCount > 0;`, `the ${tab} tab's page`);
}

describe.skipIf(missing !== null)("the desktop window", () => {
  it.each([
    [1920, 1080],
    [1280, 800],
  ])("looks right at %i x %i: every tab, the DJ page and the settings groups", async (width, height) => {
    desktop = await startDesktop({ width, height, windowStates: maximisedMain });
    const d = desktop;
    const main = await d.window("main");
    expect(main.frame).toBeDefined();
    expect(inside(main.frame!, main.work_area!)).toBe(true);
    for (const tab of TABS) {
      await openTab(d, tab);
      await new Promise((r) => setTimeout(r, 800)); // let the tab's data and fonts settle
      await d.screenshot(`${tab}-${width}x${height}`);
    }
    await openTab(d, "settings");
    const groups = await d.evaluate<number>(`return document.querySelectorAll(".settings-group").length;`);
    expect(groups).toBeGreaterThan(0);
    for (let i = 0; i < groups; i++) {
      await d.evaluate(`document.querySelectorAll(".settings-group")[${i}].scrollIntoView({ block: "start" });`);
      await new Promise((r) => setTimeout(r, 300));
      await d.screenshot(`settings-group-${i + 1}-${width}x${height}`);
    }
  });

  it("moves the vertical faders with the mouse and the keys, the engine following", async () => {
    desktop = await startDesktop({ width: 1280, height: 800, windowStates: maximisedMain });
    const d = desktop;
    await openTab(d, "lullmix");
    await d.waitFor(`return document.querySelectorAll(".dj-fader").length === 5;`, "the five faders");
    const snapshot = () =>
      d.evaluate<{ decks: { fader: number }[]; master_gain: number; crossfader: number } | null>(
        `return await window.__ORVELLA__.invoke("dj_get_snapshot");`,
      );
    await until(async () => (await snapshot())?.master_gain === 1, "the engine's master at 100 %");
    const box = (label: string) =>
      d.evaluate<{ x: number; top: number; bottom: number; thumb: number }>(`
        const f = document.querySelector('[aria-label="${label}"]');
        const b = f.getBoundingClientRect();
        const t = f.querySelector(".dj-fader-thumb").getBoundingClientRect();
        return { x: b.left + b.width / 2, top: b.top, bottom: b.bottom, thumb: t.top + t.height / 2 };`);
    // Each fader is drawn as a slot from end to end: down its middle, nearly every pixel differs
    // from the panel just left of it (a lone thumb on a bare panel differs for its 14 px only).
    await d.screenshot("faders-1280x800");
    const faders = await d.evaluate<{ label: string; x: number; left: number; top: number; bottom: number }[]>(`
      return [...document.querySelectorAll(".dj-fader")].map((f) => {
        const b = f.getBoundingClientRect();
        const t = f.querySelector(".dj-fader-track").getBoundingClientRect();
        return { label: f.getAttribute("aria-label"), x: b.left + b.width / 2, left: b.left, top: t.top, bottom: t.bottom };
      });`);
    for (const f of faders) {
      const rows = Array.from({ length: Math.round(f.bottom - f.top) }, (_, i) => f.top + i);
      const at = async (x: number) =>
        d.pixels(
          await Promise.all(
            rows.map(async (y) => {
              const p = await d.onScreen(x, y);
              return [p.x, p.y] as [number, number];
            }),
          ),
        );
      const middle = await at(f.x);
      const panel = await at(f.left - 6);
      const differs = middle.filter((c, i) => c.reduce((sum, v, k) => sum + Math.abs(v - panel[i][k]), 0) > 24);
      expect(differs.length / rows.length, `${f.label}: the share of its middle drawn`).toBeGreaterThan(0.9);
    }

    const valueOf = (label: string) =>
      d.evaluate<string>(`return document.querySelector('[aria-label="${label}"]').getAttribute("aria-valuenow");`);

    // The mouse: the master's thumb dragged past the top of its travel, then channel A's to
    // the bottom; each lands at its end in the page and in the engine.
    const master = await box("Master gain");
    await d.drag(await d.onScreen(master.x, master.thumb), [
      await d.onScreen(master.x, master.thumb - 10),
      await d.onScreen(master.x, master.top - 30),
    ]);
    expect(await valueOf("Master gain")).toBe("1.5");
    await until(async () => (await snapshot())?.master_gain === 1.5, "the engine's master at 150 %");
    const channel = await box("Channel fader deck A");
    await d.drag(await d.onScreen(channel.x, channel.thumb), [
      await d.onScreen(channel.x, (channel.top + channel.bottom) / 2),
      await d.onScreen(channel.x, channel.bottom + 30),
    ]);
    expect(await valueOf("Channel fader deck A")).toBe("0");
    await until(async () => (await snapshot())?.decks[0].fader === 0, "the engine's channel A at 0");

    // The keys go to the fader the drag focused: five steps up, then End.
    await d.key("Up", "Up", "Up", "Up", "Up");
    expect(await valueOf("Channel fader deck A")).toBe("0.05");
    await until(async () => (await snapshot())?.decks[0].fader === 0.05, "the engine's channel A at 0.05");
    await d.key("End");
    await until(async () => (await snapshot())?.decks[0].fader === 1, "the engine's channel A at 1");
    // The crossfader, focused: ten presses of the right arrow take it from the centre to deck B,
    // four of the left arrow back to 0.8.
    const crossfader = () => d.evaluate<string>(`return document.querySelector('[aria-label="Crossfader"]').value;`);
    await d.evaluate(`document.querySelector('[aria-label="Crossfader"]').focus();`);
    await d.key(...Array<string>(10).fill("Right"));
    expect(await crossfader()).toBe("1");
    await until(async () => (await snapshot())?.crossfader === 1, "the engine's crossfader at deck B");
    await d.key("Left", "Left", "Left", "Left");
    expect(await crossfader()).toBe("0.8");
    await until(
      async () => Math.abs(((await snapshot())?.crossfader ?? 0) - 0.8) < 1e-3,
      "the engine's crossfader at 0.8",
    );
    await d.screenshot("faders-moved-1280x800");
  });

  it("opens the printable report in a window of its own that prints", async () => {
    desktop = await startDesktop({ width: 1280, height: 800, windowStates: maximisedMain });
    const d = desktop;
    await openTab(d, "analytics");
    await d.clickButton("Print Report");
    // The report's window is up with the print dialog over it (the page waits for the dialog).
    const dialog = await until(
      async () => (await d.hook<{ kind: string }[]>("dialogs")).find((w) => w.kind === "GtkPrintUnixDialog"),
      "the print dialog",
    );
    expect(dialog).toBeDefined();
    const popup = (await d.windows()).find((w) => w.kind === "popup");
    expect(popup?.visible).toBe(true);
    expect(inside(popup!.frame!, popup!.work_area!)).toBe(true);
    await new Promise((r) => setTimeout(r, 1500)); // let the dialog draw its printers
    await d.screenshot("print-dialog-1280x800");
    expect(await d.hook<number>("close_dialogs")).toBe(1);
    await until(
      async () => (await d.windows()).find((w) => w.kind === "popup" && w.title === "Venue analytics report"),
      "the report window's title",
    );
    const text = await d.evaluate<string>(`return document.body.innerText;`, "popup");
    expect(text.split("\n")[0]).toBe("Venue analytics report");
    expect(text).toContain("Total singers: 0");
    await new Promise((r) => setTimeout(r, 500));
    await d.screenshot("print-report-1280x800");
    const page = await d.evaluate<string>(`return document.body.innerText;`);
    expect(page).not.toContain("Allow pop-ups to open the printable report.");
  });

  it("shows the lyrics window hidden in the header and Settings once the window manager closed it", async () => {
    desktop = await startDesktop({ width: 1920, height: 1080, windowStates: maximisedMain });
    const d = desktop;
    await d.click('button[aria-label="Launch the singer screen"]');
    const shown = await until(async () => {
      const w = await d.window("lyrics");
      return w.visible && w.frame ? w : null;
    }, "the lyrics window");
    // Its first place, chosen by the window manager, is inside the screen.
    expect(inside(shown.frame!, shown.work_area!)).toBe(true);
    await d.waitFor(
      `return document.querySelector('button[aria-label="Hide the singer screen"]')?.getAttribute("aria-pressed") === "true";`,
      "the header's button lit",
    );
    await new Promise((r) => setTimeout(r, 1000)); // its page draws once shown
    await d.screenshot("lyrics-open-1920x1080");

    // The close button at the right end of the window manager's title bar.
    const f = shown.frame!;
    const titleBar = shown.client!.y - f.y;
    await d.clickAt(f.x + f.width - Math.round(titleBar / 2) - 2, f.y + Math.round(titleBar / 2));
    await until(async () => !(await d.window("lyrics")).visible, "the lyrics window to close");
    await d.waitFor(
      `return document.querySelector('button[aria-label="Launch the singer screen"]')?.getAttribute("aria-pressed") === "false";`,
      "the header's button unlit",
    );
    await openTab(d, "settings");
    await d.waitFor(
      `return document.querySelector("[data-screen=lyrics]")?.textContent.includes("Hidden") === true;`,
      "Settings showing the lyrics screen hidden",
    );
    await d.screenshot("lyrics-closed-settings-1920x1080");

    // The next click opens it again.
    await d.click('button[aria-label="Launch the singer screen"]');
    await until(async () => (await d.window("lyrics")).visible, "the lyrics window to open again");
    await d.waitFor(
      `return document.querySelector("[data-screen=lyrics]")?.textContent.includes("Showing") === true;`,
      "Settings showing it again",
    );
  });

  it("keeps the tab shortcuts after a click on a check box or a slider, with the usual venue port taken", async () => {
    // Another program holds the venue server's usual port all along: the console keeps the
    // server the test started on a free one.
    const holder = await holdPort(8080);
    try {
      await shortcutsAfterClicks();
    } finally {
      await holder.close();
    }
  });

  async function shortcutsAfterClicks(): Promise<void> {
    desktop = await startDesktop({ width: 1280, height: 800, windowStates: maximisedMain });
    const d = desktop;
    const selected = (tab: string) =>
      `return document.querySelector('[role="tab"][data-tab="${tab}"]')?.getAttribute("aria-selected") === "true";`;
    await openTab(d, "inbox");
    const accepting = '.inbox-switches label.switch:nth-child(2) input[role="switch"]';
    expect(await d.evaluate<string>(`return document.querySelector('${accepting}').parentElement.textContent;`)).toBe(
      "Accept Requests Online",
    );
    const before = await d.evaluate<boolean>(`return document.querySelector('${accepting}').checked;`);
    await d.click(accepting);
    await d.waitFor(`return document.querySelector('${accepting}').checked === ${!before};`, "the switch turned");
    await d.key("alt+3");
    await d.waitFor(selected("lullmix"), "Alt+3 to open the Lullmix tab");
    await openTab(d, "rotation");
    await d.click('input[type="range"][aria-label="Vol"]');
    await d.key("alt+2");
    await d.waitFor(selected("inbox"), "Alt+2 to open the Inbox tab");
    // By now the console's start-up has long asked for the venue server.
    const venue = await d.evaluate<{ port: number }>(`return await window.__ORVELLA__.invoke("get_server_info");`);
    expect(venue.port).toBeGreaterThan(0);
    expect(venue.port).not.toBe(8080);
    expect(await d.evaluate<string>(`return document.body.innerText;`)).not.toContain("did not start");
  }

  // Openbox keeps the windows it places on screen itself; without a window manager the window
  // is where the program puts it.
  it.each([
    ["under openbox", true],
    ["with no window manager", false],
  ])("brings a display window remembered partly off screen up inside it, %s", async (_, windowManager) => {
    desktop = await startDesktop({
      width: 1920,
      height: 1080,
      windowManager,
      windowStates: {
        ...maximisedMain,
        lyrics: { x: 1500, y: 700, width: 800, height: 600, maximized: false, visible: true },
      },
    });
    const d = desktop;
    const lyrics = await until(async () => {
      const w = await d.window("lyrics");
      return w.visible && w.frame ? w : null;
    }, "the lyrics window");
    await until(
      async () => {
        const w = await d.window("lyrics");
        return inside(w.frame!, w.work_area!) ? w : null;
      },
      `the lyrics window inside the screen (it came up at ${JSON.stringify(lyrics.frame)})`,
      10_000,
    );
    const w = await d.window("lyrics");
    expect(w.frame!.width).toBeGreaterThanOrEqual(800);
    await d.screenshot(`lyrics-kept-off-screen-1920x1080${windowManager ? "" : "-no-wm"}`);
  });
});
