// The lyrics window: its rows and preferences, the join address, which screen shows, keeping a
// video in step, zoom bounds and applause, and the window against the fake bridge.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { type DisplayCloud, joinUrl } from "../../src/windows/display";
import {
  type VideoLike,
  addParticle,
  loungeRows,
  lyricsRow,
  newParticle,
  placeBadge,
  readLyricsPrefs,
  showsPlaying,
  syncVideo,
  videoAddress,
  zoomLyrics,
} from "../../src/windows/lyrics";
import { LyricsWindow } from "../../src/windows/LyricsWindow";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { lineView, slot } from "./fixtures";
import { mountRoot } from "../support/mountRoot";

const turn = (names: string[], title = "Valerie", artist = "Amy") => ({
  singer_names: names,
  song_title: title,
  song_artist: artist,
  is_group: names.length > 1,
  has_file: true,
});

describe("join address", () => {
  it.each([
    [{ qr_data: "ws://192.168.1.20:8080/singer", kiosk_only: true }, "http://192.168.1.20:8080/?kiosk=1"],
    [{ qr_data: "ws://192.168.1.20:8080/singer", kiosk_only: false }, "http://192.168.1.20:8080/"],
    [
      { qr_data: "ws://10.0.0.2:80/singer", cloud_qr_data: "https://sing.example/?show=AB12" },
      "https://sing.example/?show=AB12",
    ],
    [{ qr_data: null }, ""],
    [null, ""],
  ])("%j joins at %j", (info, url) => expect(joinUrl(info)).toBe(url));
});

describe("preferences", () => {
  afterEach(() => setPreferenceStore(null));
  it.each([
    [{}, { scale: 1, showQueue: true, showOnDeck: true, stretch: false, upcoming: 8 }],
    [
      {
        "orvella-lyrics-scale": "1.5",
        "orvella-lyrics-show-queue": "false",
        "orvella-lyrics-show-ondeck": "no",
        "orvella-lyrics-stretch": "true",
        "orvella-lyrics-upcoming-count": "all",
      },
      { scale: 1.5, showQueue: false, showOnDeck: true, stretch: true, upcoming: "all" },
    ],
    [
      { "orvella-lyrics-scale": "big", "orvella-lyrics-upcoming-count": "25", "orvella-lyrics-stretch": "on" },
      { scale: 1, upcoming: 8, stretch: false },
    ],
    [{ "orvella-lyrics-upcoming-count": "20" }, { upcoming: 20 }],
    [{ "orvella-lyrics-upcoming-count": "0" }, { upcoming: 8 }],
    [{ "orvella-lyrics-upcoming-count": "2.5" }, { upcoming: 8 }],
  ])("%j reads as %j", (stored, expected) => {
    setPreferenceStore(memoryStorage(stored as Record<string, string>));
    expect(readLyricsPrefs()).toMatchObject(expected);
  });
});

describe("rows", () => {
  it.each([
    [{ song_title: "Hello", song_label: "SC-1" }, "Hello"],
    [{ song_label: "SC-1" }, "SC-1"],
    [{ waiting_on: ["Bo", "Cy"] }, "waiting on Bo, Cy"],
    [{}, "picking a song…"],
  ])("a slot with %j sings %j", (extra, title) => expect(lyricsRow(slot(["Ann"], extra)).song_title).toBe(title));

  it("names a band by its name and a group by its members", () => {
    expect(lyricsRow(slot(["Ann", "Bo"], { band_name: "The Duo" })).singer_names).toEqual(["The Duo"]);
    expect(lyricsRow(slot(["Ann", "Bo"])).singer_names).toEqual(["Ann + Bo"]);
  });

  it("shows NOW and the first N upcoming rows; the on-deck row is the first upcoming one", () => {
    const view = lineView(
      [
        slot(["Ann"], { is_current: true, account_ids: ["acc-ann"] }),
        ...["Bo", "Cy", "Di", "Ed", "Fay"].map((n) => slot([n])),
      ],
      {
        in_progress: turn(["Ann"]),
        pause_queue: [slot(["Gus"], { paused: true })],
      },
    );
    const rows = loungeRows(view, 2);
    expect(rows.now).toMatchObject({
      singer_names: ["Ann"],
      song_title: "Valerie",
      members: ["Ann"],
      account_ids: ["acc-ann"],
    });
    expect(rows.shown.map((r) => r.singer_names[0])).toEqual(["Bo", "Cy"]);
    expect(rows.onDeck?.singer_names).toEqual(["Bo"]);
    expect(rows.paused.map((r) => r.singer_names[0])).toEqual(["Gus"]);
    expect(loungeRows(view, "all").shown.length).toBe(5);
    // A first slot that is not current stays upcoming; the NOW row keeps the turn's names.
    const other = loungeRows(lineView([slot(["Bo"])], { in_progress: turn(["Zed"]) }), 8);
    expect([other.now?.members, other.now?.account_ids, other.onDeck?.singer_names]).toEqual([["Zed"], [], ["Bo"]]);
  });

  it.each([
    [0, "NEXT"],
    [1, "3rd"],
    [2, "4th"],
    [9, "11th"],
  ])("upcoming row %i wears %s", (i, badge) => expect(placeBadge(i)).toBe(badge));
});

