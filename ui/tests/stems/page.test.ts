// The stem tab's store with the fake bridge and fake timers: the refresh and its polling, the
// upload queue following "nb-queue-changed", staging and processing files, the account, rename
// and cancel, and the review panel.
import { describe, expect, it, vi } from "vitest";
import { POLL_BUSY_MS, POLL_IDLE_MS } from "../../src/stems/page";
import { settle } from "../support/fakeBridge";
import { type Rig, loads, openPage, track } from "./rig";
import { withPageTimers } from "../support/pageTimers";

let rig: Rig;
const logged = withPageTimers(() => rig?.page.close());

const advance = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
};

describe("the refresh", () => {
  it("loads the account, its tracks without purged ones, their names and local state", async () => {
    rig = await openPage((f) =>
      f
        .on("nb_cloud_account", { email: "kj@example.com", emailVerified: false })
        .on("nb_cloud_tracks", { tracks: [track("a", "done"), track("b", "purged"), track("c", "queued")] })
        .on("nb_track_meta", { a: { seq: 3, artist: "Adele", title: "Hello" } })
        .on("nb_local_state", { a: "library" }),
    );
    const p = rig.page;
    expect(
      rig.fake.names().filter((n) => n.startsWith("nb_cloud") || n.startsWith("nb_track") || n === "nb_local_state"),
    ).toEqual(["nb_cloud_account", "nb_cloud_tracks", "nb_track_meta", "nb_local_state"]);
    expect(rig.fake.argsOf("get_app_setting")[0]).toEqual({ key: "nimbral_api_key" });
    expect(p.connected.value).toBe(true);
    expect(p.connecting.value).toBe(false);
    expect(p.email.value).toBe("kj@example.com");
    expect(p.emailVerified.value).toBe(false);
    expect(p.tracks.value.map((t) => t.id)).toEqual(["a", "c"]);
    expect(p.names.value.a.seq).toBe(3);
    expect(p.local.value).toEqual({ a: "library" });
  });

  it("only logs failures of the names and the local state", async () => {
    rig = await openPage((f) => f.fail("nb_track_meta", "db locked").fail("nb_local_state", "no folder"));
    expect(rig.page.connected.value).toBe(true);
    expect(rig.page.errorLine.value).toBe("");
    expect(logged.map((l) => l[0])).toEqual(["Failed to load track names:", "Failed to load library state:"]);
  });

  it("is not connected with a blank key and asks the service nothing", async () => {
    rig = await openPage((f) => f.on("get_app_setting", "   "));
    expect(rig.page.connected.value).toBe(false);
    expect(rig.page.connecting.value).toBe(false);
    expect(rig.fake.names()).not.toContain("nb_cloud_account");
    await advance(POLL_IDLE_MS * 2);
    expect(loads(rig)).toBe(0);
  });

  it.each([
    ["a refused key", "Invalid API key (HTTP 401 Unauthorized)"],
    ["a forbidden key", "Forbidden (HTTP 403 Forbidden)"],
    ["a missing key", "Nimbral API key is not set — paste it from your nimbral.com account page"],
  ])("turns the page to not connected on %s", async (_, text) => {
    rig = await openPage();
    expect(rig.page.connected.value).toBe(true);
    rig.fake.fail("nb_cloud_tracks", text);
    await rig.page.refresh();
    expect(rig.page.connected.value).toBe(false);
    expect(rig.page.errorLine.value).toBe(text);
  });

  it("stays quiet about a passing network error while connected, and shows it when not", async () => {
    rig = await openPage();
    rig.fake.fail("nb_cloud_account", "Network error: Couldn't connect to server");
    await rig.page.refresh();
    expect(rig.page.connected.value).toBe(true);
    expect(rig.page.errorLine.value).toBe("");
    rig.page.close();
    rig = await openPage((f) => f.fail("nb_cloud_account", "Network error: timed out"));
    expect(rig.page.connected.value).toBe(false);
    expect(rig.page.connecting.value).toBe(false);
    expect(rig.page.errorLine.value).toBe("Network error: timed out");
  });
});

