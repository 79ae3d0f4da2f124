// Missing files: catalog entries whose file is no longer in the library folder. Removing them
// touches the catalog only; all at once is asked first.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong } from "../services/core";
import type { HealthTools } from "./health";
import { counted } from "./texts";

export const MISSING_SHOWN = 200;

export function createMissingFiles(t: HealthTools) {
  const { core, say, busy } = t;
  const missing = signal<CatalogSong[]>([]);

  async function removeMissing(ids: number[]): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      const n = await core.removeSongsFromCatalog(ids);
      say(
        `${counted(n, "missing entry", "missing entries")} removed from the catalog (files on disk are never touched).`,
        5000,
      );
      await t.afterRemoval();
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      busy.value = false;
    }
  }

  function removeAllMissing(): void {
    const ids = missing.value.map((s) => s.id);
    t.confirm({
      title: `Remove ${counted(ids.length, "missing entry", "missing entries")} from the catalog?`,
      body: "Only the catalog entries are removed — no file on disk is ever touched.",
      goLabel: "Remove them",
      action: () => removeMissing(ids),
    });
  }

  return { missing, removeMissing, removeAllMissing };
}
