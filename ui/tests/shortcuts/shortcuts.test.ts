// Key combinations as text, the stored bindings, the console's dispatch and the editor.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { createShortcutDispatcher, type ShortcutEnv } from "../../src/shortcuts/dispatch";
import { createShortcutEditor } from "../../src/shortcuts/editor";
import {
  ACTIONS,
  RESERVED,
  comboFromKeyEvent,
  defaultBindings,
  isReserved,
  matchAction,
  normaliseCombo,
  parseBindings,
} from "../../src/shortcuts/shortcuts";
import type { ProfilesCore, ProfilesState } from "../../src/profiles/profiles";
import { memoryStorage, settle } from "../support/fakeBridge";

const press = (key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: !!mods.meta,
});

let storage: ReturnType<typeof memoryStorage>;
beforeEach(() => {
  storage = memoryStorage();
  setPreferenceStore(storage);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => setPreferenceStore(null));

describe("combinations", () => {
  it.each([
    [press(" "), "Space"],
    [press("s", { ctrl: true, shift: true }), "Ctrl+Shift+S"],
    [press("S", { shift: true, meta: true, alt: true, ctrl: true }), "Ctrl+Alt+Shift+Meta+S"],
    [press("Esc"), "Escape"],
    [press("F11"), "F11"],
    [press("1", { alt: true }), "Alt+1"],
    [press("Enter"), "Enter"],
    [press("é"), "É"],
    [press("Control", { ctrl: true }), null],
    [press("Shift", { shift: true }), null],
    [press("AltGraph"), null],
    [press("Meta", { meta: true }), null],
  ])("%j is %s", (e, combo) => {
    expect(comboFromKeyEvent(e)).toBe(combo);
  });

  it.each([
    ["control + shift + s", "Ctrl+Shift+S"],
    ["shift+ctrl+n", "Ctrl+Shift+N"],
    ["cmd+k", "Meta+K"],
    ["Command+Alt+x", "Alt+Meta+X"],
    ["  f11 ", "f11"],
    ["+ctrl++f", "Ctrl+F"],
    ["", null],
    ["+ +", null],
    ["ctrl+shift", null],
    ["hyper+k", null],
    ["ctrl+a+b", null],
  ])("normalises %j to %s", (text, combo) => {
    expect(normaliseCombo(text)).toBe(combo);
  });

  it("reserves the system's combinations without regard to case", () => {
    expect(RESERVED).toHaveLength(11);
    expect(
      ["Alt+F4", "Ctrl+W", "ctrl+q", "CTRL+R", "Ctrl+C", "Ctrl+X", "Ctrl+V", "Ctrl+Z", "Ctrl+Y", "Ctrl+A", "F5"].every(
        isReserved,
      ),
    ).toBe(true);
    expect(isReserved("Ctrl+Shift+W")).toBe(false);
  });
});

describe("stored bindings", () => {
  it("has fourteen actions with their defaults", () => {
    expect(ACTIONS.map((a) => `${a.id}=${a.defaultBinding}`)).toEqual([
      "playPause=Space",
      "stopComplete=Ctrl+Shift+S",
      "nextSinger=Ctrl+Shift+N",
      "focusSearch=Ctrl+F",
      "tabRotation=Alt+1",
      "tabInbox=Alt+2",
      "tabLullmix=Alt+3",
      "tabLibrary=Alt+4",
      "tabNimbral=Alt+5",
      "tabAnalytics=Alt+6",
      "tabSettings=Alt+7",
      "toggleLyrics=Ctrl+Shift+L",
      "toggleRotation=Ctrl+Shift+R",
      "toggleFullscreen=F11",
    ]);
  });

  it.each([null, "not json", "[1,2]", '"text"', "null"])("%j reads as the defaults", (raw) => {
    expect(parseBindings(raw)).toEqual(defaultBindings());
  });

  it("takes valid entries, unassigns empty ones and keeps the default for the rest", () => {
    const b = parseBindings(
      JSON.stringify({
        stopComplete: "control + shift + s",
        nextSinger: "",
        focusSearch: "Ctrl+W",
        tabInbox: "ctrl+",
        tabLibrary: 4,
        playPause: "Alt+P",
      }),
    );
    expect(b).toEqual({ ...defaultBindings(), stopComplete: "Ctrl+Shift+S", nextSinger: "", playPause: "Alt+P" });
    expect(matchAction(b, comboFromKeyEvent(press("s", { ctrl: true, shift: true })))).toBe("stopComplete");
  });

  it("matches the first action in table order, without regard to case", () => {
    const b = { ...defaultBindings(), tabInbox: "Ctrl+F" };
    expect(matchAction(b, "ctrl+f")).toBe("focusSearch");
    expect(matchAction(b, "Ctrl+G")).toBeNull();
    expect(matchAction({ ...b, playPause: "" }, "Space")).toBeNull();
  });
});

describe("dispatch in the main console", () => {
  function rig(state = "stopped", target = false) {
    const calls: string[] = [];
    const env: ShortcutEnv = {
      playerState: async () => state,
      pause: async () => calls.push("pause"),
      resume: async () => calls.push("resume"),
      hasPlayTarget: () => target,
      playOrStart: async () => void calls.push("playOrStart"),
      stopComplete: async () => void calls.push("stopComplete"),
      nextSinger: async () => void calls.push("nextSinger"),
      selectTab: (t) => void calls.push(`tab:${t}`),
      focusSearch: async () => void calls.push("focusSearch"),
      toggleDisplay: async (w) => void calls.push(`toggle:${w}`),
      toggleFullscreen: async () => calls.push("fullscreen"),
      status: (t) => void calls.push(`status:${t}`),
    };
    return { calls, env, d: createShortcutDispatcher(env) };
  }
  const key = (k: string, init: KeyboardEventInit = {}, target?: Element) => {
    const e = new KeyboardEvent("keydown", { key: k, cancelable: true, bubbles: true, ...init });
    if (target) Object.defineProperty(e, "target", { value: target });
    return e;
  };

  it.each([
    ["playing", false, "pause"],
    ["playing", true, "playOrStart"],
    ["paused", false, "resume"],
    ["paused", true, "resume"],
    ["stopped", false, "playOrStart"],
    ["stopped", true, "playOrStart"],
  ])("Space while %s (play target %s) runs %s", async (state, target, action) => {
    const { calls, d } = rig(state, target);
    const e = key(" ");
    expect(d.onKey(e)).toBe(true);
    await settle();
    expect(calls).toEqual([action]);
    expect(e.defaultPrevented).toBe(true);
  });

  it("runs each default binding's action", async () => {
    const { calls, d } = rig();
    const presses: [string, KeyboardEventInit][] = [
      ["S", { ctrlKey: true, shiftKey: true }],
      ["N", { ctrlKey: true, shiftKey: true }],
      ["f", { ctrlKey: true }],
      ...["1", "2", "3", "4", "5", "6", "7"].map((n): [string, KeyboardEventInit] => [n, { altKey: true }]),
      ["L", { ctrlKey: true, shiftKey: true }],
      ["R", { ctrlKey: true, shiftKey: true }],
      ["F11", {}],
    ];
    for (const [k, init] of presses) d.onKey(key(k, init));
    await settle();
    expect(calls).toEqual([
      "stopComplete",
      "nextSinger",
      "focusSearch",
      "tab:rotation",
      "tab:inbox",
      "tab:lullmix",
      "tab:library",
      "tab:nimbral",
      "tab:analytics",
      "tab:settings",
      "toggle:lyrics",
      "toggle:rotation",
      "fullscreen",
    ]);
  });

  it("leaves presses in fields, editable elements, buttons and links to them", async () => {
    const { calls, d } = rig();
    const host = document.createElement("div");
    host.innerHTML = `<input id="i"><textarea id="t"></textarea><select id="s"></select><div contenteditable="true"><span id="ce">x</span></div>
      <button id="b"><span id="inb">x</span></button><a href="#" id="a">x</a><div role="button" id="rb">x</div><div role="listbox" id="lb"></div><div id="plain"></div>`;
    document.body.appendChild(host);
    for (const id of ["i", "t", "s", "ce", "b", "inb", "a", "rb", "lb"]) {
      const e = key(" ", {}, host.querySelector(`#${id}`)!);
      expect(d.onKey(e), id).toBe(false);
      expect(e.defaultPrevented).toBe(false);
    }
    expect(d.onKey(key(" ", {}, host.querySelector("#plain")!))).toBe(true);
    await settle();
    expect(calls).toEqual(["playOrStart"]);
    host.remove();
  });

  it("still runs after the host touched a check box, a radio button or a slider", async () => {
    const { calls, d } = rig();
    const host = document.createElement("div");
    host.innerHTML = `<label><input type="checkbox" id="c"> Accept Requests Online</label><input type="radio" id="r">
      <input type="range" id="vol" aria-label="Vol"><input type="number" id="n"><input type="search" id="q"><input type="submit" id="go">`;
    document.body.appendChild(host);
    for (const id of ["c", "r", "vol"]) {
      const e = key("3", { altKey: true }, host.querySelector(`#${id}`)!);
      expect(d.onKey(e), id).toBe(true);
      expect(e.defaultPrevented).toBe(true);
    }
    expect(d.onKey(key(" ", {}, host.querySelector("#vol")!))).toBe(true);
    // Typed fields and button-like inputs keep their presses.
    for (const id of ["n", "q", "go"]) expect(d.onKey(key(" ", {}, host.querySelector(`#${id}`)!)), id).toBe(false);
    await settle();
    expect(calls).toEqual(["tab:lullmix", "tab:lullmix", "tab:lullmix", "playOrStart"]);
    host.remove();
  });

  it("swallows auto-repeat and leaves unbound presses alone", async () => {
    const { calls, d } = rig();
    const held = key(" ", { repeat: true });
    expect(d.onKey(held)).toBe(true);
    expect(held.defaultPrevented).toBe(true);
    expect(d.onKey(key("+", { ctrlKey: true }))).toBe(false);
    await settle();
    expect(calls).toEqual([]);
  });

  it("shows a failed action on the status line", async () => {
    const { calls, env } = rig();
    const failing = createShortcutDispatcher({
      ...env,
      playerState: async () => {
        throw "Command audio_get_info not found";
      },
    });
    failing.onKey(key(" "));
    await settle();
    expect(calls).toEqual(["status:Shortcut failed: Command audio_get_info not found"]);
  });

  it("re-reads the bindings when told", () => {
    const { d } = rig();
    storage.setItem("orvella-keyboard-shortcuts", JSON.stringify({ playPause: "Alt+P" }));
    expect(d.onKey(key("p", { altKey: true }))).toBe(false);
    d.reload();
    expect(d.onKey(key("p", { altKey: true }))).toBe(true);
  });
});

describe("the shortcut editor", () => {
  function profilesCore(initial: ProfilesState) {
    let stored = JSON.stringify(initial);
    const core: ProfilesCore & { saved: () => ProfilesState; failSave: string | null } = {
      failSave: null,
      getAppSetting: async () => stored,
      setAppSetting: async (_k, v) => {
        if (core.failSave) throw core.failSave;
        stored = v;
      },
      setReservedNames: async () => null,
      saved: () => JSON.parse(stored) as ProfilesState,
    };
    return core;
  }
  const twoDjs = (): ProfilesState => ({
    profiles: [
      { name: "Ann", settings: {} },
      {
        name: "Bo",
        settings: { "orvella-keyboard-shortcuts": JSON.stringify({ ...defaultBindings(), playPause: "Alt+P" }) },
      },
      { name: "Cy", settings: {} },
    ],
    active: "Ann",
  });
  const down = (k: string, init: KeyboardEventInit = {}) =>
    new KeyboardEvent("keydown", { key: k, cancelable: true, ...init });

  it("records a combination into the profile and local storage", async () => {
    const core = profilesCore(twoDjs());
    const ed = createShortcutEditor(core);
    await ed.reload();
    expect(ed.importSource.value).toBe("Bo");
    ed.startRecording("nextSinger");
    await ed.onKey(down("Shift", { shiftKey: true }));
    expect(ed.recording.value).toBe("nextSinger");
    await ed.onKey(down("f", { ctrlKey: true }));
    expect(ed.error.value).toBe("Ctrl+F is already assigned to Focus song search.");
    await ed.onKey(down("w", { ctrlKey: true }));
    expect(ed.error.value).toBe("Ctrl+W is reserved by the operating system or webview. Choose another shortcut.");
    expect(ed.recording.value).toBe("nextSinger");
    await ed.onKey(down("n", { altKey: true }));
    expect(ed.recording.value).toBeNull();
    expect(ed.success.value).toBe("Saved Next singer as Alt+N.");
    const expected = JSON.stringify({ ...defaultBindings(), nextSinger: "Alt+N" });
    expect(core.saved().profiles[0].settings["orvella-keyboard-shortcuts"]).toBe(expected);
    expect(storage.getItem("orvella-keyboard-shortcuts")).toBe(expected);
  });

  it("cancels on Escape, clears and resets", async () => {
    const ed = createShortcutEditor(profilesCore(twoDjs()));
    await ed.reload();
    ed.startRecording("playPause");
    const esc = down("Escape");
    await ed.onKey(esc);
    expect([ed.recording.value, ed.success.value, esc.defaultPrevented]).toEqual([null, "Recording cancelled.", true]);
    await ed.clear("toggleFullscreen");
    expect(ed.success.value).toBe("Cleared Toggle fullscreen.");
    expect(ed.bindings.value.toggleFullscreen).toBe("");
    await ed.resetDefaults();
    expect(ed.success.value).toBe("Restored the default keyboard shortcuts.");
    expect(ed.bindings.value).toEqual(defaultBindings());
  });

  it("imports only the shortcuts, or the defaults from a DJ who never saved any", async () => {
    const core = profilesCore(twoDjs());
    const ed = createShortcutEditor(core);
    await ed.reload();
    await ed.importShortcuts();
    expect(ed.success.value).toBe("Imported Bo's keyboard shortcuts. No other settings were changed.");
    expect(ed.bindings.value.playPause).toBe("Alt+P");
    ed.importSource.value = "Cy";
    await ed.importShortcuts();
    expect(JSON.parse(core.saved().profiles[0].settings["orvella-keyboard-shortcuts"])).toEqual(defaultBindings());
    expect(ed.bindings.value).toEqual(defaultBindings());
  });

  it("refuses to save without an active profile and reports a failed save", async () => {
    const core = profilesCore({ ...twoDjs(), active: "" });
    const ed = createShortcutEditor(core);
    await ed.reload();
    await ed.clear("playPause");
    expect(ed.error.value).toBe("Select or create a DJ profile in the main Settings window first.");
    const withDj = profilesCore(twoDjs());
    const ed2 = createShortcutEditor(withDj);
    await ed2.reload();
    withDj.failSave = "disk full";
    await ed2.clear("playPause");
    expect(ed2.error.value).toBe("Could not save shortcuts: disk full");
    expect(ed2.bindings.value.playPause).toBe("Space");
  });
});
