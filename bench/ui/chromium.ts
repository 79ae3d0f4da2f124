// The same three figures as the jsdom part, in Debian's chromium against the real headless
// program (build/orvella serving ui/dist): the main window's first usable state (navigation to
// the line of 300 singers drawn, the rows in view, and painted), the line after a singer moves to the back (the
// 200 ms refresh debounce firing to the redrawn line painted: the core's answers over the
// network, the script, style, layout and paint), and the song search over a catalog scanned
// from linked files (the 180 ms debounce firing to the results painted). The page's timers of
// those two lengths are marked as they fire; each redraw is read in the frame that shows it.
import {
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import {
  chromiumPath,
  openConsole,
  orvellaBinary,
  startCore,
} from "../../ui/e2e/harness";
import { mp3Song } from "../../ui/e2e/media";

const SINGERS = 300;
const ROUNDS = 9;
const median = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export async function chromiumFigures(songs: number): Promise<void> {
  if (!existsSync(orvellaBinary()) || !existsSync(chromiumPath())) {
    console.log(
      "chromium: build/orvella or chromium is missing (scripts/build makes the one, apt-get the other)",
    );
    return;
  }
  const core = await startCore();
  try {
    const call = async (cmd: string, args: Record<string, unknown> = {}) => {
      const r = await core.invoke(cmd, args);
      if (r.error !== undefined) throw new Error(`${cmd}: ${r.error}`);
      return r.ok;
    };
    const library = join(core.dataDir, "library");
    mkdirSync(library, { recursive: true });
    const mp3 = join(core.dataDir, "song.mp3");
    mp3Song(mp3, "sine=f=330:d=2", 32);
    // (a file takes some 65,000 links: a copy of it for each 60,000 songs)
    for (let i = 0; i < songs; i++) {
      const source = i < 60_000 ? mp3 : `${mp3}.${Math.floor(i / 60_000)}`;
      if (i % 60_000 === 0 && i > 0) copyFileSync(mp3, source);
      linkSync(
        source,
        join(
          library,
          `KV${100000 + i}-01 - Artist ${i % 997} - Song Number ${i}.mp3`,
        ),
      );
    }
    await call("scan_library_cmd", { libraryPath: library });
    for (let i = 0; i < SINGERS; i++)
      await call("add_singer", {
        name: `Singer ${String(i).padStart(3, "0")}`,
      });

    const w = await openConsole(core, {
      prepare: (context) =>
        context.addInitScript(() => {
          const fired: Record<number, number[]> = { 180: [], 200: [] };
          (window as unknown as { __fired: typeof fired }).__fired = fired;
          const plain = window.setTimeout;
          window.setTimeout = ((
            fn: unknown,
            ms?: number,
            ...rest: unknown[]
          ) => {
            if (typeof fn === "function" && (ms === 180 || ms === 200)) {
              const run = fn as (...a: unknown[]) => unknown;
              fn = (...a: unknown[]) => (
                fired[ms].push(performance.now()),
                run(...a)
              );
            }
            return plain(fn as TimerHandler, ms, ...rest);
          }) as typeof window.setTimeout;
        }),
    });
    const { page } = w;
    // Resolves in the first frame where `test` holds, with the time just after that frame.
    const painted = (test: string) =>
      page.evaluate(
        (src) =>
          new Promise<number>((resolve, reject) => {
            const holds = new Function(`return (${src})`) as () => boolean;
            const limit = performance.now() + 30_000;
            const frame = () => {
              if (holds()) {
                const ch = new MessageChannel();
                ch.port1.onmessage = () => resolve(performance.now());
                ch.port2.postMessage(null);
              } else if (performance.now() > limit)
                reject(new Error(`not drawn: ${src}`));
              else requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
          }),
        test,
      );
    const lastFired = (ms: number, before: number) =>
      page.evaluate(
        ([m, t]) =>
          Math.max(
            ...(
              window as unknown as { __fired: Record<number, number[]> }
            ).__fired[m].filter((x) => x <= t),
          ),
        [ms, before] as const,
      );

    // The line draws the rows in view and a few beyond: it is drawn when its first row is the
    // first singer and its rows reach past the bottom of the list's view.
    const rowsDrawn = `(() => {
      const line = document.querySelector(".line");
      const last = line?.lastElementChild;
      return !!last && line.querySelector(".line-name")?.textContent === "Singer 000" &&
        last.getBoundingClientRect().bottom >= line.getBoundingClientRect().bottom;
    })()`;
    const starts: number[] = [];
    for (let r = 0; r < 3; r++) {
      await page.reload();
      starts.push(await painted(rowsDrawn));
    }
    console.log(
      `chromium, main window first usable (line of ${SINGERS} singers drawn and painted, from navigation, real program): median ${median(starts).toFixed(0)} ms of ${starts.length} loads`,
    );

    // The first change to the line's rows after the debounce: what came before it was the wait
    // for the core's answers.
    await page.evaluate(() => {
      const seen: number[] = [];
      (window as unknown as { __lineChanged: number[] }).__lineChanged = seen;
      new MutationObserver(() => seen.push(performance.now())).observe(
        document.querySelector(".line")!,
        {
          subtree: true,
          childList: true,
          characterData: true,
          attributes: true,
        },
      );
    });
    const firstChange = (after: number) =>
      page.evaluate(
        (t) =>
          Math.min(
            ...(
              window as unknown as { __lineChanged: number[] }
            ).__lineChanged.filter((x) => x >= t),
          ),
        after,
      );
    const lineTimes: number[] = [];
    const answerTimes: number[] = [];
    // ORV_UI_BENCH_PROFILE names a folder for the page's CPU profiles of the line and the search
    // rounds (.cpuprofile) and the browser's traces of them (.trace.json: script, style, layout
    // and paint on the page's main thread), both for the browser's developer tools.
    const profileDir = process.env.ORV_UI_BENCH_PROFILE;
    const cdp = profileDir ? await page.context().newCDPSession(page) : null;
    const profile = async (what: string, rounds: () => Promise<void>) => {
      if (!cdp || !profileDir) return rounds();
      mkdirSync(profileDir, { recursive: true });
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
      await cdp.send("Profiler.start");
      await w.browser.startTracing(page, {
        categories: ["devtools.timeline", "blink.user_timing", "v8.execute"],
      });
      await rounds();
      writeFileSync(
        join(profileDir, `${what}.trace.json`),
        await w.browser.stopTracing(),
      );
      const { profile: taken } = await cdp.send("Profiler.stop");
      writeFileSync(
        join(profileDir, `${what}.cpuprofile`),
        JSON.stringify(taken),
      );
    };
    await profile("line", async () => {
      for (let r = 0; r < ROUNDS; r++) {
        const names = await page.$$eval(".line .line-name", (els) =>
          els.slice(0, 2).map((e) => e.textContent ?? ""),
        );
        const singers = (await call("get_singers")) as {
          id: string;
          name: string;
        }[];
        const first = singers.find((s) => s.name === names[0])!;
        await call("move_singer", {
          singerId: first.id,
          singer_id: first.id,
          toSlot: SINGERS - 1,
          to_slot: SINGERS - 1,
        });
        const at = await painted(
          `document.querySelector(".line .line-name")?.textContent === ${JSON.stringify(names[1])} &&
            document.querySelector(".line")?.lastElementChild?.querySelector(".line-pos")?.textContent ===
              String(document.querySelector(".line")?.childElementCount)`,
        );
        const fired = await lastFired(200, at);
        lineTimes.push(at - fired);
        answerTimes.push((await firstChange(fired)) - fired);
      }
    });
    console.log(
      `chromium, line redraw after a singer moves to the back, ${SINGERS} singers: median ${median(lineTimes).toFixed(1)} ms after the 200 ms refresh debounce fired (of which the core's answers until the first change of the rows: median ${median(answerTimes).toFixed(1)} ms), ${ROUNDS} rounds`,
    );

    const searchTimes: number[] = [];
    const field = page.locator('input[aria-label="Search songs"]');
    await profile("search", async () => {
      for (let r = 0; r < ROUNDS; r++) {
        const n = 1000 + r * 1111;
        await field.fill(`number ${n}`);
        const at = await painted(
          `!document.querySelector(".search-field .spinner") && [...document.querySelectorAll(".result-row .result-title")].some((e) => (e.textContent ?? "").endsWith(" ${n}"))`,
        );
        searchTimes.push(at - (await lastFired(180, at)));
      }
    });
    console.log(
      `chromium, song search over ${songs.toLocaleString("en")} songs: median ${median(searchTimes).toFixed(1)} ms after the 180 ms debounce fired, ${ROUNDS} rounds`,
    );
    if (w.pageErrors.length)
      console.log(`chromium: page errors: ${w.pageErrors.join("; ")}`);
    await w.browser.close();
  } finally {
    await core.stop();
  }
}
