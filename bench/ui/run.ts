// The interface benchmark (npm run bench in ui/). First the size of the built bundle (ui/dist,
// as the build leaves it: every file, and the JavaScript and CSS raw and gzipped, then what the
// main window loads at start apart from the scripts of the tabs it fetches when opened), the console's
// apart from the singers' phone app (dist/singer-www), and the phone app's first usable screen on a
// slowed phone (./phone.ts). Then, in a
// jsdom page with the console mounted over a fake bridge: the time from mounting the main window
// to its first usable state (the line of 300 singers drawn from the fake's answers; jsdom, so
// without the browser's loading, parsing and painting and without the core's answers over the
// network), the time from a line-change event to the redrawn line (also with the focus on a row
// near the top of the line while the view is at its end), and from a keystroke in the
// song search to the drawn results over a 100,000-song catalog held by the fake. The last two
// include the interface's own debounces (200 ms refresh, 180 ms search), printed apart; the core's
// side of each command is measured by the C++ benchmarks. Then the DJ page's frame time while
// both decks play and the engine's snapshot arrives every 33 ms. Last, with ORV_UI_BENCH_SONGS
// set, the first three figures again in chromium against the real program (./chromium.ts).
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { JSDOM } from "jsdom";

const dist = join(dirname(fileURLToPath(import.meta.url)), "../../ui/dist");
const kB = (n: number) => `${(n / 1024).toFixed(1)} kB`;
if (existsSync(dist)) {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push(path);
    }
  };
  walk(dist);
  // The phone app is its own bundle, measured below.
  const phoneDir = join(dist, "singer-www");
  files.splice(
    0,
    files.length,
    ...files.filter((f) => !f.startsWith(phoneDir + "/")),
  );
  const total = files.reduce((n, f) => n + statSync(f).size, 0);
  const code = (ext: string) => {
    const of = files.filter((f) => f.endsWith(ext));
    const raw = of.reduce((n, f) => n + statSync(f).size, 0);
    const zipped = of.reduce((n, f) => n + gzipSync(readFileSync(f)).length, 0);
    return `${kB(raw)} (${kB(zipped)} gzipped) in ${of.length} file${of.length === 1 ? "" : "s"}`;
  };
  console.log(
    `bundle (ui/dist, the console): ${kB(total)} in ${files.length} files; JavaScript ${code(".js")}; CSS ${code(".css")}`,
  );
  // What the window loads before it can start: the scripts and style sheets index.html names
  // (the tabs used now and then are fetched when opened).
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const named = [
    ...html.matchAll(/(?:src|href)="\/?(assets\/[^"]+\.(?:js|css))"/g),
  ].map((m) => join(dist, m[1]));
  const size = (of: string[]) => {
    const raw = of.reduce((n, f) => n + statSync(f).size, 0);
    return `${kB(raw)} (${kB(of.reduce((n, f) => n + gzipSync(readFileSync(f)).length, 0))} gzipped)`;
  };
  const mainJs = named.filter((f) => f.endsWith(".js"));
  const later = files.filter(
    (f) =>
      f.startsWith(join(dist, "assets")) &&
      f.endsWith(".js") &&
      !mainJs.includes(f),
  );
  console.log(
    `main window at start: JavaScript ${size(mainJs)}, CSS ${size(named.filter((f) => f.endsWith(".css")))}; loaded when a tab opens: ${later.length} scripts, ${size(later)}`,
  );
} else {
  console.log(
    "bundle: ui/dist is not built (scripts/build or npm run build in ui/ makes it)",
  );
}
{
  const { phoneBundle, phoneFirstUsable } = await import("./phone");
  if (phoneBundle(dist)) await phoneFirstUsable();
}

