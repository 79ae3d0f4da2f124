#include "library/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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
      if (!stat_files || (child.d_type != DT_REG && child.d_type != DT_UNKNOWN)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
    if (entry.type == EntryType::Directory) {
      walk_dir(entry.path, depth + 1, on_entry, on_error, stat_files);
    }
  }
}

}  // namespace

void walk_tree(const std::filesystem::path& root,
               const std::function<void(const WalkEntry&)>& on_entry,
               const std::function<void(const WalkError&)>& on_error, bool stat_files) {
  walk_dir(root, 1, on_entry, on_error, stat_files);
}

std::optional<EntryStat> stat_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return entry_stat(st);
}

}  // namespace orv::library
