#include "backup/restore.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "backup/catalog_check.hpp"
#include "backup/create_backup.hpp"
#include "backup/entry_file.hpp"
#include "backup/validation.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "show/session_restore.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

// Where the staged catalog's upgrades are tried out; gone again before the folder is published.
constexpr const char* kCatalogTrialName = "catalog-trial.db";

// What the staged folder asks of the next start.
struct RestorePlan {
  std::uint32_t format_version = 1;
  std::int64_t created_at = 0;
  bool session = false;  // install the staged session file; otherwise the live one goes
};

const json::Record& json_record(const RestorePlan*) {
  using R = RestorePlan;
  static const json::Record r = json::record<R>("RestorePlan")
                                    .field("format_version", &R::format_version)
                                    .field("created_at", &R::created_at)
                                    .field("session", &R::session);
  return r;
}

// Three attempts, `wait` apart; the last error when all fail.
template <typename F>
std::error_code retrying(const RestoreOptions& o, F&& step) {
  std::error_code ec;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && o.retry_wait.count() > 0) std::this_thread::sleep_for(o.retry_wait);
    ec = step();
    if (!ec) return {};
  }
  return ec;
}

std::string could_not(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fmt::format("Could not {} {}: {}", what, path.string(), system_text(ec));
}

std::expected<Preferences, std::string> read_backup_preferences(const fs::path& file) {
  auto text = [&]() -> std::expected<std::string, std::string> {
    auto bytes = read_regular_entry(file);
    if (!bytes) return std::unexpected(system_text(bytes.error()));
    if (!is_valid_utf8(*bytes))
      return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
  }();
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = json::read<FrontendPreferencesFile>(*text);
  if (!parsed) return std::unexpected("Corrupt frontend preferences: " + parsed.error().text());
  if (parsed->format_version > kPreferencesFormat)
    return std::unexpected(std::string("Frontend preferences were written by a newer Orvella"));
  return filter_preferences(parsed->values);
}

bool lists(const BackupInspection& inspection, std::string_view name) {
  for (const auto& f : inspection.files)
    if (f.name == name) return true;
  return false;
}

const BackupFileEntry* entry_named(const BackupInspection& inspection, std::string_view name) {
  for (const auto& f : inspection.files)
    if (f.name == name) return &f;
  return nullptr;
}

// Copies one verified backup file into the staging folder and checks the copy against the
// manifest again, so a backup changed after its validation is never staged.
std::expected<void, std::string> stage_file(const RestoreOptions& o, const fs::path& backup_dir,
                                            const BackupFileEntry& entry, const fs::path& staging,
                                            const fs::path& live) {
  const fs::path from = backup_dir / entry.name;
  const fs::path to = staging / entry.name;
  if (auto ec = retrying(o,
                         [&] {
                           o.ops->remove(to);
                           return o.ops->copy_file(from, to);
                         });
      ec)
    return std::unexpected(could_not("replace", live, ec));
  auto digest = hash_backup_file(to, o.stop);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (digest->sha256 != entry.sha256) {
    return std::unexpected(fmt::format(
        "Backup file {} failed its checksum \u2014 the backup is damaged or was modified",
        entry.name));
  }
  return {};
}

// An earlier staged restore that the new one supersedes. One whose apply left old files in
// its "replaced" folder is not thrown away: those may be the only copy of the live data.
std::expected<void, std::string> drop_pending(const RestoreOptions& o, const fs::path& pending) {
  if (!path_exists(pending)) return {};
  const fs::path replaced = pending / kReplacedFolder;
  std::error_code ec;
  // Without its plan the folder is what a finished restore left behind.
  if (path_exists(pending / kPlanName) && path_exists(replaced) && !fs::is_empty(replaced, ec)) {
    return std::unexpected(fmt::format(
        "An earlier restore could not be finished \u2014 its files wait in {}; restart Orvella "
        "before restoring again",
        pending.string()));
  }
  if (auto e = o.ops->remove_all(pending); e) return std::unexpected(system_text(e));
  return {};
}

}  // namespace