const dom = new JSDOM(
  "<!doctype html><html><body><div id=app></div></body></html>",
  { url: "http://127.0.0.1/" },
);
const g = globalThis as Record<string, unknown>;
for (const key of [
  "window",
  "document",
  "navigator",
  "HTMLElement",
  "HTMLInputElement",
  "Node",
  "Event",
  "KeyboardEvent",
  "MouseEvent",
  "MutationObserver",
  "getComputedStyle",
  "localStorage",
  "requestAnimationFrame",
  "cancelAnimationFrame",
]) {
  if (!(key in g) || key === "window" || key === "document")
    g[key] = (dom.window as unknown as Record<string, unknown>)[key];
}
// Listeners on the window itself (the DJ page's keys): jsdom's, bound to its window.
for (const key of [
  "addEventListener",
  "removeEventListener",
  "dispatchEvent",
] as const) {
  if (typeof g[key] !== "function") g[key] = dom.window[key].bind(dom.window);
}
g.requestAnimationFrame ??= (fn: (t: number) => void) =>
  setTimeout(() => fn(performance.now()), 16);
g.cancelAnimationFrame ??= (id: number) => clearTimeout(id);

const { h, render } = await import("preact");
const { Console } = await import("../../ui/src/app/console/console");
const { MainWindow } = await import("../../ui/src/app/console/MainWindow");
const { REFRESH_DEBOUNCE_MS } =
  await import("../../ui/src/app/console/refresh");
const { SEARCH_DEBOUNCE_MS } = await import("../../ui/src/show/search/search");
const { emptyShow, installFakeBridge, memoryStorage } =
  await import("../../ui/tests/support/fakeBridge");
const { setPreferenceStore } =
  await import("../../ui/src/services/prefs/storage");

const SINGERS = 300;
const CATALOG = 100_000;
const ROUNDS = 15;
// Line changes before the timed ones: the script's first runs of a redraw are compiled as they
// go, a cost of the first changes of a night, printed apart (the first change after mounting).
const WARM_ROUNDS = 5;

// The first `fixedHead` places keep their singers when the line moves on (the case of a focused
// row near the top of the line below).
let fixedHead = 0;
const singerAt = (i: number, shift: number) =>
  i < fixedHead
    ? i
    : fixedHead + ((i - fixedHead + shift) % (SINGERS - fixedHead));
const slotOf = (i: number, shift: number) => {
  const n = singerAt(i, shift);
  return {
    kind: "solo",
    request_id: `r${n}`,
    group_id: null,
    singer_ids: [`s${n}`],
    names: [`Singer ${n}`],
    song_label: null,
    song_title: `Song ${n}`,
    song_artist: `Artist ${n % 97}`,
    paused: false,
    flagged_no_show: false,
    is_current: i === 0,
    band_name: null,
    waiting_on: [],
    night_applause: [n % 5],
    account_ids: [null],
    wait_secs: i * 210,
    is_new: n % 3 === 0,
    sang_this_lap: false,
    group_ready: null,
  };
};
let shift = 0;
const lineView = () => ({
  auto_remove_empty: false,
  slots: Array.from({ length: SINGERS }, (_, i) => slotOf(i, shift)),
  pause_queue: [],
  show_applause: true,
  hidden_avatar_accounts: [],
});

const words = [
  "love",
  "night",
  "queen",
  "dance",
  "heart",
  "fire",
  "rain",
  "dream",
  "blue",
  "road",
  "river",
  "star",
];
const catalog = Array.from({ length: CATALOG }, (_, i) => ({
  id: i + 1,
  artist: `${words[i % 12]} band ${i % 1013}`,
  title: `${words[(i * 7) % 12]} ${words[(i * 5) % 11]} ${i}`,
  manufacturer_code: "KV",
  disk_number: "",
  track_number: "",
  filename: `song-${i}.mp4`,
  filepath: `/lib/song-${i}.mp4`,
  format: "mp4",
  version_group_id: 0,
  is_default_version: true,
}));
const haystack = catalog.map((s) => `${s.artist} ${s.title}`.toLowerCase());

