// The shortcut editor of the "shortcuts" window: records, clears, resets and imports the
// active DJ profile's bindings, saving them into the profile and local storage.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import {
  type ProfilesCore,
  type ProfilesState,
  activeProfile,
  importSettingFromProfile,
  loadProfiles,
  setActiveProfileSetting,
} from "../profiles/profiles";
import {
  ACTIONS,
  SHORTCUTS_KEY,
  type ActionId,
  type Bindings,
  actionLabel,
  comboFromKeyEvent,
  defaultBindings,
  isReserved,
  normaliseCombo,
  readBindings,
} from "./shortcuts";

export function createShortcutEditor(
  core: ProfilesCore,
  load: (core: ProfilesCore) => Promise<ProfilesState> = loadProfiles,
) {
  const profiles = signal<ProfilesState>({ profiles: [], active: "" });
  const bindings = signal<Bindings>(readBindings());
  const recording = signal<ActionId | null>(null);
  const error = signal("");
  const success = signal("");
  const saving = signal(false);
  const importSource = signal("");

  const hasActive = () => activeProfile(profiles.value) !== undefined;
  const others = () => profiles.value.profiles.filter((p) => p.name !== profiles.value.active);
  const messages = (err: string, ok: string) => {
    error.value = err;
    success.value = ok;
  };

  async function reload(): Promise<void> {
    try {
      profiles.value = await load(core);
    } catch (e) {
      error.value = `Could not load DJ profiles: ${errorText(e)}`;
    }
    bindings.value = readBindings();
    if (!others().some((p) => p.name === importSource.value)) importSource.value = others()[0]?.name ?? "";
  }

  async function save(next: Bindings, done: string): Promise<void> {
    if (!hasActive()) {
      messages("Select or create a DJ profile in the main Settings window first.", "");
      return;
    }
    saving.value = true;
    try {
      profiles.value = await setActiveProfileSetting(core, profiles.value, SHORTCUTS_KEY, JSON.stringify(next));
      bindings.value = next;
      messages("", done);
    } catch (e) {
      messages(`Could not save shortcuts: ${errorText(e)}`, "");
    } finally {
      saving.value = false;
    }
  }

  function boundElsewhere(combo: string, id: ActionId): ActionId | null {
    const c = combo.toLowerCase();
    for (const a of ACTIONS) {
      if (a.id === id) continue;
      const b = bindings.value[a.id];
      if (b && normaliseCombo(b)?.toLowerCase() === c) return a.id;
    }
    return null;
  }

  return {
    profiles,
    bindings,
    recording,
    error,
    success,
    saving,
    importSource,
    hasActive,
    others,
    reload,
    startRecording(id: ActionId): void {
      recording.value = id;
      messages("", "");
    },
    // Every press while recording belongs to the editor.
    async onKey(e: KeyboardEvent): Promise<void> {
      const id = recording.value;
      if (!id) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") {
        recording.value = null;
        messages("", "Recording cancelled.");
        return;
      }
      const combo = comboFromKeyEvent(e);
      if (!combo) return;
      if (isReserved(combo)) {
        messages(`${combo} is reserved by the operating system or webview. Choose another shortcut.`, "");
        return;
      }
      const other = boundElsewhere(combo, id);
      if (other) {
        messages(`${combo} is already assigned to ${actionLabel(other)}.`, "");
        return;
      }
      recording.value = null;
      await save({ ...bindings.value, [id]: combo }, `Saved ${actionLabel(id)} as ${combo}.`);
    },
    clear: (id: ActionId) => save({ ...bindings.value, [id]: "" }, `Cleared ${actionLabel(id)}.`),
    resetDefaults: () => save(defaultBindings(), "Restored the default keyboard shortcuts."),
    async importShortcuts(): Promise<void> {
      const source = importSource.value;
      if (!hasActive() || !source) return;
      saving.value = true;
      try {
        profiles.value = await importSettingFromProfile(
          core,
          profiles.value,
          source,
          SHORTCUTS_KEY,
          JSON.stringify(defaultBindings()),
        );
        bindings.value = readBindings();
        messages("", `Imported ${source}'s keyboard shortcuts. No other settings were changed.`);
      } catch (e) {
        messages(`Could not import shortcuts: ${errorText(e)}`, "");
      } finally {
        saving.value = false;
      }
    },
  };
}

export type ShortcutEditor = ReturnType<typeof createShortcutEditor>;
