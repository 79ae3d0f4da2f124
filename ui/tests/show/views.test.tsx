// The show's views in the main window: phones' texts are written as text, the rotation rows
// carry their badges, and the inbox and player panels read what their stores hold.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { Console } from "../../src/app/console/console";
import { MainWindow } from "../../src/app/console/MainWindow";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, onboarded, settle } from "../support/fakeBridge";
import { slot } from "../support/showEnv";
import { SEARCH_DEBOUNCE_MS, takenText } from "../../src/show/search/search";
import { mountRoot } from "../support/mountRoot";

const HOSTILE = '<img src=x onerror="window.pwned=1">';
let fake: FakeBridge;
let root: HTMLElement;

beforeEach(() => {
  fake = installFakeBridge();
  setPreferenceStore(memoryStorage(onboarded()));
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});
mountRoot((el) => (root = el));

async function mount(lineSlots = [slot()]) {
  emptyShow(fake)
    .on("get_line_view", {
      auto_remove_empty: false,
      slots: lineSlots,
      pause_queue: [],
      show_applause: true,
      hidden_avatar_accounts: [],
    })
    .on(
      "get_singers",
      lineSlots.map((s) => ({ id: s.singer_ids[0], name: s.names[0], is_paused: false })),
    )
    .on("get_persisted_pending_requests", [])
    .on("get_resumable_turn", {
      singer_names: ["Ann"],
      song_title: "Africa",
      song_artist: "Toto",
      position_secs: 95,
      has_file: false,
    })
    .on("take_session_recovery_note", null)
    .on("get_song_count_cmd", 0)
    .on("get_singer_queue", [])
    .on("get_singer_history_stats", []);
  const c = new Console();
  await act(() => render(<MainWindow console={c} />, root));
  // The start-up sequence runs many steps (link, profiles, MIDI, requests) before the resume offer.
  await act(() => settle(300));
  return c;
}

