// The show-screens, singer-network and remote-control cards and the hotspot panel: what they
// store, the network choices, the armed revoke, and the hotspot's actions and validation.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import {
  ArmedButton,
  chooseNetwork,
  devicesLine,
  networkChoices,
  readScreensPrefs,
  storeTickerSecs,
  storeUpcoming,
} from "../../src/settings/screens/cards";
import {
  type HotspotStatus,
  STARTED_WITHOUT_ADDRESS,
  canStart,
  initialPanel,
  runHotspotAction,
} from "../../src/settings/screens/hotspot";
import { HotspotPanel } from "../../src/settings/screens/HotspotPanel";
import { NetworkCard } from "../../src/settings/screens/NetworkCard";
import { RemoteControlCard } from "../../src/settings/screens/RemoteControlCard";
import { ShowScreensCard } from "../../src/settings/screens/ShowScreensCard";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

// Drawing the QR code's image can take over a second on a busy machine.
const QR_WAIT = { timeout: 10_000 };

let fake: FakeBridge;
let storage: ReturnType<typeof memoryStorage>;
let root: HTMLElement;

beforeEach(() => {
  fake = installFakeBridge();
  storage = memoryStorage();
  setPreferenceStore(storage);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
  vi.useRealTimers();
});
mountRoot((el) => (root = el));

const button = (text: string) => {
  const b = Array.from(root.querySelectorAll("button")).find((x) => x.textContent?.trim() === text);
  if (!b) throw new Error(`no button ${text}`);
  return b as HTMLButtonElement;
};
const input = (el: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string, type = "input") => {
  el.value = value;
  el.dispatchEvent(new Event(type, { bubbles: true }));
};

