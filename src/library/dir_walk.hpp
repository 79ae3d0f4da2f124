#pragma once
// The recursive directory walk behind the library scan, the clean-up and the break-music scan:
// depth first, each folder's entries in the order the file system lists them, symbolic links
// reported but never followed. A folder that cannot be read is reported and the walk goes on.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/stop_flag.hpp"

namespace orv::library {

enum class EntryType { File, Directory, Symlink, Other };

// What the entry's own metadata says (symbolic links not followed).
struct EntryStat {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

struct WalkEntry {
  std::filesystem::path path;
  EntryType type = EntryType::Other;
  int depth = 0;  // 1 for the root's own entries
  // Regular files only, and only when the walk was asked for it; none when it failed.
  std::optional<EntryStat> stat;
};

struct WalkError {
  std::filesystem::path path;  // the folder or entry that could not be read
  std::string message;         // "{path}: {system text}"
};

// Calls `on_entry` for every entry below `root` (not for the root itself) and `on_error` for
// every folder or entry that could not be read. A root that cannot be opened is one error.
// With `stat_files`, regular files come with their metadata, read relative to their folder
// (much cheaper than a lookup of the whole path per file).
void walk_tree(const std::filesystem::path& root,
               const std::function<void(const WalkEntry&)>& on_entry,
               const std::function<void(const WalkError&)>& on_error, bool stat_files = false);

// What the parallel walk keeps of a regular file, decided by its name.
enum class FileWanted { No, Name, NameAndStat };

// A regular file wanted by name alone: its folder's path and its name.
using NamedFileSink =
    std::function<void(const std::filesystem::path& folder, std::string_view name)>;

// The same walk with the folders read on the worker pool, for the full library scan. The
// callbacks still run on the calling thread, in the order walk_tree makes them, once the whole
// tree has been read. Regular files whose name `wanted_file` turns down are left out; those it
// wants with their metadata come with it. With `on_named`, the files wanted by name alone go to
// it instead of `on_entry`, in their place among their folder's entries, with no path of their
// own made (a scan has as many CD+G files to note as songs). Once `stop` is set no further
// folder is read nor entry looked up, and nothing at all is reported: the walk is unfinished.
void walk_tree_parallel(const std::filesystem::path& root,
                        const std::function<void(const WalkEntry&)>& on_entry,
                        const std::function<void(const WalkError&)>& on_error,
                        const std::function<FileWanted(std::string_view name)>& wanted_file,
                        const NamedFileSink& on_named = {}, const StopFlag* stop = nullptr);

std::optional<EntryStat> stat_no_follow(const std::filesystem::path& path);

}  // namespace orv::library
