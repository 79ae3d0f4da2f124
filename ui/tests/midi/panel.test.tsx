// The MIDI mapping panel: the texts without Web MIDI and without inputs, and learning from the
// panel (Listening…, the hint, Cancel and Escape, Clear).
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { MidiCard, MidiMappingPanel, customBindingsHint } from "../../src/midi/MidiPanel";
import * as c from "../../src/midi/controller";
import type { MidiInputLike } from "../../src/midi/controller";
import { memoryStorage } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

let root: HTMLElement;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  setPreferenceStore(memoryStorage());
  c.resetMidi(new EventTarget());
});
afterEach(() => {
  setPreferenceStore(null);
});
mountRoot((el) => (root = el));

const row = (id: string) => root.querySelector(`tr[data-action="${id}"]`)!;
const button = (el: Element, name: string) =>
  Array.from(el.querySelectorAll("button")).find((b) => b.textContent === name)!;

describe("mapping panel", () => {
  it("says when the web view has no MIDI, and when no controller is plugged in", async () => {
    await act(() => void c.initMidi(null));
    render(<MidiMappingPanel />, root);
    expect(root.textContent).toBe("This window's webview does not expose Web MIDI, so controllers can't be used here.");
    c.resetMidi(new EventTarget());
    await act(() => render(<MidiMappingPanel />, root));
    expect(root.textContent).toContain("No controller detected.");
    expect(root.textContent).toContain("Your Learn bindings override the preset. 0 custom bindings.");
    expect(button(root, "Reset to preset").disabled).toBe(true);
    expect(customBindingsHint(1)).toBe("Your Learn bindings override the preset. 1 custom binding.");
  });

  it("learns a binding from the panel, cancels with Escape, and clears a preset binding", async () => {
    const input: MidiInputLike = { id: "1", name: "MPD218", onmidimessage: null };
    await act(
      async () => void (await c.initMidi(async () => ({ inputs: new Map([["1", input]]), onstatechange: null }))),
    );
    render(<MidiMappingPanel />, root);
    expect(root.textContent).toContain("MPD218Preset: Akai MPD218");
    expect(row("soundboard.pad_1").querySelector(".midi-binding")!.textContent).toBe("Note 36 · any ch preset");

    await act(() => button(row("mixer.crossfader"), "Learn").click());
    expect(row("mixer.crossfader").querySelector(".midi-binding")!.textContent).toBe("Listening…");
    expect(root.textContent).toContain("Move or press a control on your controller… (Esc to cancel)");
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(c.midiLearning.value).toBeNull();

    await act(() => button(row("mixer.crossfader"), "Learn").click());
    await act(() => input.onmidimessage?.({ data: Uint8Array.from([0xb2, 9, 40]) }));
    expect(row("mixer.crossfader").querySelector(".midi-binding")!.textContent).toBe("CC 9 · ch 3 custom");

    await act(() => button(row("soundboard.pad_1"), "Clear").click());
    expect(row("soundboard.pad_1").querySelector(".midi-binding")!.textContent).toBe("—");
    expect(button(row("soundboard.pad_1"), "Clear").disabled).toBe(true);
    expect(root.textContent).toContain("2 custom bindings.");
    await act(() => button(root, "Reset to preset").click());
    expect(row("soundboard.pad_1").querySelector(".midi-binding")!.textContent).toBe("Note 36 · any ch preset");
  });

  it("offers to turn MIDI on in the card, and says there once why the browser refused", async () => {
    let refuse: (e: unknown) => void = () => undefined;
    Object.defineProperty(navigator, "requestMIDIAccess", {
      configurable: true,
      value: () => new Promise((_, reject) => (refuse = reject)),
    });
    await act(() => render(<MidiCard />, root));
    const access = () => root.querySelector(".midi-access")!;
    expect(access().textContent).toBe(
      "MIDI is off in this window. Turn it on to use a controller here; the browser asks for permission first.Turn on MIDI",
    );
    await act(() => button(access(), "Turn on MIDI").click());
    expect(access().textContent).toBe("Waiting for permission to use MIDI…");
    await act(async () => refuse(new DOMException("Permission denied.", "NotAllowedError")));
    expect(access().textContent).toBe(
      "MIDI access was refused (NotAllowedError: Permission denied.). Allow MIDI for this page in the browser's site settings, then turn MIDI on again.Turn on MIDI",
    );
    expect(console.error).not.toHaveBeenCalled();
    // Granted, the row goes away.
    Object.defineProperty(navigator, "requestMIDIAccess", {
      configurable: true,
      value: async () => ({ inputs: new Map(), onstatechange: null }),
    });
    await act(() => button(access(), "Turn on MIDI").click());
    await act(() => Promise.resolve());
    expect(root.querySelector(".midi-access")).toBeNull();
    delete (navigator as { requestMIDIAccess?: unknown }).requestMIDIAccess;
  });
});