describe("screen and video", () => {
  const info = (extra: object) => ({
    state: "playing",
    position: 10,
    tempo: 1,
    has_cdg: false,
    video_url: null,
    ...extra,
  });
  it.each([
    [info({ has_cdg: true }), "frame", true],
    [info({ state: "paused", has_cdg: true }), "frame", false],
    [info({}), null, false],
    [info({ video_url: "kjvideo://localhost/current" }), null, true],
    [info({ state: "stopped", video_url: "kjvideo://localhost/current" }), null, false],
  ])("%j with frame %s plays: %s", (i, frame, playing) => expect(showsPlaying(i, frame)).toBe(playing));

  it("has no video address once stopped", () => {
    expect(videoAddress(info({ state: "stopped", video_url: "kjvideo://x" }))).toBeNull();
    expect(videoAddress(info({ state: "paused", video_url: "kjvideo://x" }))).toBe("kjvideo://x");
  });

  class FakeVideo implements VideoLike {
    playbackRate = 1;
    currentTime = 0;
    paused = true;
    seeks = 0;
    play() {
      this.paused = false;
      return Promise.reject(new Error("refused")) as Promise<void>;
    }
    pause() {
      this.paused = true;
    }
  }
  const video = (time: number, paused = false) => Object.assign(new FakeVideo(), { currentTime: time, paused });

  // The sound plays at 128 / round(128 / tempo), the tempo limited to 0.5..2: the video keeps to it.
  it.each([
    [1, 1],
    [1.1, 128 / 116],
    [1.25, 128 / 102],
    [0.55, 128 / 233],
    [0.5, 0.5],
    [2, 2],
    [8, 2],
    [0.1, 0.5],
    [0, 1],
    [Number.NaN, 1],
  ])("tempo %s plays the video at rate %s", (tempo, rate) => {
    const v = video(10);
    syncVideo(v, info({ tempo }));
    expect(v.playbackRate).toBeCloseTo(rate, 12);
  });

  it.each([
    [9.7, 9.7],
    [9.6, 10],
    [10.4, 10],
    [10.3, 10.3],
  ])("a video at %s s for audio at 10 s ends at %s s", (at, expected) => {
    const v = video(at);
    syncVideo(v, info({ position: 10 }));
    expect(v.currentTime).toBe(expected);
  });

  it("starts a paused video while playing (a refused start is ignored) and pauses it otherwise", () => {
    const v = video(10, true);
    expect(() => syncVideo(v, info({ position: Number.NaN }))).not.toThrow();
    expect([v.paused, v.currentTime]).toEqual([false, 10]);
    syncVideo(v, info({ state: "paused" }));
    expect(v.paused).toBe(true);
  });
});

describe("zoom and applause", () => {
  it("zooms within 0.5 to 3 and resets to 1.0", () => {
    let s = { scale: 1, stored: "" };
    for (let i = 0; i < 12; i++) s = zoomLyrics(s.scale, "out");
    expect(s).toEqual({ scale: 0.5, stored: "0.5" });
    for (let i = 0; i < 30; i++) s = zoomLyrics(s.scale, "in");
    expect(s).toEqual({ scale: 3, stored: "3" });
    expect(zoomLyrics(2, "reset")).toEqual({ scale: 1, stored: "1.0" });
  });

  it("keeps at most 20 particles, within the spread", () => {
    let list = addParticle(
      [],
      newParticle(0, () => 0),
    );
    for (let i = 1; i < 30; i++)
      list = addParticle(
        list,
        newParticle(i, () => 0.999),
      );
    expect(list.length).toBe(20);
    expect(list[0].id).toBe(10);
    expect(newParticle(0, () => 0)).toEqual({ id: 0, left: 8, drift: -30, duration: 1800 });
  });
});