describe("the show's views", () => {
  it("writes a phone's name, song and band as text in the inbox", async () => {
    const c = await mount();
    await act(() => {
      c.show.inbox.onRequest({
        rotation_reservation_id: "r",
        singer_name: HOSTILE,
        title: `<b>${HOSTILE}</b>`,
        artist: "x",
        singer_names: [HOSTILE, "Bo"],
        band_name: "<i>Band</i>",
      });
      c.selectTab("inbox");
    });
    await act(() => settle(20));
    const card = root.querySelector(".inbox-card.request")!;
    expect(card.querySelector(".card-title")!.textContent).toBe(`<b>${HOSTILE}</b>`);
    expect(card.querySelector(".card-badge")!.textContent).toBe(`🎸 <i>Band</i> (${HOSTILE} + Bo)`);
    expect(card.querySelectorAll("img, b, i")).toHaveLength(0);
    expect((window as unknown as { pwned?: number }).pwned).toBeUndefined();
  });

  it("draws a row with its place, name, song, badges and the resume banner", async () => {
    await mount([
      slot({ is_current: true, names: [HOSTILE], singer_ids: ["s1"] }),
      slot({ singer_ids: ["s2"], names: ["Bob"], request_id: "r2", is_new: true, wait_secs: 150, night_applause: [4] }),
    ]);
    const rows = Array.from(root.querySelectorAll(".line .line-row"));
    expect(rows.map((r) => r.querySelector(".line-name")!.textContent)).toEqual([HOSTILE, "Bob"]);
    expect(rows[0].querySelector(".line-song")!.textContent).toBe("▶ Africa — Toto");
    expect(Array.from(rows[1].querySelectorAll(".tag")).map((t) => t.textContent)).toEqual(["NEW", "~3m", "ON DECK"]);
    expect(rows[1].querySelector(".applause")!.textContent).toBe("👏 4");
    expect(root.querySelectorAll(".line img")).toHaveLength(0);
    const banner = root.querySelector(".resume-banner")!;
    expect(banner.querySelector("span")!.textContent).toBe("▶ Resume Ann — Africa by Toto at 1:35?");
    const resume = banner.querySelector<HTMLButtonElement>("button.primary")!;
    expect([resume.textContent, resume.disabled, resume.title]).toEqual([
      "Resume at 1:35",
      true,
      "That song's file could not be found",
    ]);
  });

  it("redraws every row the line moves on: places, waits, songs, the turn on the mic and the applause", async () => {
    const ann = slot({ is_current: true, names: ["Ann"], singer_ids: ["s1"], night_applause: [2] });
    const bob = slot({ singer_ids: ["s2"], names: ["Bob"], request_id: "r2", wait_secs: 200, night_applause: [4] });
    const cy = slot({ singer_ids: ["s3"], names: ["Cy"], request_id: "r3", song_title: "Hello", wait_secs: 400 });
    const c = await mount([ann, bob, cy]);
    const view = c.store.lineView.value!;
    const rowsText = () =>
      Array.from(root.querySelectorAll(".line .line-row")).map((r) =>
        [".line-pos", ".line-name", ".line-song", ".line-badges", ".line-name-row .applause"]
          .map((q) => r.querySelector(q)?.textContent ?? "")
          .join(" | "),
      );
    const cases: [string, Partial<typeof view>, string[]][] = [
      [
        "the turn moves on and a song changes",
        {
          slots: [
            { ...bob, is_current: true, wait_secs: 0 },
            { ...cy, song_title: "Roxanne", wait_secs: 200 },
            { ...ann, is_current: false, wait_secs: 400 },
          ],
        },
        [
          "1 | Bob | ▶ Africa — Toto | NOW✕ | 👏 4",
          "2 | Cy | Roxanne — Toto | ~3mON DECK✕ | ",
          "3 | Ann | Africa — Toto | ~7m✕ | 👏 2",
        ],
      ],
      [
        "the applause is turned off",
        { show_applause: false },
        [
          "1 | Bob | ▶ Africa — Toto | NOW✕ | ",
          "2 | Cy | Roxanne — Toto | ~3mON DECK✕ | ",
          "3 | Ann | Africa — Toto | ~7m✕ | ",
        ],
      ],
    ];
    let current = view;
    for (const [what, change, rows] of cases) {
      current = { ...current, ...change };
      await act(() => void (c.store.lineView.value = JSON.parse(JSON.stringify(current))));
      expect(rowsText(), what).toEqual(rows);
    }
  });

  it("keeps each singer's row while the line moves, its place, wait and badges following it", async () => {
    const ann = slot({ is_current: true, names: ["Ann"], singer_ids: ["s1"] });
    const bob = slot({ singer_ids: ["s2"], names: ["Bob"], request_id: "r2", wait_secs: 200 });
    const cy = slot({ singer_ids: ["s3"], names: ["Cy"], request_id: "r3", wait_secs: 400 });
    const c = await mount([ann, bob, cy]);
    const rows = () => Array.from(root.querySelectorAll<HTMLElement>(".line .line-row"));
    const byName = (name: string) => rows().find((r) => r.querySelector(".line-name")?.textContent === name)!;
    const before = { ann: byName("Ann"), bob: byName("Bob"), cy: byName("Cy") };
    const seen = () =>
      rows().map((r) =>
        [
          r.querySelector(".line-pos")!.textContent,
          r.querySelector(".line-name")!.textContent,
          r.querySelector(".line-badges")!.textContent,
        ].join(" "),
      );
    const view = c.store.lineView.value!;
    const moved = {
      ...view,
      slots: [
        { ...bob, is_current: true, wait_secs: 0 },
        { ...cy, wait_secs: 200 },
        { ...ann, is_current: false, wait_secs: 400 },
      ],
    };
    await act(() => void (c.store.lineView.value = JSON.parse(JSON.stringify(moved))));
    expect(seen()).toEqual(["1 Bob NOW✕", "2 Cy ~3mON DECK✕", "3 Ann ~7m✕"]);
    // The same elements, moved: focus and the screen reader's place stay with the singer.
    expect([byName("Ann"), byName("Bob"), byName("Cy")]).toEqual([before.ann, before.bob, before.cy]);
    await act(() => void (c.store.selectedSingerIds.value = ["s1"]));
    expect(seen()).toEqual(["1 Bob NOW✕", "2 Cy ~3mON DECK✕", "3 Ann ~7m✓✕"]);
    expect(byName("Ann").classList.contains("selected")).toBe(true);
    // A row's commands act on the slot as last answered.
    await act(() => byName("Ann").querySelector<HTMLButtonElement>("button.remove")!.click());
    expect(root.querySelector('[role="dialog"]')?.textContent ?? "").toContain("Ann");
  });

  it("draws each search's answer into the result rows it already has, with the taken songs and version counts", async () => {
    const c = await mount();
    const song = (id: number, title: string, group = 0) => ({
      id,
      artist: "Toto",
      title,
      manufacturer_code: "KV",
      disk_number: "",
      track_number: "",
      filename: `${id}.mp4`,
      filepath: `/lib/${id}.mp4`,
      format: "mp4",
      version_group_id: group,
      is_default_version: true,
    });
    const answers: Record<string, ReturnType<typeof song>[]> = {
      toto: [song(1, "Africa"), song(2, "Rosanna", 7), song(3, "Pamela")],
      hold: [song(4, "Hold the Line", 9), song(5, "Hold On")],
    };
    fake
      .on("search_songs_cmd", (a: Record<string, unknown>) => {
        const songs = answers[String(a.query)] ?? [];
        return { songs, total_count: songs.length, page: 1, page_size: 50, has_more: false };
      })
      .on("get_version_counts_cmd", (a: Record<string, unknown>) =>
        Object.fromEntries((a.versionGroupIds as number[]).map((id) => [String(id), id === 7 ? 3 : 1])),
      );
    c.store.takenSongs.value = new Set([takenText("Toto", "Pamela"), takenText("Toto", "Hold On")]);
    const rows = () => Array.from(root.querySelectorAll<HTMLElement>(".result-row"));
    const seen = () => rows().map((r) => r.textContent);
    const answered = async (query: string) => {
      await act(() => c.show.search.type(query));
      await act(() => new Promise((r) => setTimeout(r, SEARCH_DEBOUNCE_MS + 20)));
      await act(() => settle(20));
    };
    await answered("toto");
    expect(seen()).toEqual(["AfricaTotoKVAdd", "RosannaTotoKV×3Add", "PamelaTotoKVTaken"]);
    const first = rows();
    await answered("hold");
    expect(seen()).toEqual(["Hold the LineTotoKVAdd", "Hold OnTotoKVTaken"]);
    expect(rows()).toEqual(first.slice(0, 2));
    await act(() => void (c.store.takenSongs.value = new Set()));
    expect(seen()).toEqual(["Hold the LineTotoKVAdd", "Hold OnTotoKVAdd"]);
  });

  it("shows the empty library and the player's idle line", async () => {
    await mount();
    expect(root.querySelector(".pane-search")!.textContent).toContain("No songs in your library yet");
    expect(root.querySelector(".now-line")!.textContent).toBe("No song loadedSelect singer → add song → press play");
    expect(root.querySelector<HTMLButtonElement>('button[aria-label="Stop"]')!.disabled).toBe(true);
    expect(root.querySelectorAll(".meter-col")).toHaveLength(11);
    expect(root.querySelectorAll(".meter-col .meter-cell")).toHaveLength(11 * 15);
  });

  it("follows the core's events: a phone's request lands in the inbox, a finished song reaches the phones", async () => {
    const c = await mount();
    fake
      .on("broadcast_song_completed", null)
      .on("audio_get_info", { auto_advance: false })
      .on("get_completion_mode", "silence");
    await act(() => {
      fake.fire("singer-request", {
        rotation_reservation_id: "res-9",
        singer_name: "Mo",
        title: "Africa",
        artist: "Toto",
      });
      fake.fire("song-completed", {
        artist: "Toto",
        title: "Roxanne",
        singer_names: ["Ann"],
        applause: 3,
        was_band: false,
      });
    });
    await act(() => settle(40));
    expect(c.show.inbox.pending.value.map((e) => e.key)).toEqual(["res-9"]);
    expect(root.querySelector("#tab-inbox")!.textContent).toBe("Inbox (1)");
    expect(fake.argsOf("broadcast_song_completed")).toHaveLength(1);
    expect(c.store.status.value).toBe("Song completed");
  });

  it("keeps a name typed while the previous one is still being added", async () => {
    await mount();
    let answer: (id: string) => void = () => undefined;
    fake.on("add_singer", () => new Promise<string>((resolve) => (answer = resolve)));
    const input = root.querySelector<HTMLInputElement>('input[aria-label="Add singer"]')!;
    const type = (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };
    await act(() => type("Bob"));
    await act(() => void root.querySelector<HTMLFormElement>("form.add-singer")!.requestSubmit());
    await act(() => settle(5));
    expect(fake.argsOf("add_singer")).toEqual([{ name: "Bob" }]);
    await act(() => type("Cy"));
    await act(() => answer("s-bob"));
    await act(() => settle(20));
    expect(input.value).toBe("Cy");

    fake.on("add_singer", "s-cy");
    await act(() => void root.querySelector<HTMLFormElement>("form.add-singer")!.requestSubmit());
    await act(() => settle(20));
    expect(input.value).toBe("");
  });

  it("ends replace mode on Escape unless a dialog takes it", async () => {
    const c = await mount();
    const id = c.store.singers.value[0].id;
    await act(() =>
      c.show.replace.start(
        { requestId: "r1", title: "Africa", artist: "Toto", singerIds: [id], label: "Ann" },
        "queue",
      ),
    );
    await act(() => c.show.dialogs.openMessage("Ann"));
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect([c.show.dialogs.message.value, c.show.replace.active()]).toEqual([null, true]);
    expect(root.querySelector(".replace-banner")!.textContent).toContain("Replacing “Africa” for Ann.");
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(c.show.replace.active()).toBe(false);
  });
});
