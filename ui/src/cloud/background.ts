// The two cloud jobs that run by themselves: the history backfill of linked singers after each
// console refresh, and the song-list sync. Each runs once at a time (a trigger during a run is
// dropped) and reports to the console only.
import type { LineView } from "../services/core";
import { readPref, writePref } from "../services/prefs/storage";
import { CloudStatusError, type CloudClient } from "./client";

export const BACKFILL_KEY = "orvella-history-backfill-sent";
export const SYNC_BATCH = 2000;

// Account id → rows last sent; the older list form counts each account as -1.
export function readBackfillRecord(): Record<string, number> {
  try {
    const v = JSON.parse(readPref(BACKFILL_KEY) ?? "null") as unknown;
    if (Array.isArray(v)) return Object.fromEntries(v.filter((x) => typeof x === "string").map((id) => [id, -1]));
    if (v && typeof v === "object") {
      return Object.fromEntries(Object.entries(v).filter(([, n]) => typeof n === "number")) as Record<string, number>;
    }
  } catch {
    // unreadable: nothing sent yet
  }
  return {};
}

export interface BackgroundDeps {
  client: CloudClient;
  historyForSinger: (name: string) => Promise<unknown[]>;
  songsBatch: (limit: number, offset: number) => Promise<unknown[]>;
}

export function createCloudJobs(d: BackgroundDeps) {
  let backfilling = false;
  let syncing = false;

  async function backfill(view: LineView): Promise<void> {
    if (backfilling || !d.client.signedIn()) return;
    backfilling = true;
    try {
      const sent = readBackfillRecord();
      for (const slot of [...view.slots, ...view.pause_queue]) {
        const ids = slot.account_ids ?? [];
        for (let i = 0; i < slot.names.length; i++) {
          const account = ids[i];
          const name = slot.names[i];
          if (!account || !name) continue;
          try {
            const rows = await d.historyForSinger(name);
            const count = Array.isArray(rows) ? rows.length : 0;
            if (sent[account] === count) continue;
            if (count === 0) {
              sent[account] = 0;
              writePref(BACKFILL_KEY, JSON.stringify(sent));
              continue;
            }
            const a = await d.client.historyBackfill(account, rows);
            sent[account] = count;
            writePref(BACKFILL_KEY, JSON.stringify(sent));
            const badges = a.newly_earned.length > 0 ? a.newly_earned.join(", ") : "none new";
            console.info(`History backfill for ${name}: ${a.imported} rows, badges: ${badges}`);
          } catch (e) {
            if (e instanceof CloudStatusError) console.warn(`History backfill for ${name} failed: HTTP ${e.status}`);
            else console.warn(`History backfill for ${name} failed:`, e);
          }
        }
      }
    } finally {
      backfilling = false;
    }
  }

  async function syncSongList(): Promise<void> {
    if (syncing || !d.client.signedIn()) return;
    syncing = true;
    try {
      console.info("Starting song library sync to cloud...");
      let offset = 0;
      let clear = true;
      for (;;) {
        const batch = await d.songsBatch(SYNC_BATCH, offset);
        if (!Array.isArray(batch) || batch.length === 0) break;
        const songs = batch.map((s) => {
          const r = s as { id?: unknown; artist?: unknown; title?: unknown };
          return [String(r.id ?? ""), String(r.artist ?? ""), String(r.title ?? "")] as [string, string, string];
        });
        await d.client.syncSongs(songs, clear);
        clear = false;
        offset += SYNC_BATCH;
        if (batch.length < SYNC_BATCH) break;
      }
      console.info("Song library sync completed successfully.");
    } catch (e) {
      console.error("Failed to sync library to cloud:", e);
    } finally {
      syncing = false;
    }
  }

  return { backfill, syncSongList };
}
