/*
 * Defines how a backup is written down and checked: folder names, the JSON layout of its records,
 * the filter for interface preferences, and SHA-256 digests. The json_record overloads describe
 * the fields, and the write functions rely on them to produce the text. Digests come either from
 * bytes in memory or from a file read in pieces; both give the same hexadecimal form, so their
 * results can be compared. hash_backup_file adds the opening of the file and the operator's
 * wording to digest_of_open_file.
 */
#include "backup/backup_format.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "backup/entry_file.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

std::string hex_of(const unsigned char* digest, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // The high four bits come first, so the byte 0xAF becomes "af" and each byte gives exactly two
    // digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

// The pointer is unnamed and never read; its type alone selects the overload. The record is built
// on the first call and shared by later ones.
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
  // These strings are the keys in the manifest's JSON, so renaming one changes the file format,
  // while renaming a C++ member does not.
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
  // Unlike the two records above, this one describes an answer about a backup and not a file
  // inside it.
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
  // Zero adds no suffix: 1700000000 alone gives "orvella-backup-1700000000", and with n = 2 it
  // gives "orvella-backup-1700000000-2".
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
  // The size is part of the type: a key too many does not compile, but a key removed without
  // lowering 32 leaves an empty entry, and the empty key would then count as backed up.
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
  // Sorting happens at compile time, so the keys above may be listed in any order.
  std::sort(keys.begin(), keys.end());
  return keys;
}();

}  // namespace

bool is_backed_up_preference(std::string_view key) {
  return std::binary_search(kBackedUpKeys.begin(), kBackedUpKeys.end(), key);
}

Preferences filter_preferences(const Preferences& values) {
  Preferences kept;
  // Keys outside the list are dropped without a report; kept values are copied unchanged.
  for (const auto& [key, value] : values)
    if (is_backed_up_preference(key)) kept.emplace(key, value);
  return kept;
}

std::string system_text(const std::error_code& ec) {
  return ec.message();
}

FileDigest digest_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Sets len to the digest's real size, 32 bytes for SHA-256, which is less than the buffer holds.
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  FileDigest out;
  out.sha256 = hex_of(digest, len);
  out.bytes = bytes.size();
  return out;
}

std::expected<FileDigest, std::error_code> digest_of_open_file(const RegularFile& file,
                                                               const StopFlag* stop) {
  // The owner frees the context on every return below, including a stop or a read error.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  // Read in pieces from the start: a catalog copy may be larger than what memory can spare.
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (off_t offset = 0;;) {
    // Checked before each piece, so once a stop is seen no further read begins; a stop set during
    // a read waits for that piece of at most 1 MiB.
    if (stop_requested(stop))
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    // pread takes its own offset and leaves the descriptor's position alone, so earlier reads
    // through the same file do not shift the start.
    const ssize_t n = ::pread(file.fd.get(), buffer.data(), buffer.size(), offset);
    if (n < 0) {
      // A signal interrupted the read before any data came; the same offset is tried again, after
      // another look at the stop.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // Only zero means the end, as a read may return less than asked. A file of 2.5 MiB read in
    // full pieces takes 1, 1 and 0.5 MiB, then zero.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    offset += n;
    total += static_cast<std::uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  FileDigest out;
  out.sha256 = hex_of(digest, len);
  // The count of hashed bytes, not a size asked of the file system, so length and digest describe
  // the same content even if the file changes meanwhile.
  out.bytes = total;
  return out;
}

std::expected<FileDigest, std::string> hash_backup_file(const fs::path& path,
                                                        const StopFlag* stop) {
  auto fail = [&](const std::error_code& ec) {
    return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), system_text(ec)));
  };
  auto file = open_regular_entry(path);
  if (!file) return fail(file.error());
  auto digest = digest_of_open_file(*file, stop);
  // Tested before the general failure, so that a cancelled read is not worded as an unreadable
  // file. A digest finished before the stop was noticed is still returned.
  if (!digest && stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (!digest) return fail(digest.error());
  return std::move(*digest);
}

}  // namespace orv::backup