describe("the window", () => {
  let fake: FakeBridge;
  let root: HTMLElement;
  let storage: ReturnType<typeof memoryStorage>;
  const offline: DisplayCloud = { badges: async () => [], featured: async () => [], avatarUrl: () => null };

  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    fake.label = "lyrics";
    storage = memoryStorage({ "orvella-lyrics-upcoming-count": "2" });
    setPreferenceStore(storage);
  });
  afterEach(() => {
    setTransport(null);
    setPreferenceStore(null);
    vi.useRealTimers();
  });
  mountRoot((el) => (root = el));

  async function mount() {
    await act(() => render(<LyricsWindow cloud={offline} random={() => 0.5} />, root));
    await act(() => settle(20));
  }
  const screen = () => root.querySelector("main")?.getAttribute("data-screen");

  it("shows the lounge with the QR code, the show code and the line, then the graphics while a song plays", async () => {
    fake
      .on("audio_get_info", { state: "stopped", position: 0, tempo: 1, has_cdg: false, video_url: null })
      .on(
        "get_line_view",
        lineView(
          [
            slot(["Ann"], { is_current: true }),
            ...["Bo", "Cy", "Di"].map((n) => slot([n], { song_title: "Song", song_artist: "Band" })),
          ],
          {
            in_progress: turn(["Ann"]),
            pause_queue: [slot(["Gus"], { paused: true })],
          },
        ),
      )
      .on("get_server_info", {
        qr_data: "ws://10.0.0.5:8080/singer",
        kiosk_only: false,
        cloud_qr_data: "https://sing.example/?show=QX7",
        cloud_show_code: "QX7",
      });
    await mount();
    expect(screen()).toBe("lounge");
    await vi.waitFor(() =>
      expect(root.querySelector("img.ly-qr")?.getAttribute("src")).toMatch(/^data:image\/png;base64,/),
    );
    const lounge = root.textContent ?? "";
    for (const t of [
      "🎤 WANNA SING?",
      "SHOW CODE",
      "QX7",
      "https://sing.example/?show=QX7",
      "Orvella Lounge",
      "⏸ TAKING A BREAK",
      "Gus",
    ])
      expect(lounge).toContain(t);
    expect(
      Array.from(root.querySelectorAll(".ly-queue .ly-list:not(.ly-paused) .ly-badge")).map((b) => b.textContent),
    ).toEqual(["NOW", "NEXT", "3rd"]);
    expect(lounge).toContain("Song — Band");
    expect(lounge).not.toContain("The line is empty");

    await act(() =>
      fake.fire("playback-info", { state: "playing", position: 1, tempo: 1, has_cdg: true, video_url: null }),
    );
    expect(screen()).toBe("lounge"); // no frame yet
    await act(() => fake.fire("cdg-frame", "QUJD"));
    expect(screen()).toBe("playing");
    expect(root.querySelector("img.ly-cdg")?.getAttribute("src")).toBe("data:image/jpeg;base64,QUJD");
    expect(root.querySelector(".ly-bar")?.textContent).toBe("NOW SINGINGAnnValerieON DECKBoSong");
    await act(() => fake.fire("applause-count", 3));
    expect(root.querySelector(".ly-applause")?.textContent).toBe("👏 3");

    await act(() =>
      fake.fire("playback-info", { state: "paused", position: 2, tempo: 1, has_cdg: true, video_url: null }),
    );
    expect(screen()).toBe("lounge");
    await act(() =>
      fake.fire("playback-info", { state: "playing", position: 2, tempo: 1, has_cdg: true, video_url: null }),
    );
    expect(screen()).toBe("playing");
    // A song without graphics drops the frame.
    await act(() =>
      fake.fire("playback-info", { state: "playing", position: 0, tempo: 1, has_cdg: false, video_url: null }),
    );
    expect(screen()).toBe("lounge");
  });

  it("reads the frame at start while a CD+G song plays, and follows the on-deck switch from another window", async () => {
    fake
      .on("audio_get_info", { state: "playing", position: 5, tempo: 1, has_cdg: true, video_url: null })
      .on("audio_get_cdg_frame", "RlJBTUU=")
      .on("get_line_view", lineView([slot(["Bo"])]))
      .on("get_server_info", null);
    await mount();
    expect(screen()).toBe("playing");
    expect(root.querySelector(".ly-bar")?.textContent).toContain("Active Singer");
    expect(root.querySelector(".ly-bar")?.textContent).toContain("ON DECK");
    storage.setItem("orvella-lyrics-show-ondeck", "false");
    await act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "orvella-lyrics-show-ondeck" })));
    expect(root.querySelector(".ly-bar")?.textContent).not.toContain("ON DECK");
  });

  it("waits for the host without a server, says the line is empty with only a singer on stage, and lets applause rise and go", async () => {
    fake
      .on("audio_get_info", { state: "stopped", position: 0, tempo: 1, has_cdg: false })
      .on("get_line_view", lineView([slot(["Ann"], { is_current: true })], { in_progress: turn(["Ann"]) }))
      .on("get_server_info", null);
    await mount();
    const text = root.textContent ?? "";
    expect(text).toContain("Waiting for Host connection...");
    expect(text).toContain("The line is empty");
    expect(text).toContain("Scan the QR code to request the first song!");
    expect(Array.from(root.querySelectorAll(".ly-badge")).map((b) => b.textContent)).toEqual(["NOW"]);
    await act(() => {
      for (let i = 0; i < 30; i++) fake.fire("applause-received", null);
    });
    expect(root.querySelectorAll(".ly-particle").length).toBe(20);
    await act(() => void vi.advanceTimersByTime(2200));
    expect(root.querySelectorAll(".ly-particle").length).toBe(0);
  });

  it("zooms the whole window with the keys and stores the scale", async () => {
    fake.on("audio_get_info", null).on("get_line_view", lineView([])).on("get_server_info", null);
    await mount();
    const press = (key: string) =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, cancelable: true }));
    await act(() => {
      for (let i = 0; i < 12; i++) press("-");
    });
    expect(storage.data.get("orvella-lyrics-scale")).toBe("0.5");
    expect(root.querySelector("main")?.getAttribute("data-scale")).toBe("0.5");
    await act(() => void press("0"));
    expect(storage.data.get("orvella-lyrics-scale")).toBe("1.0");
  });
});
