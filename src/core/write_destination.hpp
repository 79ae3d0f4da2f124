#pragma once
// Where a file the operator names may be written. Every command that writes such a file (an
// export, a report, a saved download) asks `check_write_destination` first and then writes
// through a new file beside the destination that replaces it only once complete
// (`replace_file_from_exclusive_temp`, core/files.hpp), so a failure keeps what was there.
//
// Refused, each with its own text:
//   - a relative path: it would land in whatever folder the process happens to run in;
//   - one of the program's own files (`OwnFiles`: the catalog and its companions, the session
//     file, the single-instance lock, the settings files, anything inside the folders the
//     program keeps backups in), also when reached by another name: a link on the way, "..", a
//     symbolic link to it, a hard link to it;
//   - a destination that is a symbolic link, or exists and is not a regular file (a folder, a
//     FIFO, a socket, a device).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::string_view kOwnDataRefusal =
    "Refusing to overwrite Orvella's own data file: {}";

// The program's own files and folders, built once from where its data lives (the app layer's
// `own_data_files`). Paths need not exist.
class OwnFiles {
 public:
  OwnFiles() = default;
  OwnFiles(std::vector<std::filesystem::path> files, std::vector<std::filesystem::path> folders);

  void add_file(std::filesystem::path file);
  // Everything inside `folder`, at any depth.
  void add_folder(std::filesystem::path folder);

  const std::vector<std::filesystem::path>& files() const { return files_; }
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

  // Whether `path` is one of the files, or lies inside one of the folders, by any name.
  bool holds(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;
};

// Answers the refusal's text, or nothing when `dest` may be written.
std::expected<void, std::string> check_write_destination(const OwnFiles& own,
                                                         const std::filesystem::path& dest);

// The same for a folder a command writes new files into (a backup): refuses a relative path
// and a folder that is or lies inside one of the own folders or is one of the own files.
std::expected<void, std::string> check_write_folder(const OwnFiles& own,
                                                    const std::filesystem::path& folder);

}  // namespace orv
