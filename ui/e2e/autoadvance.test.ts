// Auto-advance with two consoles open on the same real headless program, in Debian's chromium:
// both hear that a song ended by itself and both count down to the next singer, yet exactly one
// next turn starts and its song plays once, from its start. Screenshots of both consoles.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type ConsoleWindow, type Core, ensureScreenshotDir, openConsole, startCore } from "./harness";
import { ok, tone } from "./lineFixture";

let core: Core;
const consoles: ConsoleWindow[] = [];

// Every `start_playing` a console sends over its socket, with the core's answer once it comes.
interface StartCall {
  args: Record<string, unknown>;
  answer?: { ok?: unknown; error?: unknown };
}

function watchStarts(context: BrowserContext, calls: StartCall[]): void {
  context.on("page", (page: Page) => {
    page.on("websocket", (ws) => {
      const byId = new Map<unknown, StartCall>();
      ws.on("framesent", (f) => {
        const m = JSON.parse(String(f.payload)) as { id?: unknown; cmd?: unknown; args?: Record<string, unknown> };
        if (m.cmd !== "start_playing") return;
        const call: StartCall = { args: m.args ?? {} };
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
  const library = join(core.dataDir, "library");
  mkdirSync(library, { recursive: true });
  tone(join(library, "KV4001-01 - Queen - Bohemian Rhapsody.mp3"), 4, ["-c:a", "libmp3lame", "-b:a", "48k"]);
  tone(join(library, "KV4001-02 - Toto - Africa.mp3"), 40, ["-c:a", "libmp3lame", "-b:a", "48k"]);
  tone(join(library, "KV4001-03 - Europe - The Final Countdown.mp3"), 40, ["-c:a", "libmp3lame", "-b:a", "48k"]);
  await ok(core, "scan_library_cmd", { libraryPath: library });
});

afterAll(async () => {
  for (const c of consoles) await c.browser.close();
  await core?.stop();
});

describe("auto-advance with two consoles", () => {
  it("starts exactly one next turn when a song ends by itself", async () => {
    const dir = ensureScreenshotDir();
    for (const [name, title, artist] of [
      ["Ann", "Bohemian Rhapsody", "Queen"],
      ["Bob", "Africa", "Toto"],
      ["Cy", "The Final Countdown", "Europe"],
    ]) {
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
    await ok(core, "set_auto_advance_delay", { delaySecs: 1 });

    // Two consoles, each with the host's auto-advance switch on, as two hosts' windows keep it.
    const calls: StartCall[][] = [[], []];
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
    await expect.poll(() => calls.every((c) => c.length === 1 && c[0].answer), { timeout: 15_000 }).toBe(true);
    const answers = calls.map((c) => c[0].answer!);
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
});