describe("polling", () => {
  it("polls every 5 s while a track is in progress, every 20 s otherwise, and stops on close", async () => {
    let list = [track("a", "transcribing")];
    rig = await openPage((f) => f.on("nb_cloud_tracks", () => ({ tracks: list })));
    expect(loads(rig)).toBe(1);
    await advance(POLL_BUSY_MS - 10);
    expect(loads(rig)).toBe(1);
    await advance(10);
    expect(loads(rig)).toBe(2);
    list = [track("a", "awaiting_review")];
    await advance(POLL_BUSY_MS);
    expect(loads(rig)).toBe(3);
    // Nothing in progress now: the next load is 20 s away.
    await advance(POLL_BUSY_MS * 3);
    expect(loads(rig)).toBe(3);
    await advance(POLL_IDLE_MS - POLL_BUSY_MS * 3);
    expect(loads(rig)).toBe(4);
    // A track queued from elsewhere makes the 5 s cadence return after the next load.
    list = [track("a", "awaiting_review"), track("b", "queued")];
    await rig.page.refresh();
    const after = loads(rig);
    await advance(POLL_BUSY_MS);
    expect(loads(rig)).toBe(after + 1);
    rig.page.close();
    await advance(POLL_IDLE_MS * 2);
    expect(loads(rig)).toBe(after + 1);
  });

  it("follows the queue event and refreshes at once when the running upload ends", async () => {
    rig = await openPage();
    const q = (uploading: string | null, lastError: string | null = null) => ({
      items: [{ id: "1", path: "/m/A - B.mp3", artist: "A", title: "B" }],
      uploading,
      lastError,
    });
    const before = loads(rig);
    rig.fire("nb-queue-changed", q("1"));
    await settle();
    expect(rig.page.queue.value.uploading).toBe("1");
    expect(loads(rig)).toBe(before);
    rig.fire("nb-queue-changed", q("1"));
    await settle();
    expect(loads(rig)).toBe(before);
    rig.fire("nb-queue-changed", { items: [], uploading: null, lastError: "Upload failed: timed out" });
    await settle();
    expect(loads(rig)).toBe(before + 1);
    expect(rig.page.queue.value).toEqual({ items: [], uploading: null, lastError: "Upload failed: timed out" });
    // No upload was running: an event alone does not refresh.
    rig.fire("nb-queue-changed", q(null));
    await settle();
    expect(loads(rig)).toBe(before + 1);
  });

  it("loads the queue on opening and stops listening on closing", async () => {
    rig = await openPage((f) =>
      f.on("nb_queue_list", { items: [{ id: "9", path: "/x.mp3" }], uploading: "9", lastError: null }),
    );
    expect(rig.page.queue.value.items.map((i) => i.id)).toEqual(["9"]);
    rig.page.close();
    rig.fire("nb-queue-changed", { items: [], uploading: null, lastError: null });
    expect(rig.page.queue.value.items.length).toBe(1);
  });
});