describe("show screens preferences", () => {
  it.each([
    ["all", "all", "all"],
    ["5", 5, "5"],
    ["25", 20, "20"],
    ["0", 1, "1"],
    ["3.6", 4, "4"],
    ["many", 8, "8"],
  ] as const)("choosing %s stores %s", (choice, value, stored) => {
    expect(storeUpcoming(choice)).toBe(value);
    expect(storage.data.get("orvella-lyrics-upcoming-count")).toBe(stored);
  });

  it("reads stored values back only when they are valid", () => {
    storage.data.set("orvella-lyrics-upcoming-count", "25");
    storage.data.set("orvella-rotation-ticker-secs", "500");
    expect(readScreensPrefs()).toEqual({
      stretch: false,
      showOnDeck: true,
      showQueue: true,
      upcoming: 8,
      scale: 1,
      tickerText: "",
      tickerSecs: 8,
    });
  });

  it.each([
    ["2", 3],
    ["500", 120],
    ["15", 15],
    ["x", null],
  ] as const)("ticker seconds %s store %s", (choice, secs) => {
    expect(storeTickerSecs(choice)).toBe(secs);
    expect(storage.data.get("orvella-rotation-ticker-secs")).toBe(secs === null ? undefined : String(secs));
  });

  it("launches and hides the windows, takes full screen only while shown, and writes each option at once", async () => {
    let lyricsShown = false;
    fake
      .on("get_lyrics_window_visible", false)
      .on("get_rotation_window_visible", true)
      .on("toggle_lyrics_window", () => (lyricsShown = !lyricsShown))
      .on("toggle_window_fullscreen", true);
    await act(() => render(<ShowScreensCard />, root));
    await act(() => settle());
    const row = (label: string) => root.querySelector(`[data-screen=${label}]`)!;
    expect(row("lyrics").textContent).toContain("Hidden");
    expect(row("rotation").textContent).toContain("Showing");
    const lyricsFull = row("lyrics").querySelectorAll("button")[1] as HTMLButtonElement;
    expect(lyricsFull.disabled).toBe(true);
    // The full-screen mark is the interface's own drawing, not a glyph a font may lack.
    expect([lyricsFull.textContent, lyricsFull.querySelectorAll("svg path").length]).toEqual(["Fullscreen", 1]);
    await act(() => (row("lyrics").querySelector("button") as HTMLButtonElement).click());
    await act(() => settle());
    expect(row("lyrics").textContent).toContain("Showing");
    await act(() => lyricsFull.click());
    expect(fake.argsOf("toggle_window_fullscreen")).toEqual([{ label: "lyrics" }]);
    // Closed by its own close button: the row says so without asking again.
    await act(() => fake.fire("window-visibility-changed", { label: "lyrics", visible: false }));
    expect(row("lyrics").textContent).toContain("Hidden");
    expect(row("rotation").textContent).toContain("Showing");

    const boxes = root.querySelectorAll<HTMLInputElement>("input[type=checkbox]");
    await act(() => boxes[0].click());
    await act(() => boxes[2].click());
    expect(storage.data.get("orvella-lyrics-stretch")).toBe("true");
    expect(storage.data.get("orvella-lyrics-show-queue")).toBe("false");
    expect((root.querySelector("select[aria-label='Upcoming singers shown']") as HTMLSelectElement).disabled).toBe(
      true,
    );
    await act(() => input(root.querySelector("input[type=range]")!, "1.35"));
    expect(storage.data.get("orvella-lyrics-scale")).toBe("1.35");
    expect(root.textContent).toContain("135%");
    await act(() => input(root.querySelector("textarea")!, "Happy birthday Sam"));
    expect(storage.data.get("orvella-rotation-ticker-messages")).toBe("Happy birthday Sam");
    await act(() => input(root.querySelector("select[aria-label='Seconds per message']")!, "30", "change"));
    expect(storage.data.get("orvella-rotation-ticker-secs")).toBe("30");
  });

  it("says under the screen's row when launching it or taking full screen is refused, until one works", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake
      .on("get_lyrics_window_visible", false)
      .on("get_rotation_window_visible", true)
      .fail("toggle_lyrics_window", "lyrics window not found")
      .fail("toggle_window_fullscreen", "rotation window not found");
    await act(() => render(<ShowScreensCard />, root));
    await act(() => settle());
    const warnings = () => Array.from(root.querySelectorAll(".card-warning")).map((p) => p.textContent);
    expect(warnings()).toEqual([]);
    const buttons = (label: string) => root.querySelector(`[data-screen=${label}]`)!.querySelectorAll("button");
    await act(() => (buttons("lyrics")[0] as HTMLButtonElement).click());
    await act(() => (buttons("rotation")[1] as HTMLButtonElement).click());
    await act(() => settle());
    expect(warnings()).toEqual([
      "⚠️ Couldn't launch the lyrics screen: lyrics window not found",
      "⚠️ Couldn't switch the rotation screen to full screen: rotation window not found",
    ]);
    fake.on("toggle_lyrics_window", true);
    await act(() => (buttons("lyrics")[0] as HTMLButtonElement).click());
    await act(() => settle());
    expect(warnings()).toEqual(["⚠️ Couldn't switch the rotation screen to full screen: rotation window not found"]);
  });
});

