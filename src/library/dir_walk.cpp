/*
 * Walks a folder tree in two ways that report entries in the same order. walk_tree lists a folder,
 * closes it, then reports its entries and recurses as it goes. walk_tree_parallel splits reading
 * from reporting: read_folder tasks fill a tree of Folder records on the worker pool, and once the
 * group has finished, replay goes through that tree on the calling thread and makes the callbacks.
 * Errors met by a task are kept as errno values in the records and become WalkErrors during the
 * replay. Both take an entry's kind from the listing and look it up only for metadata or when the
 * kind is unknown.
 */
#include "library/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace orv::library {
namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

WalkError error_for(const std::filesystem::path& path, int err) {
  return WalkError{path, path.native() + ": " + std::strerror(err)};
}

struct Child {
  std::string name;
  unsigned char d_type;
  std::optional<EntryStat> stat;
};

// Joins seconds and nanoseconds into one count: 2 s and 5 ns become 2'000'000'005.
EntryStat entry_stat(const struct stat& st) {
  return EntryStat{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void walk_dir(const std::filesystem::path& dir, int depth,
              const std::function<void(const WalkEntry&)>& on_entry,
              const std::function<void(const WalkError&)>& on_error, bool stat_files) {
  // Read the whole folder first so that only one directory handle is open at any depth.
  std::vector<Child> children;
  {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      on_error(error_for(dir, errno));
      return;
    }
    while (true) {
      // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
      // it must be cleared before each call to tell the two apart.
      errno = 0;
      dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) on_error(error_for(dir, errno));
        break;
      }
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      children.push_back(Child{n, e->d_type, std::nullopt});
    }
    for (auto& child : children) {
      // An entry of unknown kind may turn out to be a regular file, so it is looked up here too.
      if (!stat_files || (child.d_type != DT_REG && child.d_type != DT_UNKNOWN)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Settling the kind here spares a regular file the lstat by full path further down; an
        // unknown entry of another kind still goes through it.
        if (S_ISREG(st.st_mode)) child.d_type = DT_REG;
        if (S_ISREG(st.st_mode)) child.stat = entry_stat(st);
      }
    }
    ::closedir(d);
  }
  for (auto& child : children) {
    WalkEntry entry{dir / child.name, EntryType::Other, depth, child.stat};
    switch (child.d_type) {
      case DT_REG:
        entry.type = EntryType::File;
        break;
      case DT_DIR:
        entry.type = EntryType::Directory;
        break;
      case DT_LNK:
        entry.type = EntryType::Symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::lstat(entry.path.c_str(), &st) != 0) {
          on_error(error_for(entry.path, errno));
          continue;
        }
        entry.type = type_of_mode(st.st_mode);
        break;
      }
      default:
        entry.type = EntryType::Other;
    }
    on_entry(entry);
    // A symbolic link has its own type even when it points to a folder, so it is never entered and
    // link cycles cannot trap the walk.
    if (entry.type == EntryType::Directory) {
      walk_dir(entry.path, depth + 1, on_entry, on_error, stat_files);
    }
  }
}

// One folder as the parallel walk read it; replayed later in walk order.
struct Folder {
  struct Entry {
    std::size_t name_at = 0;  // the name's place in `names`
    std::size_t name_size = 0;
    EntryType type = EntryType::Other;
    std::optional<EntryStat> stat;
    int type_error = 0;              // errno of a failed type lookup: the entry is reported instead
    bool name_only = false;          // a regular file wanted by name alone
    bool unwanted = false;           // a file of a kind the listing left open, not wanted
    // Held by pointer so that the address given to a reading task stays valid when the entries are
    // moved.
    std::unique_ptr<Folder> inside;  // directories only
  };
  int open_error = 0;  // the folder could not be opened
  int list_error = 0;  // the listing stopped early
  std::string names;   // every entry's name, one after another: one allocation, not one each
  std::vector<Entry> entries;

  std::string_view name_of(const Entry& e) const {
    return std::string_view(names).substr(e.name_at, e.name_size);
  }
};

// A folder with more entries to look up than this has them looked up on the worker pool: a
// library kept in one folder has all its songs there.
constexpr std::size_t kParallelLookupsFrom = 512;