setPreferenceStore(memoryStorage());
// Commands the fake leaves unanswered (the player's) only log.
console.error = () => undefined;
const fake = emptyShow(installFakeBridge())
  .on("get_line_view", () => lineView())
  .on("get_singers", () =>
    Array.from({ length: SINGERS }, (_, n) => ({
      id: `s${n}`,
      name: `Singer ${n}`,
      is_paused: false,
    })),
  )
  .on("get_lyrics_window_visible", false)
  .on("get_rotation_window_visible", false)
  .on("audio_set_auto_advance", null)
  .on("set_duplicate_policy", null)
  .on("set_active_gig", null)
  .on("set_join_policy", null)
  .on("get_join_policy", "end-of-line")
  .on("get_alternation", { ratio: 1, new_per_returning: true })
  .on("set_alternation", null)
  .on("get_persisted_pending_requests", [])
  .on("get_resumable_turn", null)
  .on("take_session_recovery_note", null)
  .on("get_song_count_cmd", CATALOG)
  .on("get_version_counts_cmd", {})
  .on("get_singer_queue", [])
  .on("get_singer_history_stats", [])
  .on("search_songs_cmd", (a: Record<string, unknown>) => {
    const q = String(a.query ?? "")
      .trim()
      .toLowerCase();
    const size = Number(a.pageSize ?? 50);
    const hits: number[] = [];
    let total = 0;
    for (let i = 0; i < haystack.length; i++)
      if (!q || haystack[i].includes(q)) {
        if (hits.length < size) hits.push(i);
        total++;
      }
    return {
      songs: hits.map((i) => catalog[i]),
      total_count: total,
      page: 1,
      page_size: size,
      has_more: total > size,
    };
  });

const root = document.getElementById("app")!;
const mountedAt = performance.now();
const c = new Console();
render(h(MainWindow, { console: c }), root);

const until = async (test: () => boolean, limitMs = 20_000) => {
  const start = performance.now();
  while (!test()) {
    if (performance.now() - start > limitMs)
      throw new Error("the page did not redraw in time");
    await new Promise((r) => setImmediate(r));
  }
};
const median = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The checks for a drawn page read live collections: a selector query over the whole page costs
// jsdom some 6 ms at 300 rows, which ran between the page's own steps and counted as its time.
const lines = root.getElementsByClassName("line");
const resultRows = root.getElementsByClassName("result-row");
// The line draws the rows in view (here, with no layout, those that fill jsdom's window); a
// line is drawn when its first and last drawn rows name the singers at their places, the last
// with its place.
const textIn = (row: Element | null | undefined, part: string) =>
  row?.getElementsByClassName(part)[0]?.textContent ?? "";
const lineDrawn = (list: Element | undefined) =>
  !!list &&
  list.childElementCount > 0 &&
  textIn(list.firstElementChild, "line-name") === `Singer ${shift}` &&
  textIn(list.lastElementChild, "line-name") ===
    `Singer ${(list.childElementCount - 1 + shift) % SINGERS}` &&
  textIn(list.lastElementChild, "line-pos") === String(list.childElementCount);

await until(() => lineDrawn(lines[0]));
// The line itself, held from here on: a live collection over the whole page is walked again
// after every change of the page, some milliseconds in jsdom, and the checks between the
// redraw's steps counted that as the redraw's time. (A line element replaced would stop the
// rounds below with the error of `untilChanged`, not pass them.)
const line = lines[0];
// Resolves once `test` holds, checked at the end of each task that changed `target`'s children (a mutation
// observer, then the next turn of the loop: the page's own microtasks have all run by then). A
// check at every turn of the loop, as `until` does, made some 60 MB of garbage a round, and its
// collection fell into the redraw being measured.
const untilChanged = (target: Node, test: () => boolean, limitMs = 20_000) =>
  new Promise<void>((resolve, reject) => {
    const check = () => {
      if (!test()) return;
      watch.disconnect();
      clearTimeout(limit);
      resolve();
    };
    const watch = new MutationObserver(() => void setImmediate(check));
    // Its children only: an observer of the whole subtree costs jsdom a record for every text
    // the redraw writes. (A redraw that moved no row would stop the rounds with the error below.)
    watch.observe(target, { childList: true });
    const limit = setTimeout(() => {
      watch.disconnect();
      reject(new Error("the page did not redraw in time"));
    }, limitMs);
    check();
  });
