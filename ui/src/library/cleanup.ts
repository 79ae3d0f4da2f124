// The loose-file cleanup: MP3+CDG pairs lying loose in the library are zipped and bare MP3s moved
// out of it. A dry run shows what would happen; the real run is asked first and rescans after.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CleanupResult } from "../services/core";
import { asList } from "./answers";
import type { HealthTools } from "./health";
import { counted } from "./texts";

function normaliseCleanup(r: CleanupResult): CleanupResult {
  return {
    zipped: asList<string>(r?.zipped),
    moved: asList<string>(r?.moved),
    skipped: asList<string>(r?.skipped),
    moved_dir: r?.moved_dir ?? "",
    dry_run: r?.dry_run === true,
    library_path: r?.library_path ?? "",
  };
}

export function createLooseFileCleanup(t: HealthTools) {
  const { core, say, busy } = t;
  const cleanup = signal<CleanupResult | null>(null);
  const cleaning = signal(false);

  async function previewCleanup(): Promise<void> {
    if (cleaning.value) return;
    cleaning.value = true;
    try {
      cleanup.value = normaliseCleanup(await core.cleanupLooseFiles(true));
    } catch (e) {
      say(`Cleanup error: ${errorText(e)}`);
    } finally {
      cleaning.value = false;
    }
  }

  const canRunCleanup = (): boolean => {
    const r = cleanup.value;
    return !!r && r.dry_run && (r.zipped.length > 0 || r.moved.length > 0);
  };

  function runCleanup(): void {
    const r = cleanup.value;
    if (!r || !canRunCleanup()) return;
    const a = r.zipped.length;
    const b = r.moved.length;
    t.confirm({
      title: `Clean up ${counted(a + b, "loose file group", "loose file groups")}?`,
      body: `${counted(a, "MP3+CDG pair", "MP3+CDG pairs")} will be zipped and ${counted(b, "bare MP3", "bare MP3s")} moved out of the library (nothing is deleted), then the library rescans.`,
      goLabel: "Run cleanup",
      action: async () => {
        cleaning.value = true;
        busy.value = true;
        say("Cleaning up loose files…");
        try {
          const done = normaliseCleanup(await core.cleanupLooseFiles(false));
          cleanup.value = done;
          if (done.zipped.length > 0 || done.moved.length > 0) {
            say("Cleanup done — rescanning the library to update the catalog…");
            await t.maintenanceRescan(done.library_path || null);
            say("Cleanup and rescan complete.", 5000);
            await t.reloadLists();
          } else say("Nothing to clean up.", 3000);
        } catch (e) {
          say(`Cleanup error: ${errorText(e)}`);
        } finally {
          cleaning.value = false;
          busy.value = false;
        }
      },
    });
  }

  return { cleanup, cleaning, previewCleanup, canRunCleanup, runCleanup };
}
