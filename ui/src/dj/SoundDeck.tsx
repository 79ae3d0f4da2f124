// The sound deck on the master hub: twelve effect pads, an edit mode that puts the host's own
// files on pads, the volume, and keys 1-0, "-" and "=" while the deck is on screen. A pad lights
// whenever its effect fires, whatever fired it.
import { useSignal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { errorText, transport } from "../bridge";
import { padKeyAllowed } from "./keys";
import { AUDIO_EXTENSIONS, FX_TRIGGERED_EVENT, PADS, type PadDef, type SoundDeck, soundDeck } from "./sfx";

export const PAD_LIT_MS = 350;

// Which pads are lit: each for 350 ms after its last trigger.
function useLitPads(): ReadonlySet<string> {
  const [lit, setLit] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    const timers = new Map<string, ReturnType<typeof setTimeout>>();
    const change = (id: string, on: boolean) =>
      setLit((prev) => {
        const next = new Set(prev);
        if (on) next.add(id);
        else next.delete(id);
        return next;
      });
    const onFx = (e: Event) => {
      const id = (e as CustomEvent<{ padId?: string }>).detail?.padId;
      if (!id) return;
      clearTimeout(timers.get(id));
      change(id, true);
      timers.set(
        id,
        setTimeout(() => (timers.delete(id), change(id, false)), PAD_LIT_MS),
      );
    };
    globalThis.addEventListener(FX_TRIGGERED_EVENT, onFx);
    return () => {
      globalThis.removeEventListener(FX_TRIGGERED_EVENT, onFx);
      for (const t of timers.values()) clearTimeout(t);
    };
  }, []);
  return lit;
}

export function SoundDeckView(props: { deck?: SoundDeck; visible: boolean }) {
  const deck = props.deck ?? soundDeck();
  const editing = useSignal(false);
  const status = useSignal("");
  const lit = useLitPads();
  const samples = deck.samples.value;

  const play = (id: string) =>
    deck.triggerEffect(id).then(
      () => (status.value = ""),
      (e) => (status.value = `Playback failed: ${e instanceof Error ? e.message : errorText(e)}`),
    );

  async function pick(pad: PadDef): Promise<void> {
    try {
      const chosen = await transport().openDialog({
        title: "Pick a sound for this pad",
        multiple: false,
        filters: [{ name: "Audio", extensions: AUDIO_EXTENSIONS }],
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      status.value = `Pad sample set: ${await deck.assignSample(pad.id, path)}`;
    } catch (e) {
      status.value = `Could not load sample: ${errorText(e)}`;
    }
  }

  const reset = (pad: PadDef) => {
    deck.resetPad(pad.id);
    status.value = "Pad reset to built-in sound.";
  };

  useEffect(() => {
    if (!props.visible) return;
    const onKey = (e: KeyboardEvent) => {
      const pad = PADS.find((p) => p.key === e.key);
      if (!pad || !padKeyAllowed(e)) return;
      e.preventDefault();
      void play(pad.id);
    };
    globalThis.addEventListener("keydown", onKey);
    return () => globalThis.removeEventListener("keydown", onKey);
  }, [props.visible, deck]);

  return (
    <section class="sfx" aria-label="Sound deck">
      <header class="sfx-head">
        <strong class="sfx-title">SOUND DECK</strong>
        <span class="sfx-badge">SFX</span>
        <button
          type="button"
          class={editing.value ? "on" : ""}
          aria-pressed={editing.value}
          title="Edit mode: click a pad to load your own sound file onto it"
          onClick={() => (editing.value = !editing.value)}
        >
          {editing.value ? "✓ DONE" : "✎ EDIT PADS"}
        </button>
        <label class="sfx-volume">
          <span aria-hidden="true">🔊</span>
          <input
            type="range"
            min={0}
            max={1}
            step={0.01}
            aria-label="Sound deck volume"
            value={deck.volume.value}
            onInput={(e) => deck.setVolume(Number((e.currentTarget as HTMLInputElement).value))}
          />
        </label>
      </header>
      {editing.value && (
        <p class="sfx-hint">
          Click a pad to load any audio file onto it (WAV/MP3/OGG/FLAC). Click ✕ on an assigned pad to go back to the
          built-in sound. Built-in effects are included with Orvella.
        </p>
      )}
      <div class="sfx-grid">
        {PADS.map((pad) => {
          const user = samples[pad.id];
          return (
            <div key={pad.id} class={`sfx-pad${lit.has(pad.id) ? " hit" : ""}`} style={{ "--pad": pad.colour }}>
              <button
                type="button"
                class="sfx-pad-btn"
                data-pad={pad.id}
                onClick={() => void (editing.value ? pick(pad) : play(pad.id))}
              >
                <span class="sfx-lamp" />
                <span class="sfx-icon" aria-hidden="true">
                  {pad.icon}
                </span>
                <span class="sfx-label">{pad.label}</span>
                <span class="sfx-sub">{user ? user.name : pad.sub}</span>
                <kbd class="sfx-key">{pad.key}</kbd>
              </button>
              {editing.value && user && (
                <span
                  class="sfx-clear"
                  role="button"
                  tabIndex={0}
                  title="Remove custom sound"
                  onClick={() => reset(pad)}
                  onKeyDown={(e) => e.key === "Enter" && reset(pad)}
                >
                  ✕
                </span>
              )}
            </div>
          );
        })}
      </div>
      <div class="sfx-status" role="status">
        {status.value}
      </div>
    </section>
  );
}