console.log(
  `main window, first usable (line of ${SINGERS} singers drawn: the ${line.childElementCount} rows that fill the window, in jsdom over the fake bridge): ${(performance.now() - mountedAt).toFixed(1)} ms from mounting`,
);

const lineTimes: number[] = [];
for (let r = 0; r < WARM_ROUNDS + ROUNDS; r++) {
  shift = (shift + 7) % SINGERS;
  const t0 = performance.now();
  fake.fire("singer-connected", null);
  await untilChanged(line, () => lineDrawn(line));
  lineTimes.push(performance.now() - t0);
}
const firstLineChange = lineTimes[0];
lineTimes.splice(0, WARM_ROUNDS);

// The host's focus on the row at place 6 while the view is at the end of the line: the focused
// row stays drawn where it is, and the line keeps changing below it (the first ten places keep
// their singers, so the focused row shows the same singer throughout).
const { ROW_ESTIMATE_PX } =
  await import("../../ui/src/show/common/windowedList");
fixedHead = 10;
shift = 0;
fake.fire("singer-connected", null);
await untilChanged(line, () => lineDrawn(line));
(line.children[5] as HTMLElement).focus();
const lastPos = () => textIn(line.lastElementChild, "line-pos");
(line as HTMLElement).scrollTop =
  SINGERS * ROW_ESTIMATE_PX - window.innerHeight;
line.dispatchEvent(new dom.window.Event("scroll"));
await until(() => lastPos() === String(SINGERS));
const tailDrawn = () =>
  textIn(line.firstElementChild, "line-name") === "Singer 5" &&
  lastPos() === String(SINGERS) &&
  textIn(line.lastElementChild, "line-name") ===
    `Singer ${singerAt(SINGERS - 1, shift)}`;
const focusedTimes: number[] = [];
let focusedRows = 0;
for (let r = 0; r < WARM_ROUNDS + ROUNDS; r++) {
  shift = (shift + 7) % (SINGERS - fixedHead);
  const t0 = performance.now();
  fake.fire("singer-connected", null);
  await untilChanged(line, tailDrawn);
  focusedTimes.push(performance.now() - t0);
  focusedRows = line.childElementCount;
}
focusedTimes.splice(0, WARM_ROUNDS);
(document.activeElement as HTMLElement | null)?.blur();

c.store.selectedSingerIds.value = ["s1"];
const searchTimes: number[] = [];
const queries = [
  "queen",
  "heart 1",
  "river",
  "dance band 7",
  "blue",
  "night fire",
  "star",
  "rain",
  "love dream",
  "road 99",
  "fire",
  "dream",
  "queen 5",
  "band 10",
  "heart",
];
for (const q of queries.slice(0, ROUNDS)) {
  const t0 = performance.now();
  c.show.search.type(q);
  await until(
    () =>
      !c.show.search.loading.value &&
      fake.argsOf("search_songs_cmd").at(-1)?.query === q &&
      resultRows.length === Math.min(50, c.show.search.total.value) &&
      resultRows[0]?.getElementsByClassName("result-title")[0]?.textContent ===
        c.show.search.results.value[0]?.title,
  );
  searchTimes.push(performance.now() - t0);
}