describe("staging and processing files", () => {
  it("stages picked files with their split names and default options, and queues them", async () => {
    rig = await openPage((f) =>
      f.on("nb_queue_add", (a: Record<string, unknown>) => ({
        items: (a.items as { path: string }[]).map((i, n) => ({ id: String(n), ...i })),
        uploading: null,
        lastError: null,
      })),
    );
    const p = rig.page;
    p.errorLine.value = "old";
    rig.picks.push(["/music/Queen - Under Pressure.mp3"], ["/music/ - Intro.wav"]);
    await p.pickFiles();
    await p.pickFiles();
    expect(p.errorLine.value).toBe("");
    expect(p.staged.value).toEqual([
      {
        path: "/music/Queen - Under Pressure.mp3",
        artist: "Queen",
        title: "Under Pressure",
        harmony: false,
        hq: false,
        online_lyrics: false,
        title_screen: "synthwave",
      },
      {
        path: "/music/ - Intro.wav",
        artist: "",
        title: "- Intro",
        harmony: false,
        hq: false,
        online_lyrics: false,
        title_screen: "synthwave",
      },
    ]);
    p.updateStaged(1, { artist: "Band", hq: true, title_screen: "bg3" });
    await p.processStaged();
    expect(rig.fake.argsOf("nb_queue_add")[0].items).toEqual([
      {
        path: "/music/Queen - Under Pressure.mp3",
        artist: "Queen",
        title: "Under Pressure",
        harmony: false,
        hq: false,
        online_lyrics: false,
        title_screen: "synthwave",
      },
      {
        path: "/music/ - Intro.wav",
        artist: "Band",
        title: "- Intro",
        harmony: false,
        hq: true,
        online_lyrics: false,
        title_screen: "bg3",
      },
    ]);
    expect(p.staged.value).toEqual([]);
    expect(p.queue.value.items.length).toBe(2);
    expect(p.statusLine.value).toBe("Queued — uploads continue in the background, even if you leave this tab.");
  });

  it("keeps the staged files and shows the failure when queueing fails, and stages nothing while not connected", async () => {
    rig = await openPage((f) => f.fail("nb_queue_add", "could not save the upload queue: disk full"));
    rig.picks.push(["/m/a.mp3"]);
    await rig.page.pickFiles();
    await rig.page.processStaged();
    expect(rig.page.errorLine.value).toBe("could not save the upload queue: disk full");
    expect(rig.page.staged.value.length).toBe(1);
    rig.page.connected.value = false;
    rig.picks.push(["/m/b.mp3"]);
    await rig.page.pickFiles();
    await rig.page.processStaged();
    expect(rig.page.staged.value.length).toBe(1);
    expect(rig.fake.argsOf("nb_queue_add").length).toBe(1);
  });

  it("removes a queued item but never the one uploading", async () => {
    rig = await openPage((f) =>
      f
        .on("nb_queue_list", {
          items: [
            { id: "1", path: "/a" },
            { id: "2", path: "/b" },
          ],
          uploading: "1",
          lastError: null,
        })
        .on("nb_queue_remove", { items: [{ id: "1", path: "/a" }], uploading: "1", lastError: null }),
    );
    await rig.page.removeQueued("1");
    expect(rig.fake.argsOf("nb_queue_remove")).toEqual([]);
    await rig.page.removeQueued("2");
    expect(rig.fake.argsOf("nb_queue_remove")).toEqual([{ id: "2" }]);
    expect(rig.page.queue.value.items.map((i) => i.id)).toEqual(["1"]);
  });
});

describe("the account", () => {
  it("signs in, stores the trimmed key, shows the saved mark for 1.5 s and refreshes", async () => {
    rig = await openPage((f) => f.on("get_app_setting", null).on("nb_cloud_login", " nb_live_new "));
    const p = rig.page;
    expect(p.connected.value).toBe(false);
    p.loginEmail.value = "  kj@example.com ";
    p.loginPassword.value = "hunter2";
    p.registerMode.value = true;
    await p.signIn();
    expect(rig.fake.argsOf("nb_cloud_login")).toEqual([
      { email: "kj@example.com", password: "hunter2", register: true },
    ]);
    expect(rig.fake.argsOf("set_app_setting")).toEqual([{ key: "nimbral_api_key", value: "nb_live_new" }]);
    expect(p.loginPassword.value).toBe("");
    expect(p.accountMessage.value).toBe("Account created — check your email to verify it before downloading.");
    expect(p.connected.value).toBe(true);
    expect(p.keySaved.value).toBe(true);
    await advance(1499);
    expect(p.keySaved.value).toBe(true);
    await advance(1);
    expect(p.keySaved.value).toBe(false);
  });

  it("shows a refused sign-in and a key that could not be saved as the login error", async () => {
    rig = await openPage((f) =>
      f.on("get_app_setting", null).fail("nb_cloud_login", "Wrong email or password (HTTP 401 Unauthorized)"),
    );
    const p = rig.page;
    p.loginEmail.value = "kj@example.com";
    p.loginPassword.value = "x";
    await p.signIn();
    expect(p.loginError.value).toBe("Wrong email or password (HTTP 401 Unauthorized)");
    expect(p.loginPassword.value).toBe("x");
    rig.fake.fail("set_app_setting", "database is locked");
    p.apiKey.value = "nb_live_pasted";
    await p.saveKey();
    expect(p.loginError.value).toBe("database is locked");
    expect(logged[0][0]).toBe("Failed to save Nimbral key:");
    expect(p.keySaved.value).toBe(false);
  });

  it("makes a new key only after the confirmation, and resends the verification mail", async () => {
    rig = await openPage((f) =>
      f.on("nb_cloud_call", (a: Record<string, unknown>) =>
        a.path === "/api/auth/api-key" ? { api_key: "nb_live_fresh" } : {},
      ),
    );
    const p = rig.page;
    rig.confirms.push(false, true);
    await p.newApiKey();
    expect(rig.fake.argsOf("nb_cloud_call")).toEqual([]);
    await p.newApiKey();
    expect(rig.asked[0]).toBe("Generate a new API key? The old one stops working everywhere it's used.");
    expect(rig.fake.argsOf("set_app_setting")).toEqual([{ key: "nimbral_api_key", value: "nb_live_fresh" }]);
    expect(p.accountMessage.value).toBe("New API key saved on this machine.");
    await p.resendVerification();
    expect(rig.fake.argsOf("nb_cloud_call").at(-1)).toEqual({ path: "/api/auth/resend-verification", body: null });
    expect(p.accountMessage.value).toBe("Verification email sent.");
    rig.fake.fail("nb_cloud_call", "Too many requests (HTTP 429 Too Many Requests)");
    await p.resendVerification();
    expect(p.accountMessage.value).toBe("Too many requests (HTTP 429 Too Many Requests)");
    expect(p.accountBusy.value).toBe(false);
  });
});

