/*
 * Decides whether a folder is an intact backup and describes what it holds. read_backup_manifest
 * goes from cheap checks to costly ones: manifest and format, listed names, opening each listed
 * file, looking for extra entries, and last hashing through the descriptors already open. The
 * first failure ends it with a text for the operator. The song count is extra information:
 * count_backup_songs turns its failures into an empty value, and the inspection still succeeds.
 */
#include "backup/validation.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "backup/catalog_check.hpp"
#include "backup/entry_file.hpp"
#include "catalog/song_queries.hpp"
#include "core/text.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

// With 2 here, a manifest of format 3 is refused.
constexpr std::uint32_t kNewestReadable = 2;

std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto text = read_regular_entry(path);
  if (!text) return std::unexpected(system_text(text.error()));
  // Checked before the text reaches the JSON parser, because strings from the manifest end up in
  // messages.
  if (!is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// Starts with its own space, so the formats append it directly after the last word.
constexpr std::string_view kDamaged = " \u2014 the backup is damaged or was modified";

// The files a backup is made of; the manifest itself is not listed in itself.
bool is_backup_data_file(std::string_view name) {
  // Exact matches against fixed names, so a manifest cannot steer folder / entry.name to another
  // place through a path of its own.
  return name == kCatalogName || name == kSessionName || name == kPreferencesName;
}

// Each name at most once, and only the names a backup is made of.
std::expected<void, std::string> check_listed_names(const std::vector<BackupFileEntry>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].name;
    if (!is_backup_data_file(name)) {
      return std::unexpected(
          fmt::format("Backup manifest lists {}, which is not a file of an Orvella backup{}",
                      echoed(name), kDamaged));
    }
    // Compares with the earlier entries only. For catalog, session, catalog the third entry (i =
    // 2) matches at j = 0. Since only three names pass the check above, this loop stays tiny.
    for (std::size_t j = 0; j < i; ++j) {
      if (files[j].name == name)
        return std::unexpected(fmt::format("Backup manifest lists {} twice{}", name, kDamaged));
    }
  }
  return {};
}

// What stands at `path` in place of a regular file, as the operator reads it.
std::string_view kind_at(const fs::path& path) {
  struct stat st {};
  // lstat does not follow a link at the end of the path, so a link is reported as itself and not
  // as its target. An empty result means a regular file, an unknown type or a failed lstat, and
  // the caller then falls back to other wording.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return {};
}

std::string size_mismatch(const BackupFileEntry& entry, std::uint64_t found) {
  return fmt::format("Backup file {} is {} bytes, but its manifest says {}{}", entry.name, found,
                     entry.bytes, kDamaged);
}

// The listed file, opened as a regular file of the folder's own: not a link out of the folder,
// not a file that another name (a hard link) can change from outside it, and of the listed size.
std::expected<RegularFile, std::string> open_listed_file(const fs::path& folder,
                                                         const BackupFileEntry& entry) {
  const fs::path path = folder / entry.name;
  auto file = open_regular_entry(path);
  if (!file) {
    const std::error_code& ec = file.error();
    if (ec == std::errc::no_such_file_or_directory)
      return std::unexpected(fmt::format("Backup is missing {}", entry.name));
    // The open has already failed; this second look at the path only chooses the wording and
    // cannot turn the refusal into a success.
    const std::string_view kind = kind_at(path);
    if (!kind.empty()) {
      return std::unexpected(
          fmt::format("Backup file {} is {}, not a regular file{}", entry.name, kind, kDamaged));
    }
    // Covers an open refused because of the file's type when the second look found no kind to
    // name.
    if (is_not_regular_file(ec)) {
      return std::unexpected(
          fmt::format("Backup file {} is not a regular file{}", entry.name, kDamaged));
    }
    return std::unexpected(
        fmt::format("Failed to read {}: {}", echoed(path.string()), system_text(ec)));
  }
  // A file with a single name has a link count of 1. An ordinary copy is a new file with its own
  // count, hence the advice in the message.
  if (file->st.st_nlink > 1) {
    return std::unexpected(fmt::format(
        "Backup file {} is hard-linked to another file, so it can change from outside the "
        "backup \u2014 copy the backup folder and restore the copy",
        entry.name));
  }
  // Comparing sizes costs no reading, so a truncated file is refused before anything is hashed.
  if (file->size() != entry.bytes) return std::unexpected(size_mismatch(entry, file->size()));
  return std::move(*file);
}

