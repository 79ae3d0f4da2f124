#pragma once
// The backup folder: its name, its files, the JSON forms of "manifest.json" and
// "frontend_preferences.json", the interface preferences a backup keeps, and the file digest
// the manifest records.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/regular_file.hpp"
#include "core/stop_flag.hpp"

namespace orv::backup {

inline constexpr std::string_view kBackupPrefix = "orvella-backup-";
inline constexpr const char* kCatalogName = "karaoke_catalog.db";
inline constexpr const char* kSessionName = "session_state.json";
inline constexpr const char* kPreferencesName = "frontend_preferences.json";
inline constexpr const char* kManifestName = "manifest.json";

inline constexpr std::uint32_t kManifestFormat = 2;     // written; read: 0 to 2
inline constexpr std::uint32_t kPreferencesFormat = 1;  // written; read: 0 and 1
inline constexpr const char* kAppVersion = "1.30.0";

using Preferences = std::map<std::string, std::string>;

struct BackupFileEntry {
  std::string name;
  std::string sha256;
  std::uint64_t bytes = 0;

  friend bool operator==(const BackupFileEntry&, const BackupFileEntry&) = default;
};

struct BackupManifest {
  std::uint32_t format_version = kManifestFormat;
  std::string app_version;
  std::int64_t created_at = 0;
  std::vector<BackupFileEntry> files;
};

struct FrontendPreferencesFile {
  std::uint32_t format_version = kPreferencesFormat;
  Preferences values;
};

// What validation found; also the inspection's answer.
struct BackupInspection {
  std::string folder;
  std::uint32_t format_version = 0;
  std::string app_version;
  std::int64_t created_at = 0;
  std::vector<BackupFileEntry> files;
  std::uint64_t total_bytes = 0;
  std::optional<std::int64_t> song_count;
  bool has_session = false;
};

const json::Record& json_record(const BackupFileEntry*);
const json::Record& json_record(const BackupManifest*);
const json::Record& json_record(const FrontendPreferencesFile*);
const json::Record& json_record(const BackupInspection*);

// "orvella-backup-{secs}", or "orvella-backup-{secs}-{n}" for n > 0.
std::string backup_folder_name(std::int64_t secs, unsigned n = 0);

// The indented form both files are written in (two spaces a level, no final newline).
std::string write_backup_manifest(const BackupManifest& manifest);
std::string write_frontend_preferences(const FrontendPreferencesFile& file);

// Exact, case-sensitive membership of the 32 keys a backup keeps.
bool is_backed_up_preference(std::string_view key);
Preferences filter_preferences(const Preferences& values);

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
};
// Reads the whole file and hashes it; "Failed to read {}: {}" (the path, the system's text).
// Only a regular file is read: a link or a FIFO at the path fails.
// A set `stop` ends the reading with kStoppedText.
std::expected<FileDigest, std::string> hash_backup_file(const std::filesystem::path& path,
                                                        const StopFlag* stop = nullptr);
FileDigest digest_of(std::string_view bytes);
// The digest of an open file, read from its start in pieces; `bytes` is what was read. A set
// `stop` ends the reading with ECANCELED.
std::expected<FileDigest, std::error_code> digest_of_open_file(const RegularFile& file,
                                                               const StopFlag* stop = nullptr);

// The system's text of an error code, as the operator reads it.
std::string system_text(const std::error_code& ec);

}  // namespace orv::backup