const json::Record& json_record(const RestoreResult*) {
  using R = RestoreResult;
  static const json::Record r = json::record<R>("RestoreResult")
                                    .field("snapshot_dir", &R::snapshot_dir)
                                    .field("restored_files", &R::restored_files)
                                    .field("frontend_preferences", &R::frontend_preferences)
                                    .field("message", &R::message);
  return r;
}

fs::path pending_restore_dir(const fs::path& db_path) {
  return db_path.parent_path() / kPendingFolder;
}

bool restore_pending(const fs::path& db_path) {
  return path_exists(pending_restore_dir(db_path) / kPlanName);
}

std::expected<RestoreResult, std::string> restore_backup(const fs::path& db_path,
                                                         const fs::path& backup_dir,
                                                         std::int64_t expected_created_at,
                                                         const Preferences& current_preferences,
                                                         const RestoreOptions& o) {
  auto inspection = read_backup_manifest(backup_dir);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  // Without a listed catalog the restore would install whatever file lies in the folder.
  const BackupFileEntry* catalog = entry_named(*inspection, kCatalogName);
  if (catalog == nullptr) return std::unexpected(fmt::format("Backup is missing {}", kCatalogName));
  if (inspection->created_at != expected_created_at) {
    return std::unexpected(std::string(
        "This backup doesn't match the one you confirmed \u2014 re-open the restore dialog and "
        "confirm again"));
  }
  const fs::path data_dir = db_path.parent_path();
  if (data_dir.empty())
    return std::unexpected(std::string("Live catalog path has no parent folder"));

  // The copies are made first, under a name no start-up looks at, and every check reads the
  // copy the next start will install: a backup changed after its validation cannot slip in.
  // Published by one rename once the snapshot is taken.
  const fs::path staging = data_dir / kStagingFolder;
  const fs::path pending = data_dir / kPendingFolder;
  Preferences restored_prefs;
  fs::path snapshot;
  auto staged = [&]() -> std::expected<void, std::string> {
    if (auto e = o.ops->remove_all(staging); e) return std::unexpected(system_text(e));
    if (auto e = o.ops->create_directory(staging); e) return std::unexpected(system_text(e));
    if (auto r = stage_file(o, backup_dir, *catalog, staging, db_path); !r) return r;
    if (auto songs =
            check_restorable_catalog(staging / kCatalogName, staging / kCatalogTrialName, o.stop);
        !songs)
      return std::unexpected(std::move(songs.error()));
    if (inspection->has_session) {
      if (auto r = stage_file(o, backup_dir, *entry_named(*inspection, kSessionName), staging,
                              session_path_for(db_path));
          !r)
        return r;
      // The start-up reader has the last word: a file it would set aside must not replace the
      // show that runs now.
      if (auto session = show::read_session_file(staging / kSessionName); !session) {
        return std::unexpected(fmt::format(
            "The backup's session file can't be read \u2014 refusing to restore it ({})",
            session.error().detail));
      }
    }

    if (stop_requested(o.stop)) return std::unexpected(std::string(kStoppedText));
    if (lists(*inspection, kPreferencesName)) {
      auto prefs = read_backup_preferences(backup_dir / kPreferencesName);
      if (!prefs) return std::unexpected(std::move(prefs.error()));
      restored_prefs = std::move(*prefs);
    }

    const fs::path snapshots = data_dir / kPreRestoreFolder;
    std::error_code ec;
    if (fs::create_directories(snapshots, ec); ec) return std::unexpected(system_text(ec));
    // The snapshots hold the settings' API keys, like the data folder itself.
    fs::permissions(snapshots, fs::perms::owner_all, ec);
    auto made = create_backup(db_path, snapshots, current_preferences, *o.clock, o.stop);
    if (!made && stop_requested(o.stop)) return std::unexpected(std::string(kStoppedText));
    if (!made) {
      return std::unexpected("Pre-restore snapshot failed \u2014 nothing was restored: " +
                             made.error());
    }
    snapshot = std::move(*made);

    const RestorePlan plan{1, inspection->created_at, inspection->has_session};
    if (auto e = o.ops->write_file(staging / kPlanName, json::write(plan)); e)
      return std::unexpected(system_text(e));
    o.ops->sync_directory(staging);
    if (stop_requested(o.stop)) return std::unexpected(std::string(kStoppedText));
    if (auto r = drop_pending(o, pending); !r) return r;
    if (auto e = o.ops->rename_no_replace(staging, pending); e)
      return std::unexpected(system_text(e));
    o.ops->sync_directory(data_dir);
    return {};
  }();
  if (!staged) {
    o.ops->remove_all(staging);
    return std::unexpected(std::move(staged.error()));
  }

  RestoreResult result;
  result.snapshot_dir = snapshot.string();
  result.restored_files.emplace_back(kCatalogName);
  if (inspection->has_session) result.restored_files.emplace_back(kSessionName);
  result.frontend_preferences = std::move(restored_prefs);
  return result;
}

