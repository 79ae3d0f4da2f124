// The library page's health checks and what mends what they find: the statistics, missing
// files, redundant copies, near-duplicate spellings and artist variants are read together (a
// failed check becomes a line of its own), beside the zip audit, the loose-file cleanup and the
// songbook export. Bulk actions ask first; files only ever move to the quarantine folder.
import { type Signal, signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { LibraryCore, LibraryStats } from "../services/core";
import { asList } from "./answers";
import { createLooseFileCleanup } from "./cleanup";
import { createMissingFiles } from "./missing";
import { createBulkQuarantine } from "./quarantine";
import { createSongbookExport } from "./songbook";
import { createSpellings } from "./spellings";
import type { Confirmation, Say } from "./status";

export type SaveFile = (o: {
  title: string;
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}) => Promise<string | null>;

export interface HealthEnv {
  core: LibraryCore;
  say: Say;
  busy: Signal<boolean>;
  confirm: (c: Confirmation) => void;
  maintenanceRescan: (path?: string | null) => Promise<void>;
  // Reloads the duplicate groups and the unparsed list.
  reloadLists: () => Promise<void>;
  saveFile: SaveFile;
}

// What each mending store is given: the page's means and the reload after songs left or changed.
export interface HealthTools extends HealthEnv {
  afterRemoval: () => Promise<void>;
}

export function createHealth(env: HealthEnv) {
  const { core } = env;
  const stats = signal<LibraryStats | null>(null);
  const failures = signal<string[]>([]);
  const tools: HealthTools = { ...env, afterRemoval: () => afterRemoval() };
  const missing = createMissingFiles(tools);
  const quarantine = createBulkQuarantine(tools);
  const spellings = createSpellings(tools);
  const cleanup = createLooseFileCleanup(tools);
  const songbook = createSongbookExport(env);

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
      attempt("Missing files", core.getMissingFiles, (v) => (missing.missing.value = asList(v))),
      attempt("Redundant copies", core.getExactDuplicates, quarantine.takeExact),
      attempt("Duplicate spellings", core.getNearDuplicates, spellings.takeNear),
      attempt("Artist variants", core.getArtistVariants, spellings.takeVariants),
    ]);
    failures.value = lines;
  }

  async function afterRemoval(): Promise<void> {
    await Promise.all([load(), env.reloadLists()]);
  }

  return { stats, failures, load, ...missing, ...quarantine, ...spellings, ...cleanup, ...songbook };
}

export type Health = ReturnType<typeof createHealth>;