describe("track rows", () => {
  it("renames from the local name record and reports the new name", async () => {
    rig = await openPage((f) =>
      f
        .on("nb_cloud_tracks", { tracks: [track("a", "done")] })
        .on("nb_track_meta", { a: { seq: 12, artist: "Adel", title: "Helo" } })
        .on("nb_set_track_meta", { name: "NB-0012 - Adele - Hello" }),
    );
    const p = rig.page;
    p.startRename("a");
    expect(p.rename.value).toEqual({ id: "a", artist: "Adel", title: "Helo", busy: false });
    p.editRename({ artist: "Adele", title: "Hello" });
    const before = loads(rig);
    await p.saveRename();
    expect(rig.fake.argsOf("nb_set_track_meta")).toEqual([{ jobId: "a", artist: "Adele", title: "Hello" }]);
    expect(p.statusLine.value).toBe("Renamed to NB-0012 - Adele - Hello.");
    expect(p.rename.value).toBeNull();
    expect(loads(rig)).toBe(before + 1);
    p.startRename("zzz");
    expect(p.rename.value).toEqual({ id: "zzz", artist: "", title: "", busy: false });
  });

  it("cancels with the row busy meanwhile, and shows a refusal", async () => {
    let finish: (v: unknown) => void = () => undefined;
    rig = await openPage((f) => f.on("nb_cloud_cancel", () => new Promise((r) => (finish = r))));
    const done = rig.page.cancelJob("a");
    await settle();
    expect(rig.page.rowBusy.value.a).toBe(true);
    finish(null);
    await done;
    expect(rig.fake.argsOf("nb_cloud_cancel")).toEqual([{ jobId: "a" }]);
    expect(rig.page.rowBusy.value.a).toBeUndefined();
    expect(rig.page.statusLine.value).not.toBe("");
    rig.fake.fail("nb_cloud_cancel", "Job already finished (HTTP 409 Conflict)");
    await rig.page.cancelJob("a");
    expect(rig.page.errorLine.value).toBe("Job already finished (HTTP 409 Conflict)");
    expect(rig.page.rowBusy.value.a).toBeUndefined();
  });
});

