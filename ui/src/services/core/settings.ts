// The rig's own commands: backups by hand and on a schedule, restore, the pre-show check, the
// updater, the song library's clearing, MIDI inputs and the DJ profiles' sync tokens and
// stage-name history.
import { invoke } from "../../bridge";

export interface BackupInspection {
  folder: string;
  app_version: string;
  created_at: number;
  total_bytes: number;
  song_count: number | null;
  has_session: boolean;
}

export interface RestoreAnswer {
  snapshot_dir: string;
  restored_files: string[];
  frontend_preferences: Record<string, unknown>;
  message?: string;
}

export interface AutomaticBackup {
  destDir: string;
  intervalHours: number;
  retention: number;
  frontendPreferences: Record<string, unknown>;
}

export interface PreShowItem {
  id: string;
  label: string;
  status: "pass" | "warn" | "fail";
  detail: string;
  action: string | null;
}

// What only the interface knows, sent with the pre-show check.
export interface PreShowFacts {
  savedKaraokeDevice: string | null;
  selectedGig: string | null;
  acceptingRequests: boolean;
  lyricsWindowOpen: boolean;
  rotationWindowOpen: boolean;
  updateAvailable: string | null;
  updateCheckError: string | null;
}

export const settingsCommands = {
  backupData: (destDir: string, frontendPreferences: Record<string, unknown>) =>
    invoke<string>("backup_data", { destDir, frontendPreferences }),
  inspectBackup: (backupDir: string) => invoke<BackupInspection>("inspect_backup_cmd", { backupDir }),
  restoreBackup: (backupDir: string, expectedCreatedAt: number, currentFrontendPreferences: Record<string, unknown>) =>
    invoke<RestoreAnswer>("restore_backup_cmd", { backupDir, expectedCreatedAt, currentFrontendPreferences }),
  runAutomaticBackup: (b: AutomaticBackup) =>
    invoke<{ created: boolean; message: string }>("run_automatic_backup", {
      destDir: b.destDir,
      intervalHours: b.intervalHours,
      retention: b.retention,
      frontendPreferences: b.frontendPreferences,
    }),
  runPreshowCheck: (frontend: PreShowFacts) => invoke<PreShowItem[]>("run_preshow_check", { frontend }),
  checkForUpdate: () => invoke<{ version?: unknown; notes?: unknown } | null>("check_for_update"),
  installUpdate: () => invoke("install_update"),
  clearSongLibrary: () => invoke<{ songs_removed: number; versions_removed: number }>("clear_song_library_cmd"),
  midiInputs: () => invoke<unknown>("midi_list_inputs"),
  profileSyncToken: (name: string) => invoke<string | null>("get_dj_profile_sync_token", { name }),
  stageNameHistoryCount: (name: string) => invoke<number>("stage_name_history_count", { name }),
  archiveStageNameHistory: (name: string) => invoke("archive_stage_name_history", { name }),
};
