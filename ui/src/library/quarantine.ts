// Moving many files to the quarantine folder at once: the zips the audit found damaged, and every
// redundant extra copy of a song (one copy of each stays). Each is asked first, moves the files,
// then rescans the library.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { AuditEntry, ExactDuplicates } from "../services/core";
import { asList } from "./answers";
import type { HealthTools } from "./health";
import { counted } from "./texts";

export function createBulkQuarantine(t: HealthTools) {
  const { core, say, busy } = t;
  const exact = signal<ExactDuplicates>({ clusters: [], total_clusters: 0, total_extra_copies: 0 });
  const audit = signal<AuditEntry[] | null>(null);
  const auditing = signal(false);

  // The redundant copies check's answer.
  function takeExact(v: ExactDuplicates | null): void {
    exact.value = {
      clusters: asList(v?.clusters),
      total_clusters: v?.total_clusters ?? 0,
      total_extra_copies: v?.total_extra_copies ?? 0,
    };
  }

  async function runAudit(): Promise<void> {
    if (auditing.value || busy.value) return;
    auditing.value = true;
    try {
      audit.value = asList<AuditEntry>(await core.auditLibrary());
    } catch (e) {
      say(`Audit error: ${errorText(e)}`);
    } finally {
      auditing.value = false;
    }
  }

  // Moves files to quarantine, then rescans; `word` names the moved files in the result line.
  async function quarantineAndRescan(
    paths: string[],
    reason: "corrupt" | "duplicates",
    first: string,
    word: (n: number) => string,
    done: string,
  ) {
    busy.value = true;
    say(first);
    try {
      const r = await core.quarantineFiles(paths, reason);
      const moved = asList<string>(r?.moved).length;
      const skipped = asList<string>(r?.skipped).length;
      say(`${word(moved)}${skipped > 0 ? `, ${skipped} skipped` : ""} — rescanning…`);
      await t.maintenanceRescan();
      if (reason === "corrupt") audit.value = null;
      say(done, 6000);
      await t.afterRemoval();
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      busy.value = false;
    }
  }

  function quarantineFlagged(): void {
    const paths = (audit.value ?? []).map((a) => a.filepath);
    t.confirm({
      title: `Move ${counted(paths.length, "file", "files")} to Quarantine?`,
      body: "Every flagged file moves to the library's Quarantine folder and leaves the catalog, then the library rescans. Nothing is deleted.",
      goLabel: "Quarantine them",
      action: () =>
        quarantineAndRescan(
          paths,
          "corrupt",
          "Moving flagged files to quarantine…",
          (n) => `${n} file(s) quarantined`,
          "Quarantine and rescan complete. Deleted nothing — review the Quarantine folder.",
        ),
    });
  }

  function quarantineExtras(): void {
    const n = exact.value.total_extra_copies;
    t.confirm({
      title: `Move ${counted(n, "file", "files")} to Quarantine?`,
      body: "One copy of each song is kept; every redundant extra moves to the library's Quarantine folder, then the library rescans. Nothing is deleted.",
      goLabel: "Quarantine extras",
      action: async () => {
        busy.value = true;
        say("Moving redundant copies to quarantine…");
        let paths: string[];
        try {
          paths = asList<string>(await core.getRedundantExtraPaths());
        } catch (e) {
          busy.value = false;
          say(`Error: ${errorText(e)}`);
          return;
        }
        await quarantineAndRescan(
          paths,
          "duplicates",
          "Moving redundant copies to quarantine…",
          (k) => `${k} redundant ${k === 1 ? "copy" : "copies"} quarantined`,
          "Done. Nothing was deleted — review the Quarantine folder.",
        );
      },
    });
  }

  return { exact, audit, auditing, takeExact, runAudit, quarantineFlagged, quarantineExtras };
}
