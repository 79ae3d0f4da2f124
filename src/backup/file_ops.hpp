#pragma once
// The file operations a restore is made of, behind one interface so that tests can make any
// single step fail (or stop dead, as a power cut would) and check what is left on disk.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orv::backup {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Copies the regular file `from` (never a link, see entry_file.hpp) to the new file `to`
  // (created exclusively, owner-only) and flushes it.
  virtual std::error_code copy_file(const std::filesystem::path& from,
                                    const std::filesystem::path& to);
  // rename(2): replaces a file at `to`.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  // Fails with EEXIST (or ENOTEMPTY) when `to` exists.
  virtual std::error_code rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to);
  // A file or an empty folder; one that does not exist counts as removed.
  virtual std::error_code remove(const std::filesystem::path& path);
  virtual std::error_code remove_all(const std::filesystem::path& path);
  // An owner-only folder; one that already exists is no error.
  virtual std::error_code create_directory(const std::filesystem::path& path);
  // A new owner-only file holding `bytes`, flushed.
  virtual std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);
  // Makes renames and removals in the folder durable; failures are ignored.
  virtual void sync_directory(const std::filesystem::path& path);
};

// The real file system.
FileOps& system_file_ops();

// Helpers shared by the writers of backup folders.
// Creates `path` exclusively (owner-only), writes `bytes`, flushes and closes it.
std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Flushes an existing file to disk.
std::error_code sync_file(const std::filesystem::path& path);
bool path_exists(const std::filesystem::path& path);

}  // namespace orv::backup
