// Auto-advance with two consoles open on the same real headless program, in Debian's chromium:
// both hear that a song ended by itself and both count down to the next singer, yet exactly one
// next turn starts and its song plays once, from its start; the host's Stop on one console ends
// both countdowns; and break music after a song starts once. Screenshots of both consoles.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type ConsoleWindow, type Core, ensureScreenshotDir, openConsole, startCore } from "./harness";
import { ok, tone } from "./lineFixture";

let core: Core;
const consoles: ConsoleWindow[] = [];
const calls: StartCall[][] = [[], []];
let library = "";

// Every command of WATCHED a console sends over its socket, with the core's answer once it comes.
interface StartCall {
  cmd: string;
  args: Record<string, unknown>;
  answer?: { ok?: unknown; error?: unknown };
}
const WATCHED = new Set(["start_playing", "hold_auto_advance", "lullmix_play"]);
const callsOf = (calls: StartCall[], cmd: string) => calls.filter((c) => c.cmd === cmd);

function watchStarts(context: BrowserContext, calls: StartCall[]): void {
  context.on("page", (page: Page) => {
    page.on("websocket", (ws) => {
      const byId = new Map<unknown, StartCall>();
      ws.on("framesent", (f) => {
        const m = JSON.parse(String(f.payload)) as { id?: unknown; cmd?: unknown; args?: Record<string, unknown> };
        if (typeof m.cmd !== "string" || !WATCHED.has(m.cmd)) return;
        const call: StartCall = { cmd: m.cmd, args: m.args ?? {} };
        byId.set(m.id, call);
        calls.push(call);
      });
      ws.on("framereceived", (f) => {
        let m: { id?: unknown; ok?: unknown; error?: unknown };
        try {
          m = JSON.parse(String(f.payload)) as typeof m;
        } catch {
          return;
        }
        const call = byId.get(m.id);
        if (call && !call.answer) call.answer = { ok: m.ok, error: m.error };
      });
    });
  });
}

beforeAll(async () => {
  core = await startCore();
  library = join(core.dataDir, "library");
  mkdirSync(library, { recursive: true });
  tone(join(library, "KV4001-01 - Queen - Bohemian Rhapsody.mp3"), 4, ["-c:a", "libmp3lame", "-b:a", "48k"]);
  tone(join(library, "KV4001-02 - Toto - Africa.mp3"), 40, ["-c:a", "libmp3lame", "-b:a", "48k"]);
  tone(join(library, "KV4001-03 - Europe - The Final Countdown.mp3"), 40, ["-c:a", "libmp3lame", "-b:a", "48k"]);
  tone(join(library, "KV4001-04 - A-ha - Take On Me.mp3"), 4, ["-c:a", "libmp3lame", "-b:a", "48k"]);
  await ok(core, "scan_library_cmd", { libraryPath: library });
});

// A new show whose line holds these singers, each with one song queued.
async function lineUp(entries: [name: string, title: string, artist: string][]): Promise<void> {
  for (const [name, title, artist] of entries) {
    await ok(core, "add_singer", { name });
    const found = (await ok(core, "search_songs_cmd", { query: title, page: 1, pageSize: 5 })) as {
      songs: { filepath: string }[];
    };
    await ok(core, "add_song_request", {
      singerName: name,
      songFilepath: found.songs[0].filepath,
      songTitle: title,
      songArtist: artist,
    });
  }
}

// What is on stage and who waits, by the core.
async function lineNow(): Promise<{ onStage: string[] | null; slots: string[] }> {
  const view = (await ok(core, "get_line_view")) as {
    in_progress: { singer_names: string[] } | null;
    slots: { names: string[] }[];
  };
  return { onStage: view.in_progress?.singer_names ?? null, slots: view.slots.map((s) => s.names[0]) };
}

// Ends the previous test's show: its song stops, its turn is over, and the line starts empty.
async function freshShow(): Promise<void> {
  await ok(core, "audio_stop");
  await core.invoke("complete_current");
  await ok(core, "reset_session");
  for (const c of calls) c.length = 0;
}

afterAll(async () => {
  for (const c of consoles) await c.browser.close();
  await core?.stop();
});