// Nothing but the manifest and the files it lists: a folder that holds more was not written
// as a backup, or was changed since.
std::expected<void, std::string> check_nothing_unlisted(const fs::path& folder,
                                                        const std::vector<BackupFileEntry>& files) {
  std::error_code ec;
  // Looks at the top level only, where a subfolder or a hidden file counts as unlisted too. If the
  // folder can't be opened, the loop is skipped and the error is returned after it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kManifestName) continue;
    const bool is_listed = std::any_of(files.begin(), files.end(),
                                       [&](const BackupFileEntry& f) { return f.name == name; });
    if (!is_listed) {
      return std::unexpected(fmt::format(
          "Backup folder holds {}, which its manifest does not list{}", echoed(name), kDamaged));
    }
  }
  if (ec) return std::unexpected(system_text(ec));
  return {};
}

}  // namespace

std::optional<std::int64_t> count_backup_songs(const fs::path& db_file) {
  if (!is_regular_entry(db_file)) return std::nullopt;
  // An exception while opening or counting becomes "no count", which stays distinct from a catalog
  // with 0 songs.
  try {
    catalog::Connection db = open_backup_catalog(db_file);
    auto songs = catalog::count_songs(db);
    if (!songs) return std::nullopt;
    return *songs;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<BackupInspection, std::string> read_backup_manifest(const fs::path& folder) {
  const fs::path manifest_path = folder / kManifestName;
  if (!is_regular_entry(manifest_path)) {
    return std::unexpected(fmt::format(
        "No manifest found in {} \u2014 this doesn't look like an Orvella backup (backups made "
        "before v1.14 have no manifest; make a fresh one from Settings \u2192 Session & Data)",
        echoed(folder.string())));
  }
  auto text = read_text(manifest_path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto manifest = json::read<BackupManifest>(*text);
  if (!manifest) return std::unexpected("Corrupt manifest: " + manifest.error().text());
  // Comes before the name check: a newer format may list files this build doesn't know, and those
  // would otherwise be reported as damage.
  if (manifest->format_version > kNewestReadable) {
    return std::unexpected(fmt::format(
        "This backup was made by a newer Orvella (format v{}, this app reads up to v{}) \u2014 "
        "update Orvella before restoring it",
        manifest->format_version, kNewestReadable));
  }

  BackupInspection out;
  auto listed = check_listed_names(manifest->files);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Every listed file is opened and looked at before any is read whole, and each is then read
  // from the descriptor that was looked at.
  std::vector<RegularFile> opened;
  for (const BackupFileEntry& entry : manifest->files) {
    auto file = open_listed_file(folder, entry);
    if (!file) return std::unexpected(std::move(file.error()));
    // Pushed in manifest order, so opened[i] belongs to manifest->files[i] in the hashing loop.
    // The name check limits this to three open files.
    opened.push_back(std::move(*file));
  }
  if (auto extra = check_nothing_unlisted(folder, manifest->files); !extra)
    return std::unexpected(std::move(extra.error()));
  for (std::size_t i = 0; i < opened.size(); ++i) {
    const BackupFileEntry& entry = manifest->files[i];
    auto digest = digest_of_open_file(opened[i]);
    if (!digest) {
      return std::unexpected(fmt::format("Failed to read {}: {}",
                                         echoed((folder / entry.name).string()),
                                         system_text(digest.error())));
    }
    // The size is compared again with the bytes actually read, since the file may have grown or
    // shrunk after it was opened.
    if (digest->bytes != entry.bytes) return std::unexpected(size_mismatch(entry, digest->bytes));
    if (digest->sha256 != entry.sha256) {
      return std::unexpected(fmt::format(
          "Backup file {} failed its checksum \u2014 the backup is damaged or was modified",
          entry.name));
    }
    out.total_bytes += digest->bytes;
    // Set only once the session file has passed its size and checksum, so callers can rely on an
    // entry of that name in the list.
    if (entry.name == kSessionName) out.has_session = true;
  }
  // A manifest that lists no catalog still passes; the count is then empty, and restore_backup
  // refuses such a backup itself.
  out.song_count = count_backup_songs(folder / kCatalogName);
  out.folder = folder.string();
  out.format_version = manifest->format_version;
  out.app_version = std::move(manifest->app_version);
  out.created_at = manifest->created_at;
  // Moved out last, because the loops above refer to entries inside manifest->files.
  out.files = std::move(manifest->files);
  return out;
}

}  // namespace orv::backup
