#include "backup/validation.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "catalog/connection.hpp"
#include "core/text.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kNewestReadable = 2;

std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(
        system_text(std::error_code(errno ? errno : EIO, std::generic_category())));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(system_text(std::make_error_code(std::errc::io_error)));
  if (!is_valid_utf8(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::int64_t> count_backup_songs(const fs::path& db_file) {
  if (!is_regular(db_file)) return std::nullopt;
  try {
    std::error_code ec;
    const fs::path absolute = fs::absolute(db_file, ec);
    catalog::Connection db(ec ? db_file.string() : absolute.string(), SQLite::OPEN_READONLY,
                           catalog::kBusyTimeoutMs);
    // The copy's schema is not ours until it is restored: nothing in it may run functions with
    // side effects while it is counted.
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    db.exec("PRAGMA trusted_schema = OFF");
    SQLite::Statement st(db, "SELECT COUNT(*) FROM songs");
    if (!st.executeStep()) return std::nullopt;
    return st.getColumn(0).getInt64();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<BackupInspection, std::string> read_backup_manifest(const fs::path& folder) {
  const fs::path manifest_path = folder / kManifestName;
  if (!is_regular(manifest_path)) {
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
    if (!is_plain_file_name(entry.name) || !is_regular(file))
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