std::expected<bool, std::string> apply_pending_restore(const fs::path& db_path,
                                                       const RestoreOptions& o) {
  FileOps& ops = *o.ops;
  const fs::path data_dir = db_path.parent_path();
  const fs::path pending = pending_restore_dir(db_path);
  if (!path_exists(pending)) return false;
  const fs::path plan_file = pending / kPlanName;
  if (!path_exists(plan_file)) {
    // A restore finished before the last start ended: only leftovers remain.
    ops.remove_all(pending);
    return false;
  }
  auto plan_text = read_file(plan_file);
  if (!plan_text) return std::unexpected(plan_text.error());
  auto plan = json::read<RestorePlan>(*plan_text);
  if (!plan) return std::unexpected("Corrupt restore plan: " + plan.error().text());

  const fs::path session = session_path_for(db_path);
  const fs::path replaced = pending / kReplacedFolder;
  const fs::path staged_db = pending / kCatalogName;
  const fs::path staged_session = pending / kSessionName;
  // The live files in the order they are moved aside; the companions first, so the database
  // is never left with a write-ahead log of another file.
  const std::vector<fs::path> db_files{fs::path(db_path.string() + "-wal"),
                                       fs::path(db_path.string() + "-shm"), db_path};

  // Puts the old files back: what was installed returns to the staging folder first.
  auto roll_back = [&] {
    if (!path_exists(staged_db) && path_exists(db_path)) ops.rename(db_path, staged_db);
    if (plan->session && !path_exists(staged_session) && path_exists(session))
      ops.rename(session, staged_session);
    std::error_code ec;
    for (fs::directory_iterator it(replaced, ec), end; !ec && it != end; it.increment(ec))
      ops.rename(it->path(), data_dir / it->path().filename());
    ops.sync_directory(data_dir);
  };
  auto fail = [&](std::string text) -> std::expected<bool, std::string> {
    roll_back();
    return std::unexpected(std::move(text));
  };
  auto move_aside = [&](const fs::path& live) {
    return retrying(o, [&] { return ops.rename(live, replaced / live.filename()); });
  };

  if (auto ec = ops.create_directory(replaced); ec) return fail(system_text(ec));
  const bool db_staged = path_exists(staged_db);
  const bool session_staged = plan->session && path_exists(staged_session);
  if (db_staged) {
    for (const auto& live : db_files) {
      if (!path_exists(live)) continue;
      if (auto ec = move_aside(live); ec)
        return fail(live == db_path ? could_not("replace", live, ec) : system_text(ec));
    }
  }
  if ((plan->session ? session_staged : true) && path_exists(session)) {
    if (auto ec = move_aside(session); ec)
      return fail(could_not(plan->session ? "replace" : "remove", session, ec));
  }
  if (db_staged) {
    if (auto ec = retrying(o, [&] { return ops.rename(staged_db, db_path); }); ec)
      return fail(could_not("replace", db_path, ec));
  }
  if (session_staged) {
    if (auto ec = retrying(o, [&] { return ops.rename(staged_session, session); }); ec)
      return fail(could_not("replace", session, ec));
  }
  ops.sync_directory(data_dir);
  // The plan's removal is the moment the restore counts as done.
  if (auto ec = ops.remove(plan_file); ec) return fail(system_text(ec));
  ops.sync_directory(pending);
  ops.remove_all(pending);
  return true;
}

}  // namespace orv::backup
