// Routing by window label and the main window's frame: tabs, inbox count, screen buttons,
// status line and the add-singer field, found by their roles and names.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../src/bridge";
import { App } from "../src/app/App";
import { Console } from "../src/app/console/console";
import { MainWindow } from "../src/app/console/MainWindow";
import { runsConsoleWork, takesFullscreenKey, viewForLabel } from "../src/app/routing";
import { setPreferenceStore } from "../src/services/prefs/storage";
import { themeStore } from "../src/theme/theme";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, settle } from "./support/fakeBridge";
import { mountRoot } from "./support/mountRoot";

let fake: FakeBridge;
let root: HTMLElement;

beforeEach(() => {
  fake = installFakeBridge();
  setPreferenceStore(memoryStorage());
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
});
mountRoot((el) => (root = el));

describe("routing by label", () => {
  it.each([
    ["main", "main", true, false],
    ["lyrics", "lyrics", false, true],
    ["rotation", "rotation", false, true],
    ["preview", "preview", false, true],
    ["shortcuts", "shortcuts", false, false],
    ["stage-left", "main", true, false],
    [null, "main", true, false],
  ] as const)("label %s shows the %s view", (label, view, consoleWork, f11) => {
    expect(viewForLabel(label)).toBe(view);
    expect(runsConsoleWork(label)).toBe(consoleWork);
    expect(takesFullscreenKey(viewForLabel(label))).toBe(f11);
  });

  it.each([
    ["lyrics", [{ label: "lyrics" }]],
    ["shortcuts", []],
  ] as const)("F11 in the %s window", async (view, expected) => {
    fake.on("toggle_window_fullscreen", true).on("get_app_setting", null);
    await act(() => render(<App view={view} />, root));
    const e = new KeyboardEvent("keydown", { key: "F11", cancelable: true });
    window.dispatchEvent(e);
    await settle();
    expect(fake.argsOf("toggle_window_fullscreen")).toEqual(expected);
    expect(e.defaultPrevented).toBe(expected.length > 0);
    // No console work in a secondary window (the shortcut editor reads the DJ profiles; the
    // lyrics screen reads the player, polls the line and the server, and asks whether the host
    // has a cloud account for the singers' photos).
    const own = ["toggle_window_fullscreen", "audio_get_info", "get_line_view", "get_server_info", "get_cloud_account"];
    expect(fake.names().filter((n) => !own.includes(n))).toEqual(view === "shortcuts" ? ["get_app_setting"] : []);
  });

  it("writes a failed full-screen toggle to the console", async () => {
    fake.fail("toggle_window_fullscreen", "lyrics window not found");
    await act(() => render(<App view="lyrics" />, root));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "F11" }));
    await settle();
    expect(console.error).toHaveBeenCalledWith("Fullscreen toggle failed:", "lyrics window not found");
  });
});

function byRole(role: string, name: string): HTMLElement {
  const found = Array.from(
    root.querySelectorAll<HTMLElement>(`[role="${role}"], ${role === "button" ? "button" : "x-none"}`),
  ).find((el) => (el.getAttribute("aria-label") ?? el.textContent?.trim()) === name);
  if (!found) throw new Error(`no ${role} named ${name}`);
  return found;
}

async function mountConsole() {
  emptyShow(fake)
    .on("get_lyrics_window_visible", false)
    .on("get_rotation_window_visible", false)
    .on("set_duplicate_policy", null)
    .on("set_active_gig", null)
    .on("get_persisted_pending_requests", [])
    .on("get_resumable_turn", null)
    .on("take_session_recovery_note", null)
    .on("audio_set_auto_advance", null);
  const c = new Console();
  await act(() => render(<MainWindow console={c} />, root));
  // The start-up sequence runs its steps one after another, each a few turns of the loop.
  await act(() => settle(60));
  return c;
}