describe("the review panel", () => {
  const words = [
    { word: "Is", start: 1, end: 1.2 },
    { word: "this  the", start: 1.3, end: 1.6 },
    { word: "real", start: 1.7, end: 2 },
    { word: "life", start: 2.1, end: 2.6 },
  ];
  const reviewCore = (f: import("../support/fakeBridge").FakeBridge) =>
    f
      .on("nb_cloud_tracks", { tracks: [track("a", "awaiting_review")] })
      .on("nb_review_get", { words, artist: "Queen", title: "Bohemian Rhapsody" })
      .on("nb_review_render", { ok: true })
      .on("nb_set_track_meta", { name: "NB-0001 - Queen - Bohemian Rhapsody" });

  it("opens on a tab with the words joined, switches tabs without loading again", async () => {
    rig = await openPage(reviewCore);
    const p = rig.page;
    p.errorLine.value = "old";
    await p.openReview("a", "lyrics");
    expect(p.errorLine.value).toBe("");
    expect(p.review.value).toMatchObject({
      id: "a",
      tab: "lyrics",
      artist: "Queen",
      title: "Bohemian Rhapsody",
      text: "Is this the real life",
      busy: false,
      loading: false,
    });
    await p.openReview("a", "title");
    expect(p.review.value?.tab).toBe("title");
    expect(rig.fake.argsOf("nb_review_get")).toEqual([{ jobId: "a" }]);
  });

  it("prefers the local name record for artist and title", async () => {
    rig = await openPage((f) =>
      reviewCore(f).on("nb_track_meta", { a: { seq: 4, artist: "Freddie", title: "Rhapsody" } }),
    );
    await rig.page.openReview("a", "title");
    expect(rig.page.review.value).toMatchObject({ artist: "Freddie", title: "Rhapsody" });
  });

  it("generates with the edited words on the original timings and names the track", async () => {
    rig = await openPage(reviewCore);
    const p = rig.page;
    await p.openReview("a", "lyrics");
    p.editReview({ text: "Is this the real wife", artist: "  Queen ", title: " Bo Rhap " });
    const before = loads(rig);
    await p.generate();
    expect(rig.fake.argsOf("nb_review_render")).toEqual([
      {
        jobId: "a",
        artist: "Queen",
        title: "Bo Rhap",
        words: [
          // five words over four timings: ⌊i·4/5⌋ = 0 0 1 2 3
          { word: "Is", start: 1, end: 1.2 },
          { word: "this", start: 1, end: 1.2 },
          { word: "the", start: 1.3, end: 1.6 },
          { word: "real", start: 1.7, end: 2 },
          { word: "wife", start: 2.1, end: 2.6 },
        ],
      },
    ]);
    expect(rig.fake.argsOf("nb_set_track_meta")).toEqual([{ jobId: "a", artist: "Queen", title: "Bo Rhap" }]);
    expect(p.statusLine.value).toBe("Rendering your track — it'll be done in a minute or two.");
    expect(p.review.value).toBeNull();
    expect(loads(rig)).toBe(before + 1);
  });

  it("sends no word list for empty lyrics, skips the rename without a name, and says a failed rename", async () => {
    rig = await openPage((f) => reviewCore(f).fail("nb_set_track_meta", "disk full"));
    const p = rig.page;
    await p.openReview("a", "lyrics");
    p.editReview({ text: "   ", title: "  " });
    await p.generate();
    expect(rig.fake.argsOf("nb_review_render")[0]).toEqual({ jobId: "a", artist: "Queen", title: "" });
    expect(rig.fake.argsOf("nb_set_track_meta")).toEqual([]);
    await p.openReview("a", "title");
    await p.generate();
    expect(rig.fake.argsOf("nb_set_track_meta").length).toBe(1);
    expect(logged.some((l) => l[0] === "local rename after generate failed:")).toBe(true);
    expect(p.statusLine.value).toBe(
      "Rendering your track — it'll be done in a minute or two. It keeps its old name here: renaming it to Queen - Bohemian Rhapsody failed.",
    );
  });

  it("keeps the panel open on a refused render, and cancels the track from it", async () => {
    rig = await openPage((f) =>
      reviewCore(f)
        .fail("nb_review_render", "Job is not awaiting review (HTTP 409 Conflict)")
        .on("nb_cloud_cancel", null),
    );
    const p = rig.page;
    await p.openReview("a", "title");
    await p.generate();
    expect(p.errorLine.value).toBe("Job is not awaiting review (HTTP 409 Conflict)");
    expect(p.review.value).toMatchObject({ id: "a", busy: false });
    await p.cancelFromReview();
    expect(p.review.value).toBeNull();
    expect(rig.fake.argsOf("nb_cloud_cancel")).toEqual([{ jobId: "a" }]);
  });
});