const lineMedian = median(lineTimes);
const search = median(searchTimes);
console.log(
  `line redraw, ${SINGERS} singers: median ${lineMedian.toFixed(1)} ms from the event (${(lineMedian - REFRESH_DEBOUNCE_MS).toFixed(1)} ms after the ${REFRESH_DEBOUNCE_MS} ms refresh debounce), ${ROUNDS} rounds after ${WARM_ROUNDS} untimed (the first change after mounting: ${(firstLineChange - REFRESH_DEBOUNCE_MS).toFixed(1)} ms after the debounce)`,
);
const focusedMedian = median(focusedTimes);
console.log(
  `line redraw, ${SINGERS} singers, the focus on place 6 and the view at the end (${focusedRows} rows drawn): median ${focusedMedian.toFixed(1)} ms from the event (${(focusedMedian - REFRESH_DEBOUNCE_MS).toFixed(1)} ms after the debounce), ${ROUNDS} rounds after ${WARM_ROUNDS} untimed`,
);
console.log(
  `song search, ${CATALOG.toLocaleString("en")} songs: median ${search.toFixed(1)} ms from the keystroke (${(search - SEARCH_DEBOUNCE_MS).toFixed(1)} ms after the ${SEARCH_DEBOUNCE_MS} ms debounce), ${ROUNDS} rounds`,
);
c.dispose();
render(null, root);

// The DJ page with both decks playing while "dj-state" arrives every 33 ms: the time from the
// event to the drawn page, and the waveform painting of both decks' zoomed and overview views
// for one frame (draw calls into a recording 2D context: jsdom has no raster canvas).
const { DjPageView } = await import("../../ui/src/dj/DjPage");
const { resetDjStores } = await import("../../ui/src/dj/stores");
const wave = await import("../../ui/src/dj/waveform");
const TRACK_SECS = 240;
const BINS = TRACK_SECS * 50;
const bytes = (seed: number) =>
  Array.from({ length: BINS }, (_, i) => (i * seed) % 256);
const trackOf = (n: number) => ({
  source_key: `/breaks/${n}.mp3`,
  title: `Break ${n}`,
  artist: "Bench",
  duration_secs: TRACK_SECS,
  bpm: 122,
  bpm_confidence: 0.9,
  beat_anchor_secs: 0.12,
  beat_interval_secs: 60 / 122,
  grid_manual: false,
  key_camelot: "8A",
});
const vu = { peak_l: 0.5, peak_r: 0.4, rms_l: 0.2, rms_r: 0.18 };
const deckAt = (n: number, pos: number) => ({
  state: "playing",
  track: trackOf(n),
  position_secs: pos,
  rate: 1,
  keylock: false,
  beat_phase: (pos * 2) % 1,
  fader: 1,
  eq: {
    low_db: 0,
    mid_db: 0,
    high_db: 0,
    kill_low: false,
    kill_mid: false,
    kill_high: false,
  },
  vu,
});
const djState = (pos: number) => ({
  decks: [deckAt(1, pos), deckAt(2, pos + 30)],
  crossfader: 0.5,
  crossfader_curve: "constant_power",
  master_gain: 1,
  master_rate: 1,
  master_pitch: 0,
  master_vu: vu,
  limiter_gain_reduction_db: 0,
  cue: {
    configured: false,
    active: false,
    error: null,
    deck_enabled: [false, false],
    blend: 0,
  },
});
for (const cmd of ["dj_start", "dj_release_if_idle", "set_app_setting"])
  fake.on(cmd, null);
fake
  .on("dj_get_snapshot", djState(10))
  .on("dj_get_restored_deck_paths", [null, null])
  .on("automix_can_undo", false)
  .on(
    "dj_get_deck_playlist",
    Array.from({ length: 30 }, (_, i) => ({
      filepath: `/breaks/q${i}.mp3`,
      artist: `Artist ${i}`,
      title: `Queued ${i}`,
      format: "MP3",
      bpm: 120 + i,
      key_camelot: "8A",
    })),
  )
  .on("dj_get_cues", (a: Record<string, unknown>) =>
    [0, 1, 2].map((slot) => ({
      filepath: a.filepath,
      slot,
      position_secs: 20 + slot * 40,
      label: "",
    })),
  )
  .on("dj_get_waveform", (a: Record<string, unknown>) => ({
    filepath: a.filepath,
    bins_per_sec: 50,
    peaks: bytes(7),
    rms: bytes(3).map((v) => v >> 1),
    duration_secs: TRACK_SECS,
    pending: false,
  }));