void read_folder(const std::filesystem::path& dir, Folder& folder,
                 const std::function<FileWanted(std::string_view)>& wanted_file,
                 tbb::task_group& tasks, const StopFlag* stop) {
  // On a slow disk every folder read takes its time: the program's end waits for none.
  if (stop_requested(stop)) return;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    folder.open_error = errno;
    return;
  }
  // The entries whose metadata is wanted, or whose kind the listing left open.
  struct Lookup {
    // An index, not a pointer, because the entries vector may reallocate while the listing still
    // grows.
    std::size_t entry = 0;
    FileWanted wanted = FileWanted::No;
    bool unknown = false;
  };
  std::vector<Lookup> lookups;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      folder.list_error = errno;
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    const std::string_view name(n);
    Folder::Entry entry;
    switch (e->d_type) {
      case DT_REG:
        entry.type = EntryType::File;
        break;
      case DT_DIR:
        entry.type = EntryType::Directory;
        break;
      case DT_LNK:
        entry.type = EntryType::Symlink;
        break;
      default:
        entry.type = EntryType::Other;  // DT_UNKNOWN is settled by the lookup below
    }
    const bool unknown = e->d_type == DT_UNKNOWN;
    // An entry of unknown kind is asked about as if it were a file; the answer is applied only
    // once the lookup shows that it is one.
    const FileWanted wanted =
        unknown || entry.type == EntryType::File ? wanted_file(name) : FileWanted::No;
    // Only a known regular file can be dropped at this point. An unknown entry with an unwanted
    // name may be a folder that has to be walked, so it stays until its lookup.
    if (entry.type == EntryType::File && wanted == FileWanted::No) continue;
    entry.name_only = entry.type == EntryType::File && wanted == FileWanted::Name;
    entry.name_at = folder.names.size();
    entry.name_size = name.size();
    folder.names.append(name);
    // fstatat needs a terminated name, while name_size leaves the terminator out: "a.mp3" takes
    // place 0 with size 5, and the next name starts at 6.
    folder.names.push_back('\0');  // for the lookup by name
    if (unknown || wanted == FileWanted::NameAndStat) {
      lookups.push_back(Lookup{folder.entries.size(), wanted, unknown});
    }
    folder.entries.push_back(std::move(entry));
  }
  const int fd = ::dirfd(d);
  std::atomic<bool> unwanted_found{false};
  // May run on several threads at once: each call writes only to its own entry, names and entries
  // no longer grow, and the one shared flag is atomic.
  const auto look_up = [&](const Lookup& l) {
    if (stop_requested(stop)) return;
    Folder::Entry& entry = folder.entries[l.entry];
    struct stat st {};
    if (::fstatat(fd, folder.names.data() + entry.name_at, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A known file whose lookup fails is still reported, just without metadata; an entry whose
      // kind stays unknown becomes an error instead.
      if (l.unknown) entry.type_error = errno;
      return;
    }
    if (S_ISREG(st.st_mode)) entry.stat = entry_stat(st);
    if (!l.unknown) return;
    entry.type = type_of_mode(st.st_mode);
    entry.name_only = entry.type == EntryType::File && l.wanted == FileWanted::Name;
    entry.unwanted = entry.type == EntryType::File && l.wanted == FileWanted::No;
    if (entry.unwanted) unwanted_found.store(true, std::memory_order_relaxed);
  };
  // 511 lookups run on this thread, 512 go to the pool. Either way all are finished before
  // closedir, which would make the descriptor they use invalid.
  if (lookups.size() < kParallelLookupsFrom) {
    for (const Lookup& l : lookups) look_up(l);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lookups.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) look_up(lookups[i]);
                      });
  }
  ::closedir(d);
  // Erasing entries leaves `names` untouched, so the offsets of the remaining ones still hold.
  if (unwanted_found.load())
    std::erase_if(folder.entries, [](const Folder::Entry& e) { return e.unwanted; });
  for (auto& entry : folder.entries) {
    if (entry.type != EntryType::Directory || entry.type_error != 0) continue;
    entry.inside = std::make_unique<Folder>();
    Folder* inside = entry.inside.get();
    // The path is captured by value because `dir` may belong to a task that ends before this one
    // starts. The references are to objects that outlive the group's wait.
    tasks.run([path = dir / folder.name_of(entry), inside, &wanted_file, &tasks, stop] {
      read_folder(path, *inside, wanted_file, tasks, stop);
    });
  }
}

void replay(const std::filesystem::path& dir, const Folder& folder, int depth,
            const std::function<void(const WalkEntry&)>& on_entry,
            const std::function<void(const WalkError&)>& on_error, const NamedFileSink& on_named) {
  if (folder.open_error != 0) {
    on_error(error_for(dir, folder.open_error));
    return;
  }
  // Entries read before the listing broke off are still replayed after the error.
  if (folder.list_error != 0) on_error(error_for(dir, folder.list_error));
  for (const auto& e : folder.entries) {
    // Without a sink for named files, these entries fall through to on_entry like the others.
    if (e.name_only && on_named) {
      on_named(dir, folder.name_of(e));
      continue;
    }
    WalkEntry entry{dir / folder.name_of(e), e.type, depth, e.stat};
    if (e.type_error != 0) {
      on_error(error_for(entry.path, e.type_error));
      continue;
    }
    on_entry(entry);
    if (e.inside) replay(entry.path, *e.inside, depth + 1, on_entry, on_error, on_named);
  }
}

}  // namespace

void walk_tree_parallel(const std::filesystem::path& root,
                        const std::function<void(const WalkEntry&)>& on_entry,
                        const std::function<void(const WalkError&)>& on_error,
                        const std::function<FileWanted(std::string_view name)>& wanted_file,
                        const NamedFileSink& on_named, const StopFlag* stop) {
  Folder top;
  tbb::task_group tasks;
  // Folder tasks are added from inside running tasks of the same group, so the wait cannot end
  // before the deepest folder has been read.
  tasks.run([&] { read_folder(root, top, wanted_file, tasks, stop); });
  tasks.wait();
  // After a stop the tree may have gaps that look like empty folders, so none of it is replayed.
  if (stop_requested(stop)) return;
  replay(root, top, 1, on_entry, on_error, on_named);
}

void walk_tree(const std::filesystem::path& root,
               const std::function<void(const WalkEntry&)>& on_entry,
               const std::function<void(const WalkError&)>& on_error, bool stat_files) {
  walk_dir(root, 1, on_entry, on_error, stat_files);
}

// Answers for an entry of any kind, and for a link describes the link itself; every lstat failure,
// a missing path included, gives none.
std::optional<EntryStat> stat_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return entry_stat(st);
}

}  // namespace orv::library