describe("singer network", () => {
  const ifaces = [
    { name: "wlan0", ip: "192.168.1.20" },
    { name: "eth0", ip: "10.0.0.5" },
  ];
  it("offers auto-detect, an unavailable stored address, then each interface", () => {
    expect(networkChoices(ifaces, "172.16.0.9").map((c) => c.label)).toEqual([
      "Auto-detect",
      "Unavailable (172.16.0.9) — choose another network",
      "wlan0 (192.168.1.20)",
      "eth0 (10.0.0.5)",
    ]);
    expect(networkChoices(ifaces, "10.0.0.5").length).toBe(3);
    expect(networkChoices([], "").map((c) => c.value)).toEqual([""]);
  });

  it("stores the choice, stops the local server, reloads the interfaces and tells the window", async () => {
    fake.on("stop_local_server", null).on("list_network_interfaces", ifaces);
    const target = new EventTarget();
    const heard = vi.fn();
    target.addEventListener("orvella-network-changed", heard);
    await expect(chooseNetwork("10.0.0.5", target)).resolves.toEqual(ifaces);
    expect(storage.data.get("orvella-network-ip")).toBe("10.0.0.5");
    expect(fake.names()).toEqual(["stop_local_server", "list_network_interfaces"]);
    expect(heard).toHaveBeenCalledTimes(1);
    fake.fail("stop_local_server", "runtime gone");
    await expect(chooseNetwork("", target)).rejects.toBe("Could not change network: runtime gone");
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("shows a stored address no interface has as unavailable until another is chosen", async () => {
    storage.data.set("orvella-network-ip", "172.16.0.9");
    fake.on("list_network_interfaces", ifaces).on("stop_local_server", null).on("hotspot_control", {
      supported: false,
      active: false,
      reason: "no_network_manager",
      message: "No hotspot here.",
      ssid: "",
      ip: "",
      source_ip: "",
    });
    await act(() => render(<NetworkCard target={new EventTarget()} />, root));
    await act(() => settle());
    const select = root.querySelector("select") as HTMLSelectElement;
    expect(select.value).toBe("172.16.0.9");
    expect(select.selectedOptions[0].textContent).toBe("Unavailable (172.16.0.9) — choose another network");
    await act(() => input(select, "192.168.1.20", "change"));
    await act(() => settle());
    expect(Array.from(select.options).map((o) => o.value)).toEqual(["", "192.168.1.20", "10.0.0.5"]);
    expect(fake.argsOf("hotspot_control")[0]).toEqual({
      action: "status",
      preferredIp: "172.16.0.9",
      ssid: null,
      password: null,
    });
  });
});

describe("hotspot", () => {
  it.each([
    ["Orvella", "1234567", false],
    ["Orvella", "12345678", true],
    ["Orvella", "p".repeat(63), true],
    ["Orvella", "p".repeat(64), false],
    ["   ", "12345678", false],
  ])("name %j with password %j can start: %s", (ssid, password, ok) => expect(canStart(ssid, password)).toBe(ok));

  const status = (over: Partial<HotspotStatus>): HotspotStatus => ({
    supported: true,
    active: false,
    reason: "ready",
    message: "The hotspot is off.",
    ssid: "",
    ip: "",
    source_ip: "",
    ...over,
  });

  function panel(preferredIp: string, answers: (HotspotStatus | string)[]) {
    let state = { ...initialPanel(preferredIp), ssid: "Sing", password: "karaoke-night" };
    const calls: Record<string, unknown>[] = [];
    const ready: string[] = [];
    const deps = {
      preferredIp: () => preferredIp,
      onNetworkReady: (ip: string) => ready.push(ip),
      call: async (args: Record<string, unknown>) => {
        calls.push(args);
        const a = answers.shift()!;
        if (typeof a === "string") throw a;
        return a;
      },
    };
    const act = (action: "status" | "start" | "stop") =>
      runHotspotAction(
        action,
        () => state,
        (p) => (state = { ...state, ...p }),
        deps,
      );
    return { act, calls, ready, state: () => state };
  }

  it("starts with the name and password, hands the hotspot's address over, and on stop hands back the network it came from", async () => {
    const p = panel("192.168.1.20", [
      status({ active: true, ssid: "Sing", ip: "10.42.0.1", source_ip: "192.168.1.20" }),
      status({ active: false, source_ip: "" }),
    ]);
    await p.act("start");
    expect(p.calls[0]).toEqual({
      action: "start",
      preferredIp: "192.168.1.20",
      ssid: "Sing",
      password: "karaoke-night",
    });
    expect(p.state()).toMatchObject({ password: "", busy: false, alert: "", sourceIp: "192.168.1.20" });
    expect(p.ready).toEqual(["10.42.0.1"]);
    await p.act("stop");
    expect(p.calls[1]).toMatchObject({ action: "stop", preferredIp: "192.168.1.20", ssid: null, password: null });
    expect(p.ready).toEqual(["10.42.0.1", "192.168.1.20"]);
  });

  it.each([
    [status({ active: true, ssid: "Sing" }), STARTED_WITHOUT_ADDRESS],
    [status({ active: false, message: "The hotspot did not come up." }), "The hotspot did not come up."],
    ["Could not start the hotspot: Error: no Wi-Fi", "Could not start the hotspot: Error: no Wi-Fi"],
  ])("a start answered %j alerts %j and hands nothing over", async (answer, alert) => {
    const p = panel("", [answer]);
    await p.act("start");
    expect(p.state()).toMatchObject({ alert, busy: false });
    expect(p.calls[0].preferredIp).toBeNull();
    expect(p.ready).toEqual([]);
  });

  it("shows neither fields nor start on a PC that cannot host one, and keeps start disabled for a short password", async () => {
    const unsupported = status({
      supported: false,
      reason: "no_network_manager",
      message: "This PC has no NetworkManager.",
    });
    await act(() =>
      render(<HotspotPanel preferredIp="" onNetworkReady={() => undefined} call={async () => unsupported} />, root),
    );
    await act(() => settle());
    expect(root.querySelector("[role=status]")?.textContent).toBe("This PC has no NetworkManager.");
    expect(root.querySelector("input")).toBeNull();
    expect(root.textContent).not.toContain("Start access point");
    expect(root.textContent).not.toMatch(/windows/i);

    render(null, root);
    await act(() =>
      render(<HotspotPanel preferredIp="" onNetworkReady={() => undefined} call={async () => status({})} />, root),
    );
    await act(() => settle());
    const [name, password] = Array.from(root.querySelectorAll("input"));
    expect(name.value).toBe("Orvella");
    expect(password.maxLength).toBe(63);
    await act(() => input(password, "1234567"));
    expect(button("Start access point").disabled).toBe(true);
    await act(() => input(password, "12345678"));
    expect(button("Start access point").disabled).toBe(false);
    await act(() => input(name, "  "));
    expect(button("Start access point").disabled).toBe(true);
  });

  it("shows the running network with its address and stops it", async () => {
    const answers = [
      status({ active: true, ssid: "Sing", ip: "10.42.0.1", message: "Running." }),
      status({ active: false }),
    ];
    const ready = vi.fn();
    await act(() =>
      render(<HotspotPanel preferredIp="10.0.0.5" onNetworkReady={ready} call={async () => answers.shift()!} />, root),
    );
    await act(() => settle());
    expect(root.textContent).toContain("Network: Sing · 10.42.0.1");
    await act(() => button("Stop access point").click());
    await act(() => settle());
    expect(ready).toHaveBeenCalledWith("10.0.0.5");
    expect(root.textContent).toContain("Start access point");
  });
});

describe("remote control", () => {
  it("arms the revoke for 4 s and confirms on the second click", () => {
    vi.useFakeTimers();
    const changes: boolean[] = [];
    const b = new ArmedButton((a) => changes.push(a));
    expect(b.click()).toBe(false);
    vi.advanceTimersByTime(3999);
    expect(b.click()).toBe(true);
    expect(b.click()).toBe(false);
    vi.advanceTimersByTime(4000);
    expect(b.armed).toBe(false);
    expect(changes).toEqual([true, false, true, false]);
    expect(devicesLine(1).rest).toBe(" singer device currently connected.");
    expect(devicesLine(3).rest).toBe(" singer devices currently connected.");
  });

  it("asks for the local server while it is stopped, then pairs, counts and re-pairs", async () => {
    fake.fail("get_remote_pairing_info", "Local server is not running");
    await act(() => render(<RemoteControlCard />, root));
    await act(() => settle());
    expect(root.textContent).toContain(
      "Start the local server (Rotation tab) to enable remote pairing. (Local server is not running)",
    );

    fake
      .on("get_remote_pairing_info", { url: "http://10.0.0.5:8080/remote?token=abc", addr: "10.0.0.5:8080" })
      .on("get_connected_singers", 1)
      .on("regenerate_remote_token", { url: "http://10.0.0.5:8080/remote?token=new", addr: "10.0.0.5:8080" });
    await act(() => button("↻ Check Again").click());
    await vi.waitFor(() => expect(root.querySelector("img[alt='Remote pairing QR code']")).not.toBeNull(), QR_WAIT);
    const first = root.querySelector("img")!.getAttribute("src");
    expect(root.textContent).toContain("Or open http://10.0.0.5:8080/remote and paste the token from the link.");
    expect(root.textContent).toContain("1 singer device currently connected.");
    await act(() => button("🔒 Revoke & Re-pair").click());
    expect(fake.names()).not.toContain("regenerate_remote_token");
    await act(() => button("Click again to confirm — disconnects all remotes").click());
    await vi.waitFor(() => expect(root.querySelector("img")!.getAttribute("src")).not.toBe(first), QR_WAIT);
    expect(fake.names().filter((n) => n === "regenerate_remote_token").length).toBe(1);
    expect(button("🔒 Revoke & Re-pair")).toBeTruthy();
  }, 20_000);
});