describe("the main window", () => {
  it("has the tabs in order in a labelled navigation bar, switched by click and arrow keys", async () => {
    const c = await mountConsole();
    const nav = root.querySelector('nav[aria-label="Primary navigation"]');
    expect(nav).not.toBeNull();
    const tabs = Array.from(root.querySelectorAll<HTMLElement>('[role="tab"]'));
    expect(tabs.map((t) => t.textContent)).toEqual([
      "Rotation",
      "Inbox",
      "Lullmix",
      "Library",
      "Nimbral",
      "Analytics",
      "Settings",
      "Gigs",
    ]);
    expect(byRole("tab", "Rotation").getAttribute("aria-selected")).toBe("true");
    expect(byRole("tab", "Rotation").getAttribute("aria-current")).toBe("page");

    await act(() => byRole("tab", "Library").click());
    expect(c.store.currentTab.value).toBe("library");
    expect(byRole("tab", "Library").getAttribute("aria-selected")).toBe("true");
    expect(root.querySelector<HTMLElement>("#panel-library")!.hidden).toBe(false);
    expect(root.querySelector<HTMLElement>("#panel-rotation")!.hidden).toBe(true);

    await act(
      () =>
        void byRole("tab", "Library").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })),
    );
    expect(c.store.currentTab.value).toBe("nimbral");
    expect(document.activeElement?.textContent).toBe("Nimbral");
  });

  it("labels the inbox with pending requests plus claims and marks it for attention", async () => {
    const c = await mountConsole();
    await act(() => {
      const entry = (key: string) => ({
        key,
        singer_name: "Ann",
        title: "",
        artist: "",
        assignTo: "Ann",
        selectedFilepath: "",
        versions: [],
      });
      c.store.pendingRequests.value = [entry("a"), entry("b")];
      c.store.claims.value = [{ account_id: "acct", account_name: "Ann", target_name: "Ann" }];
    });
    const inbox = root.querySelector<HTMLElement>("#tab-inbox")!;
    expect(inbox.textContent).toBe("Inbox (3)");
    expect(inbox.classList.contains("attention")).toBe(true);
    await act(() => inbox.click());
    expect(inbox.classList.contains("attention")).toBe(false);
  });

  it("shows the badges: connection mode, singers and LIVE", async () => {
    const c = await mountConsole();
    const badges = () => Array.from(root.querySelectorAll(".badge")).map((b) => b.textContent);
    expect(badges()).toEqual(["● OFFLINE"]);
    await act(() => {
      c.store.showConnectionMode.value = "lan";
      c.store.singers.value = [
        { id: "a", name: "Ann", is_paused: false },
        { id: "b", name: "Bob", is_paused: false },
      ];
      c.store.startedTurn.value = {
        singer_names: ["Ann"],
        song_title: "Hello",
        song_artist: "Band",
        is_group: false,
        has_file: true,
      };
    });
    expect(badges()).toEqual(["● LAN ONLY", "2 singers", "● LIVE"]);
    await act(() => {
      c.store.cloudConnected.value = true;
      c.store.gigs.value = [{ id: "g1", venue_name: "The Blue Room" }];
      c.store.selectedGigId.value = "g1";
    });
    expect(badges()[0]).toBe("● ONLINE (The Blue Room)");
    expect(root.querySelector(".brand-version")?.textContent).toBe("v1.30.0");
  });

  it("draws the retro desktop theme's header as a document window with the same controls", async () => {
    themeStore.value = "word95";
    try {
      const c = await mountConsole();
      const header = root.querySelector(".header")!;
      expect(header.querySelector(".doc-title")?.textContent).toBe("Orvella — Rotation.doc");
      expect(header.querySelector(".doc-titlebar .brand-version")?.textContent).toBe("v1.30.0");
      expect(Array.from(header.querySelectorAll(".doc-menubar span")).map((m) => m.textContent)).toEqual([
        "File",
        "Edit",
        "View",
        "Insert",
        "Format",
        "Tools",
        "Help",
      ]);
      expect(header.querySelector(".doc-menubar")?.getAttribute("aria-hidden")).toBe("true");
      expect(header.querySelectorAll('.doc-toolbar [role="tab"]').length).toBe(8);
      expect(byRole("button", "Launch the singer screen")).toBeTruthy();
      const badges = () => Array.from(header.querySelectorAll(".doc-statusbar .badge")).map((b) => b.textContent);
      expect(badges()).toEqual(["Offline"]);
      await act(() => {
        c.store.showConnectionMode.value = "lan";
        c.store.singers.value = [{ id: "a", name: "Ann", is_paused: false }];
        c.store.startedTurn.value = {
          singer_names: ["Ann"],
          song_title: "Hello",
          song_artist: "Band",
          is_group: false,
          has_file: true,
        };
      });
      expect(badges()).toEqual(["LAN only", "1 singers", "REC"]);
      await act(() => {
        c.store.cloudConnected.value = true;
        c.store.gigs.value = [{ id: "g1", venue_name: "The Blue Room" }];
        c.store.selectedGigId.value = "g1";
      });
      expect(badges()[0]).toBe("Online: The Blue Room");
      await act(() => void (themeStore.value = "studio"));
      expect(root.querySelector(".doc-title")).toBeNull();
      expect(root.querySelector(".brand-name")?.textContent).toBe("Orvella");
    } finally {
      themeStore.value = "studio";
    }
  });

  it("toggles the singer screen and marks it live with the other tooltip", async () => {
    await mountConsole();
    fake.on("toggle_lyrics_window", true);
    await act(async () => {
      byRole("button", "Launch the singer screen").click();
      await settle();
    });
    const button = byRole("button", "Hide the singer screen");
    expect(button.getAttribute("aria-pressed")).toBe("true");
    expect(button.title).toBe("Hide the singer screen");
    fake.fail("toggle_rotation_window", "Rotation window not found");
    await act(async () => {
      byRole("button", "Launch the rotation display screen").click();
      await settle();
    });
    expect(byRole("button", "Launch the rotation display screen").getAttribute("aria-pressed")).toBe("false");
  });

  it("adds a singer from the field, tells the host and shows the fresh line", async () => {
    const c = await mountConsole();
    fake.on("add_singer", "id-ann").on("get_line_view", {
      auto_remove_empty: false,
      slots: [
        {
          kind: "solo",
          request_id: null,
          singer_ids: ["id-ann"],
          names: ["Ann"],
          band_name: null,
          song_title: null,
          song_artist: null,
          song_label: null,
          paused: false,
          flagged_no_show: false,
          is_current: false,
          waiting_on: [],
        },
      ],
      pause_queue: [],
      in_progress: null,
      show_applause: true,
      current_applause: 0,
      hidden_avatar_accounts: [],
    });
    const input = root.querySelector<HTMLInputElement>('input[aria-label="Add singer"]')!;
    expect(input.placeholder).toBe("Add singer to the back of the line...");
    await act(() => {
      input.value = "  Ann ";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      root.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true, bubbles: true }));
      await settle(30);
    });
    expect(fake.argsOf("add_singer")).toEqual([{ name: "Ann" }]);
    expect(root.querySelector('[role="status"]')!.textContent).toBe("Ann joined the back of the line");
    expect(Array.from(root.querySelectorAll(".line-name")).map((n) => n.textContent)).toEqual(["Ann"]);
    expect(c.store.selectedSingerIds.value).toEqual(["id-ann"]);
    expect(input.value).toBe("");

    fake.fail("add_singer", 'A singer named "Ann" is already in the rotation');
    await act(() => {
      input.value = "Ann";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      root.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true, bubbles: true }));
      await settle(30);
    });
    expect(root.querySelector('[role="status"]')!.textContent).toBe(
      'Error: A singer named "Ann" is already in the rotation',
    );
    expect(input.value).toBe("Ann");
  });

  it("shows a lost and a restored connection on the status line and fetches the line again", async () => {
    vi.useFakeTimers();
    try {
      const c = await mountConsole();
      const before = fake.argsOf("get_line_view").length;
      await act(() => {
        fake.notice("Connection to the core lost — reconnecting…");
        fake.setConnection("lost");
      });
      expect(root.querySelector('[role="status"]')!.textContent).toBe("Connection to the core lost — reconnecting…");
      await act(() => {
        fake.setConnection("open");
        fake.notice("Reconnected to the core");
      });
      await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
      await act(() => settle(30));
      expect(fake.argsOf("get_line_view").length).toBe(before + 1);
      expect(c.store.status.value).toBe("Reconnected to the core");
    } finally {
      vi.useRealTimers();
    }
  });
});
