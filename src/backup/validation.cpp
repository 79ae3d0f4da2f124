#include "backup/validation.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <system_error>

#include "backup/entry_file.hpp"
#include "catalog/connection.hpp"
#include "core/text.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kNewestReadable = 2;

std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto text = read_regular_entry(path);
  if (!text) return std::unexpected(system_text(text.error()));
  if (!is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// A backup's catalog copy, read-only and never through a link. Its schema is not ours until
// it is restored: nothing in it may run functions with side effects while it is read.
catalog::Connection open_backup_catalog(const fs::path& db_file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(db_file, ec);
  catalog::Connection db(ec ? db_file.string() : absolute.string(),
                         SQLite::OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, catalog::kBusyTimeoutMs);
  sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  db.exec("PRAGMA trusted_schema = OFF");
  return db;
}

// The quick check's finding on one line, without the name of the schema it was found in.
std::string finding_text(std::string_view line) {
  std::string out;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find('\n', start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view part = line.substr(start, end - start);
    if (!part.empty() && !part.starts_with("*** in database ")) {
      if (!out.empty()) out += "; ";
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? std::string(line) : out;
}

std::optional<std::int64_t> count_songs_in(catalog::Connection& db) {
  SQLite::Statement st(db, "SELECT COUNT(*) FROM songs");
  if (!st.executeStep()) return std::nullopt;
  return st.getColumn(0).getInt64();
}

}  // namespace

std::optional<std::int64_t> count_backup_songs(const fs::path& db_file) {
  if (!is_regular_entry(db_file)) return std::nullopt;
  try {
    catalog::Connection db = open_backup_catalog(db_file);
    return count_songs_in(db);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<std::int64_t, std::string> check_restorable_catalog(const fs::path& db_file) {
  auto damaged = [](std::string_view what) {
    return std::unexpected(fmt::format(
        "The backup's catalog database is damaged — refusing to restore it ({})", what));
  };
  if (!is_regular_entry(db_file)) return damaged("not a regular file");
  try {
    catalog::Connection db = open_backup_catalog(db_file);
    // A quick check reads every page: a copy damaged where counting does not look would
    // otherwise be restored and fail later, in the middle of a show.
    SQLite::Statement check(db, "PRAGMA quick_check");
    bool answered = false;
    while (check.executeStep()) {
      const std::string line = check.getColumn(0).getString();
      if (line != "ok") return damaged(finding_text(line));
      answered = true;
    }
    if (!answered) return damaged("the quick check gave no answer");
  } catch (const std::exception& e) {
    return damaged(e.what());
  }
  std::optional<std::int64_t> songs;
  try {
    catalog::Connection db = open_backup_catalog(db_file);
    songs = count_songs_in(db);
  } catch (const std::exception&) {
  }
  if (!songs) {
    return std::unexpected(
        std::string("The backup's catalog database has no songs table — refusing to restore it"));
  }
  return *songs;
}

std::expected<BackupInspection, std::string> read_backup_manifest(const fs::path& folder) {
  const fs::path manifest_path = folder / kManifestName;
  if (!is_regular_entry(manifest_path)) {
    return std::unexpected(fmt::format(
        "No manifest found in {} \u2014 this doesn't look like an Orvella backup (backups made "
        "before v1.14 have no manifest; make a fresh one from Settings \u2192 Session & Data)",
        folder.string()));
  }
  auto text = read_text(manifest_path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto manifest = json::read<BackupManifest>(*text);
  if (!manifest) return std::unexpected("Corrupt manifest: " + manifest.error().text());
  if (manifest->format_version > kNewestReadable) {
    return std::unexpected(fmt::format(
        "This backup was made by a newer Orvella (format v{}, this app reads up to v{}) \u2014 "
        "update Orvella before restoring it",
        manifest->format_version, kNewestReadable));
  }

  BackupInspection out;
  for (const BackupFileEntry& entry : manifest->files) {
    const fs::path file = folder / entry.name;
    if (!is_plain_file_name(entry.name) || !is_regular_entry(file))
      return std::unexpected(fmt::format("Backup is missing {}", entry.name));
    auto digest = hash_backup_file(file);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (digest->sha256 != entry.sha256) {
      return std::unexpected(fmt::format(
          "Backup file {} failed its checksum \u2014 the backup is damaged or was modified",
          entry.name));
    }
    out.total_bytes += digest->bytes;
    if (entry.name == kSessionName) out.has_session = true;
  }
  out.song_count = count_backup_songs(folder / kCatalogName);
  out.folder = folder.string();
  out.format_version = manifest->format_version;
  out.app_version = std::move(manifest->app_version);
  out.created_at = manifest->created_at;
  out.files = std::move(manifest->files);
  return out;
}

}  // namespace orv::backup