describe("auto-advance with two consoles", () => {
  it("starts exactly one next turn when a song ends by itself", async () => {
    const dir = ensureScreenshotDir();
    await lineUp([
      ["Ann", "Bohemian Rhapsody", "Queen"],
      ["Bob", "Africa", "Toto"],
      ["Cy", "The Final Countdown", "Europe"],
    ]);
    await ok(core, "set_auto_advance_delay", { delaySecs: 1 });

    // Two consoles, each with the host's auto-advance switch on, as two hosts' windows keep it.
    for (const mine of calls) {
      consoles.push(
        await openConsole(core, {
          prepare: async (context) => {
            await context.addInitScript(() => localStorage.setItem("orvella-auto-advance", "true"));
            watchStarts(context, mine);
          },
        }),
      );
    }
    await expect
      .poll(async () => ((await ok(core, "audio_get_info")) as { auto_advance: boolean }).auto_advance)
      .toBe(true);
    const players = consoles.map((c) => c.page.getByRole("region", { name: "Player" }));
    for (const p of players)
      await expect.poll(() => p.getByRole("switch", { name: "Auto-advance" }).isChecked()).toBe(true);

    // Ann's short song starts from a third client and ends by itself.
    expect(((await ok(core, "start_playing")) as { singer_names: string[] }).singer_names).toEqual(["Ann"]);
    const statuses = consoles.map((c) => c.page.getByTestId("status-line"));
    for (const s of statuses)
      await expect.poll(() => s.textContent(), { timeout: 20_000 }).toContain("Next singer in 1s");

    // Both counted down; each asked the core once, and the core started one turn.
    const starts = () => calls.map((c) => callsOf(c, "start_playing"));
    await expect.poll(() => starts().every((c) => c.length === 1 && c[0].answer), { timeout: 15_000 }).toBe(true);
    const answers = starts().map((c) => c[0].answer!);
    const started = answers.filter((a) => a.error === undefined);
    expect(started).toHaveLength(1);
    expect((started[0].ok as { singer_names: string[] }).singer_names).toEqual(["Bob"]);
    expect(answers.find((a) => a.error !== undefined)?.error).toBe("A turn is already in progress");

    // Bob sings, once: his song keeps going from its start, and Ann went to the end of the line
    // behind Cy.
    const positions: number[] = [];
    for (let i = 0; i < 30; i++) {
      const info = (await ok(core, "audio_get_info")) as { state: string; position: number };
      expect(info.state).toBe("playing");
      positions.push(info.position);
      await new Promise((r) => setTimeout(r, 100));
    }
    for (let i = 1; i < positions.length; i++) expect(positions[i]).toBeGreaterThanOrEqual(positions[i - 1]);
    const view = (await ok(core, "get_line_view")) as {
      in_progress: { singer_names: string[] } | null;
      slots: { names: string[] }[];
    };
    expect(view.in_progress?.singer_names).toEqual(["Bob"]);
    expect(view.slots.map((s) => s.names[0])).toEqual(["Bob", "Cy", "Ann"]);

    // Both consoles show Bob's song on stage; neither reports a failed advance.
    for (const [i, p] of players.entries()) {
      await expect.poll(() => p.locator(".now-title").textContent(), { timeout: 10_000 }).toBe("Africa");
      expect(await statuses[i].textContent()).not.toContain("stopped");
      await consoles[i].page.screenshot({ path: join(dir, `autoadvance-console-${i + 1}.png`) });
      expect(consoles[i].pageErrors).toEqual([]);
    }
  });

  it("holds the show when the host presses Stop on one console during the countdown", async () => {
    const dir = ensureScreenshotDir();
    await freshShow();
    await lineUp([
      ["Dee", "Take On Me", "A-ha"],
      ["Eli", "Africa", "Toto"],
    ]);
    await ok(core, "set_auto_advance_delay", { delaySecs: 4 });
    expect(((await ok(core, "start_playing")) as { singer_names: string[] }).singer_names).toEqual(["Dee"]);
    const statuses = consoles.map((c) => c.page.getByTestId("status-line"));
    for (const s of statuses)
      await expect.poll(() => s.textContent(), { timeout: 20_000 }).toContain("Next singer in 4s");

    // The host stops it on the first console with the Stop shortcut; the second one's countdown
    // ends with it.
    await consoles[0].page.keyboard.press("Control+Shift+S");
    for (const s of statuses) await expect.poll(() => s.textContent()).toBe("Auto-advance stopped");
    expect(callsOf(calls[0], "hold_auto_advance")).toHaveLength(1);
    for (const c of consoles)
      await c.page.screenshot({ path: join(dir, `autoadvance-stopped-console-${consoles.indexOf(c) + 1}.png`) });

    // Well past both countdowns, nobody was started: Eli still waits, first in the line.
    await new Promise((r) => setTimeout(r, 5000));
    expect(calls.flatMap((c) => callsOf(c, "start_playing").filter((s) => s.answer?.error === undefined))).toEqual([]);
    expect(await lineNow()).toEqual({ onStage: null, slots: ["Eli", "Dee"] });
    expect(((await ok(core, "audio_get_info")) as { state: string }).state).not.toBe("playing");
    for (const [i, c] of consoles.entries()) {
      await c.page.screenshot({ path: join(dir, `autoadvance-held-console-${i + 1}.png`) });
      expect(c.pageErrors).toEqual([]);
    }

    // The host starts Eli by hand, and the countdown after his song runs as usual.
    expect(((await ok(core, "start_playing")) as { singer_names: string[] }).singer_names).toEqual(["Eli"]);
  });

  it("starts break music once after a song when both consoles ask for it", async () => {
    const dir = ensureScreenshotDir();
    await freshShow();
    const breaks = join(core.dataDir, "breaks");
    mkdirSync(breaks, { recursive: true });
    for (const [i, name] of ["Lounge One", "Lounge Two"].entries()) {
      const path = join(breaks, `Band - ${name}.mp3`);
      tone(path, 60, ["-c:a", "libmp3lame", "-b:a", "48k"]);
      await ok(core, "dj_add_deck_track", {
        deck: 0,
        track: { filepath: path, artist: "Band", title: name, format: "mp3" },
        position: i,
      });
    }
    await ok(core, "audio_set_auto_advance", { enabled: false });
    await ok(core, "set_completion_mode", { mode: "auto_crossfade_break" });
    for (const p of consoles.map((c) => c.page.getByRole("region", { name: "Player" })))
      await expect.poll(() => p.getByRole("switch", { name: "Auto-advance" }).isChecked()).toBe(false);
    await lineUp([
      ["Fay", "Take On Me", "A-ha"],
      ["Gus", "Africa", "Toto"],
    ]);
    expect(((await ok(core, "start_playing")) as { singer_names: string[] }).singer_names).toEqual(["Fay"]);

    // Both consoles ask for break music once each after the song; it starts once.
    const breakCalls = () => calls.map((c) => callsOf(c, "lullmix_play"));
    await expect.poll(() => breakCalls().every((c) => c.length === 1 && c[0].answer), { timeout: 20_000 }).toBe(true);
    const answers = breakCalls().map((c) => c[0].answer!);
    const started = answers.filter((a) => a.error === undefined);
    expect(started).toHaveLength(1);
    expect(started[0].ok).toBe("Lullmix automix started (2 tracks)");
    // The other is refused, as the set is starting or running already: nothing starts over.
    expect(String(answers.find((a) => a.error !== undefined)?.error)).toMatch(
      /^(Lullmix automix|Automix) is already running$/,
    );
    const statuses = consoles.map((c) => c.page.getByTestId("status-line"));
    for (const [i, c] of consoles.entries()) {
      await expect.poll(() => statuses[i].textContent()).toMatch(/^Song completed — /);
      await c.page.screenshot({ path: join(dir, `autoadvance-break-console-${i + 1}.png`) });
    }

    // One deck plays the first track of the set on from its start, never started over.
    type Deck = { state: string; position_secs: number; track: { title: string } | null };
    const positions: number[] = [];
    for (let i = 0; i < 30; i++) {
      const snap = (await ok(core, "dj_get_snapshot")) as { decks: Deck[] };
      const playing = snap.decks.filter((d) => d.state === "playing");
      if (playing.length === 0 && positions.length === 0) {
        await new Promise((r) => setTimeout(r, 100)); // the first track is loading
        continue;
      }
      expect(playing).toHaveLength(1);
      positions.push(playing[0].position_secs);
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(positions.length).toBeGreaterThan(10);
    for (let i = 1; i < positions.length; i++) expect(positions[i]).toBeGreaterThanOrEqual(positions[i - 1]);
    expect(await lineNow()).toEqual({ onStage: null, slots: ["Gus", "Fay"] });
    for (const c of consoles) expect(c.pageErrors).toEqual([]);
    await ok(core, "lullmix_stop");
  });
});