// jsdom has no 2D context and reports every getContext call as an error; the recording context
// below stands in for it (the painting is measured on its own after the page frames).
const stub = { fillStyle: "", fillRect() {}, clearRect() {}, drawImage() {} };
(
  dom.window.HTMLCanvasElement.prototype as unknown as {
    getContext: () => unknown;
  }
).getContext = () => stub;
resetDjStores();
render(h(DjPageView, {}), root);
const elapsed = () =>
  root.querySelector('[data-testid="elapsed-A"]')?.textContent ?? "";
await until(
  () => elapsed() === "0:10" && root.querySelectorAll(".dj-row").length === 30,
);
// The page's own work per snapshot: the signal effects and the component redraws it schedules.
const { options } = await import("preact");
let work = 0;
options.debounceRendering = (cb: () => void) =>
  void Promise.resolve().then(() => {
    const t = performance.now();
    cb();
    work += performance.now() - t;
  });
const FRAMES = 300;
const frameTimes: number[] = [];
const workTimes: number[] = [];
let pos = 10;
let next = performance.now();
for (let f = 0; f < FRAMES; f++) {
  next += 33;
  while (performance.now() < next) await new Promise((r) => setImmediate(r));
  pos += 1.01;
  const expected = `${Math.floor(pos / 60)}:${String(Math.floor(pos % 60)).padStart(2, "0")}`;
  const t0 = performance.now();
  work = 0;
  fake.fire("dj-state", djState(pos));
  work += performance.now() - t0;
  await until(() => elapsed() === expected);
  frameTimes.push(performance.now() - t0);
  workTimes.push(work);
}
const layer = { width: 1120, height: 72 } as unknown as HTMLCanvasElement;
const data = {
  peaks: bytes(7),
  rms: bytes(3),
  binsPerSec: 50,
  durationSecs: TRACK_SECS,
};
const cues = [0, 1, 2].map((slot) => ({
  filepath: "/b",
  slot,
  position_secs: 20 + slot * 40,
}));
const colours = {
  playedPeak: "#e94560",
  playedRms: "#ff5570",
  playhead: "#f0f0f5",
};
const paintTimes: number[] = [];
for (let f = 0; f < FRAMES; f++) {
  const t0 = performance.now();
  for (let d = 0; d < 2; d++) {
    wave.paintZoomFrame(
      stub as never,
      data,
      10 + f * 0.033,
      { anchor: 0.12, interval: 60 / 122 },
      cues,
      1120,
      144,
      2,
      colours,
    );
    wave.paintOverviewFrame(
      stub as never,
      layer,
      layer,
      data,
      10 + f * 0.033,
      cues,
      1120,
      72,
      2,
      colours,
    );
  }
  paintTimes.push(performance.now() - t0);
}
const p95 = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
console.log(
  `DJ page, both decks playing, dj-state every 33 ms: the page's work median ${median(workTimes).toFixed(2)} ms, p95 ${p95(workTimes).toFixed(2)} ms per snapshot; event to drawn page median ${median(frameTimes).toFixed(2)} ms, p95 ${p95(frameTimes).toFixed(2)} ms; ${FRAMES} frames (one display frame is 16.7 ms)`,
);
console.log(
  `DJ waveforms, both decks (zoom 1120x144 and overview 1120x72 device pixels each): painting median ${median(paintTimes).toFixed(2)} ms, p95 ${p95(paintTimes).toFixed(2)} ms per frame, ${FRAMES} frames (draw calls only)`,
);
render(null, root);
// In chromium against the real program (./chromium.ts), when ORV_UI_BENCH_SONGS names the size
// of the catalog to scan (at least 10,000; the scan of linked files takes minutes at 100,000).
if (process.env.ORV_UI_BENCH_SONGS) {
  const { chromiumFigures } = await import("./chromium");
  await chromiumFigures(
    Math.max(10_000, Number(process.env.ORV_UI_BENCH_SONGS)),
  );
}
process.exit(0);
