// The library page's health cards: statistics and the songbook export, missing files, the zip
// audit, redundant copies, near-duplicate spellings, artist variants and the loose-file cleanup.
// Bulk actions ask first; files only ever move to the quarantine folder.
import { type Signal, signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { CatalogSong } from "../services/core";
import type {
  ArtistCluster,
  AuditEntry,
  CleanupResult,
  ExactDuplicates,
  LibraryCore,
  LibraryStats,
  NearPair,
} from "../services/core";
import { counted, renameTail } from "./texts";

export const MISSING_SHOWN = 200;

export interface HealthEnv {
  core: LibraryCore;
  say: (text: string, ms?: number) => void;
  busy: Signal<boolean>;
  confirm: (c: { title: string; body: string; goLabel: string; action: () => void | Promise<void> }) => void;
  maintenanceRescan: (path?: string | null) => Promise<void>;
  // Reloads the duplicate groups and the unparsed list.
  reloadLists: () => Promise<void>;
  saveFile: (o: {
    title: string;
    defaultPath: string;
    filters: { name: string; extensions: string[] }[];
  }) => Promise<string | null>;
}

const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function createHealth(env: HealthEnv) {
  const { core, say, busy } = env;
  const stats = signal<LibraryStats | null>(null);
  const missing = signal<CatalogSong[]>([]);
  const exact = signal<ExactDuplicates>({ clusters: [], total_clusters: 0, total_extra_copies: 0 });
  const near = signal<{ pairs: NearPair[]; total: number }>({ pairs: [], total: 0 });
  const mergeTitles = signal<Record<string, string>>({});
  const variants = signal<{ clusters: ArtistCluster[]; total: number }>({ clusters: [], total: 0 });
  const chosenSpelling = signal<string[]>([]);
  const failures = signal<string[]>([]);
  const audit = signal<AuditEntry[] | null>(null);
  const auditing = signal(false);
  const cleanup = signal<CleanupResult | null>(null);
  const cleaning = signal(false);

  const pairKey = (p: NearPair) => `${p.artist}\u0000${p.title_a}\u0000${p.title_b}`;

  async function load(): Promise<void> {
    const lines: string[] = [];
    const attempt = async <T>(label: string, call: () => Promise<T>, apply: (v: T) => void) => {
      try {
        apply(await call());
      } catch (e) {
        console.error(`${label} failed:`, e);
        lines.push(`${label}: ${errorText(e)}`);
      }
    };
    await Promise.all([
      attempt("Library stats", core.getLibraryStats, (v) => (stats.value = v)),
      attempt("Missing files", core.getMissingFiles, (v) => (missing.value = asList<CatalogSong>(v))),
      attempt("Redundant copies", core.getExactDuplicates, (v) => {
        exact.value = {
          clusters: asList(v?.clusters),
          total_clusters: v?.total_clusters ?? 0,
          total_extra_copies: v?.total_extra_copies ?? 0,
        };
      }),
      attempt("Duplicate spellings", core.getNearDuplicates, (v) => {
        const pairs = asList<NearPair>(v?.pairs);
        near.value = { pairs, total: v?.total ?? pairs.length };
        mergeTitles.value = Object.fromEntries(pairs.map((p) => [pairKey(p), p.title_a]));
      }),
      attempt("Artist variants", core.getArtistVariants, (v) => {
        const clusters = asList<ArtistCluster>(v?.clusters);
        variants.value = { clusters, total: v?.total ?? clusters.length };
        chosenSpelling.value = clusters.map((c) => c.variants[0]?.[0] ?? "");
      }),
    ]);
    failures.value = lines;
  }

  async function afterRemoval(): Promise<void> {
    await Promise.all([load(), env.reloadLists()]);
  }

  async function removeMissing(ids: number[]): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      const n = await core.removeSongsFromCatalog(ids);
      say(
        `${counted(n, "missing entry", "missing entries")} removed from the catalog (files on disk are never touched).`,
        5000,
      );
      await afterRemoval();
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      busy.value = false;
    }
  }

  function removeAllMissing(): void {
    const ids = missing.value.map((s) => s.id);
    env.confirm({
      title: `Remove ${counted(ids.length, "missing entry", "missing entries")} from the catalog?`,
      body: "Only the catalog entries are removed — no file on disk is ever touched.",
      goLabel: "Remove them",
      action: () => removeMissing(ids),
    });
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
      await env.maintenanceRescan();
      if (reason === "corrupt") audit.value = null;
      say(done, 6000);
      await afterRemoval();
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      busy.value = false;
    }
  }

  function quarantineFlagged(): void {
    const paths = (audit.value ?? []).map((a) => a.filepath);
    env.confirm({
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
    env.confirm({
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

  function mergePair(p: NearPair): void {
    if (busy.value) return;
    const title = (mergeTitles.value[pairKey(p)] ?? "").trim();
    if (!title) {
      say("Type the title the merged song should use.");
      return;
    }
    const ids = [...asList<number>(p.ids_a), ...asList<number>(p.ids_b)];
    env.confirm({
      title: `Merge ${counted(ids.length, "file", "files")} as "${title}"?`,
      body: `All ${ids.length} will be retitled under ${p.artist} and renamed on disk to match.`,
      goLabel: "Merge & rename",
      action: async () => {
        busy.value = true;
        try {
          const r = await core.mergeNearDuplicate(ids, p.artist, title);
          const failed = asList(r?.rename_errors).length > 0;
          say(
            `Merged as "${title}" — ${r.retitled} song(s) retitled, ${r.renamed} file(s) renamed${renameTail(r)}`,
            failed ? 12000 : 5000,
          );
          await afterRemoval();
        } catch (e) {
          say(`Error: ${errorText(e)}`);
        } finally {
          busy.value = false;
        }
      },
    });
  }

  async function dismissPair(p: NearPair): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      await core.dismissNearDuplicate(p.artist, p.title_a, p.title_b);
      near.value = { pairs: near.value.pairs.filter((x) => x !== p), total: Math.max(0, near.value.total - 1) };
      say(`Noted — "${p.title_a}" and "${p.title_b}" stay separate songs.`, 4000);
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      busy.value = false;
    }
  }

  function consolidate(index: number): void {
    if (busy.value) return;
    const cluster = variants.value.clusters[index];
    const spelling = chosenSpelling.value[index];
    if (!cluster || !spelling) return;
    const others = cluster.variants.filter(([s]) => s !== spelling);
    const n = others.reduce((sum, [, c]) => sum + (Number(c) || 0), 0);
    env.confirm({
      title: `Consolidate ${counted(n, "song", "songs")} under "${spelling}"?`,
      body: "Songs under the other spellings are re-attributed to this artist and their files renamed on disk to match.",
      goLabel: "Consolidate",
      action: async () => {
        busy.value = true;
        let retitled = 0;
        let renamed = 0;
        const errors: string[] = [];
        try {
          for (const [from] of others) {
            const r = await core.renameArtist(from, spelling);
            retitled += r?.retitled ?? 0;
            renamed += r?.renamed ?? 0;
            errors.push(...asList<string>(r?.rename_errors));
          }
          say(
            `${retitled} song(s) consolidated under "${spelling}", ${renamed} file(s) renamed${renameTail({ rename_errors: errors })}`,
            errors.length > 0 ? 12000 : 5000,
          );
          await afterRemoval();
        } catch (e) {
          say(`Error: ${errorText(e)}`);
        } finally {
          busy.value = false;
        }
      },
    });
  }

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
    env.confirm({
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
            await env.maintenanceRescan(done.library_path || null);
            say("Cleanup and rescan complete.", 5000);
            await env.reloadLists();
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

  async function exportSongbook(): Promise<void> {
    let path: string | null;
    try {
      path = await env.saveFile({
        title: "Export Songbook CSV",
        defaultPath: "songbook.csv",
        filters: [{ name: "CSV", extensions: ["csv"] }],
      });
    } catch (e) {
      say(`Export error: ${errorText(e)}`);
      return;
    }
    if (!path) return;
    try {
      const n = await core.exportSongbook(path);
      say(`Songbook exported: ${counted(n, "song", "songs")}.`, 4000);
    } catch (e) {
      say(`Export error: ${errorText(e)}`);
    }
  }

  return {
    stats,
    missing,
    exact,
    near,
    mergeTitles,
    pairKey,
    variants,
    chosenSpelling,
    failures,
    audit,
    auditing,
    cleanup,
    cleaning,
    load,
    removeMissing,
    removeAllMissing,
    runAudit,
    quarantineFlagged,
    quarantineExtras,
    mergePair,
    dismissPair,
    consolidate,
    previewCleanup,
    canRunCleanup,
    runCleanup,
    exportSongbook,
  };
}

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

export type Health = ReturnType<typeof createHealth>;
