#include "backup/backup_format.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "backup/entry_file.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

const json::Record& json_record(const BackupFileEntry*) {
  using R = BackupFileEntry;
  static const json::Record r = json::record<R>("BackupFileEntry")
                                    .field("name", &R::name)
                                    .field("sha256", &R::sha256)
                                    .field("bytes", &R::bytes);
  return r;
}

const json::Record& json_record(const BackupManifest*) {
  using R = BackupManifest;
  static const json::Record r = json::record<R>("BackupManifest")
                                    .field("format_version", &R::format_version)
                                    .field("app_version", &R::app_version)
                                    .field("created_at", &R::created_at)
                                    .field("files", &R::files);
  return r;
}

const json::Record& json_record(const FrontendPreferencesFile*) {
  using R = FrontendPreferencesFile;
  static const json::Record r = json::record<R>("FrontendPreferencesFile")
                                    .field("format_version", &R::format_version)
                                    .field("values", &R::values);
  return r;
}

const json::Record& json_record(const BackupInspection*) {
  using R = BackupInspection;
  static const json::Record r = json::record<R>("BackupInspection")
                                    .field("folder", &R::folder)
                                    .field("format_version", &R::format_version)
                                    .field("app_version", &R::app_version)
                                    .field("created_at", &R::created_at)
                                    .field("files", &R::files)
                                    .field("total_bytes", &R::total_bytes)
                                    .field("song_count", &R::song_count)
                                    .field("has_session", &R::has_session);
  return r;
}

std::string backup_folder_name(std::int64_t secs, unsigned n) {
  if (n == 0) return fmt::format("{}{}", kBackupPrefix, secs);
  return fmt::format("{}{}-{}", kBackupPrefix, secs, n);
}

std::string write_backup_manifest(const BackupManifest& manifest) {
  return json::write(manifest, {.indent = 2});
}

std::string write_frontend_preferences(const FrontendPreferencesFile& file) {
  return json::write(file, {.indent = 2});
}

namespace {

// Sorted, so membership is a binary search.
constexpr std::array<std::string_view, 32> kBackedUpKeys = [] {
  std::array<std::string_view, 32> keys{
      "app-theme",
      "orvella-accepting-requests",
      "orvella-audio-device",
      "orvella-auto-advance",
      "orvella-auto-approve",
      "orvella-keyboard-shortcuts",
      "orvella-network-ip",
      "orvella-selected-gig-id",
      "orvella-singer-order",
      "orvella-ui-scale",
      "orvella-warn-interrupt",
      "orvella-layout-player-h",
      "orvella-layout-rot-w",
      "orvella-layout-search-pct",
      "orvella-lyrics-scale",
      "orvella-lyrics-show-ondeck",
      "orvella-lyrics-show-queue",
      "orvella-lyrics-stretch",
      "orvella-lyrics-upcoming-count",
      "orvella-rotation-display-scale",
      "orvella-rotation-ticker-messages",
      "orvella-rotation-ticker-secs",
      "host-hidden-photo-accounts",
      "host-new-returning-rotation",
      "host-new-returning-ratio",
      "host-new-returning-direction",
      "host-queue-display-mode",
      "host-queue-show-photos",
      "setting_break_track_library_path",
      "setting_cooldown_hours",
      "setting_crossfade_secs",
      "setting_duplicate_mode",
  };
  std::sort(keys.begin(), keys.end());
  return keys;
}();

}  // namespace

bool is_backed_up_preference(std::string_view key) {
  return std::binary_search(kBackedUpKeys.begin(), kBackedUpKeys.end(), key);
}

Preferences filter_preferences(const Preferences& values) {
  Preferences kept;
  for (const auto& [key, value] : values)
    if (is_backed_up_preference(key)) kept.emplace(key, value);
  return kept;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string system_text(const std::error_code& ec) {
  return ec.message();
}

FileDigest digest_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  FileDigest out;
  out.sha256.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.sha256.push_back(kHex[digest[i] >> 4]);
    out.sha256.push_back(kHex[digest[i] & 0xF]);
  }
  out.bytes = bytes.size();
  return out;
}

std::expected<FileDigest, std::string> hash_backup_file(const fs::path& path) {
  auto bytes = read_regular_entry(path);
  if (!bytes) {
    return std::unexpected(
        fmt::format("Failed to read {}: {}", path.string(), system_text(bytes.error())));
  }
  return digest_of(*bytes);
}

}  // namespace orv::backup
