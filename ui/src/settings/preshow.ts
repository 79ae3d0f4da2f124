// The pre-show check panel's logic: the interface-side facts sent with `run_preshow_check`,
// the rows it answers, their summary and the fix button of each action.
import { computed, signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type PreShowItem, settingsCommands } from "../services/core";
import { readPref } from "../services/prefs/storage";
import { checkForUpdate } from "./updater";

export type { PreShowItem };

export const STATUS_ICONS: Record<string, string> = { pass: "🟢", warn: "🟡", fail: "🔴" };

const FIX_BUTTONS: Record<string, string> = {
  "relink-library": "Locate library folder…",
  "scan-library": "Go to library",
  "library-missing": "Review missing files",
  "audio-device": "Pick audio output",
  "dj-device": "Pick Lullmix output",
  network: "Network settings",
  gig: "Choose gig",
  "dj-profile": "DJ profiles",
  requests: "Requests toggle is in the header",
  tips: "Set up tip links",
  screens: "Screen settings",
  update: "Install update",
};

export function fixButtonText(action: string): string {
  return FIX_BUTTONS[action] ?? "Fix";
}

// The fix button a row shows, or null: only rows that are not passing and carry an action.
export function fixButtonFor(item: PreShowItem): string | null {
  return item.action && item.status !== "pass" ? fixButtonText(item.action) : null;
}

export interface PreShowInputs {
  selectedGigLabel: string | null;
  lyricsWindowOpen: boolean;
  rotationWindowOpen: boolean;
}

export function summaryText(
  fails: number,
  warns: number,
  lastRun: Date | null,
  formatTime: (d: Date) => string,
): string {
  if (fails === 0 && warns === 0) return "All clear — have a great show. 🎤";
  return `${fails} blocking, ${warns} worth a look${lastRun ? ` (checked ${formatTime(lastRun)})` : ""}`;
}

export function createPreShow(checkUpdate: typeof checkForUpdate = checkForUpdate, now: () => Date = () => new Date()) {
  const rows = signal<PreShowItem[]>([]);
  const running = signal(false);
  const lastRun = signal<Date | null>(null);
  const error = signal("");
  const fails = computed(() => rows.value.filter((r) => r.status === "fail").length);
  const warns = computed(() => rows.value.filter((r) => r.status === "warn").length);

  async function run(inputs: PreShowInputs): Promise<void> {
    if (running.value) return;
    running.value = true;
    error.value = "";
    let updateAvailable: string | null = null;
    let updateCheckError: string | null = null;
    try {
      updateAvailable = (await checkUpdate())?.version ?? null;
    } catch (e) {
      updateCheckError = errorText(e);
    }
    const device = readPref("orvella-audio-device");
    try {
      const answer = await settingsCommands.runPreshowCheck({
        savedKaraokeDevice: device ? device : null,
        selectedGig: inputs.selectedGigLabel,
        acceptingRequests: readPref("orvella-accepting-requests") === "true",
        lyricsWindowOpen: inputs.lyricsWindowOpen,
        rotationWindowOpen: inputs.rotationWindowOpen,
        updateAvailable,
        updateCheckError,
      });
      rows.value = Array.isArray(answer) ? answer : [];
      lastRun.value = now();
    } catch (e) {
      error.value = `Pre-show check failed: ${errorText(e)}`;
    } finally {
      running.value = false;
    }
  }

  return { rows, running, lastRun, error, fails, warns, run };
}

export type PreShow = ReturnType<typeof createPreShow>;
