#include "library/cdg_companions.hpp"

#include <dirent.h>

#include <functional>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "library/library_paths.hpp"

namespace orv::library {
namespace {

constexpr const char* kExtensions[] = {"cdg", "CDG", "Cdg"};

// The folder part of a path's text, everything before its last '/': the same for an mp3 and
// for the entries the walk found beside it.
std::string_view folder_key(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

// folder_key of the paths `dir / name`: the folder's text without the separator it may end in.
std::string_view folder_key_of_dir(std::string_view dir) {
  return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

}  // namespace

struct CdgCompanions::Folder {
  // A name as listed, in the platform's encoding, kept in `names` (one allocation for the
  // folder's many names rather than one each).
  struct Entry {
    std::size_t at = 0;
    std::size_t size = 0;
    EntryType type = EntryType::Other;
  };
  fs::path dir;  // joined with a name for the companion's path; empty for the current folder
  std::string names;
  std::vector<Entry> entries;

  void add(std::string_view name, EntryType type) {
    entries.push_back(Entry{names.size(), name.size(), type});
    names.append(name);
  }
  std::string_view name_of(const Entry& e) const {
    return std::string_view(names).substr(e.at, e.size);
  }
  fs::path path_of(const Entry& e) const {
    return dir.empty() ? fs::path(name_of(e)) : dir / name_of(e);
  }

  // Made on the first lookup, when every entry is in: the lower-cased names cost a case mapping
  // each, which a rescan that pairs nothing never pays.
  mutable std::once_flag made;
  mutable std::unordered_map<std::string_view, std::size_t> by_name;
  mutable std::unordered_map<std::string, std::size_t> by_lower;  // the first entry of each

  void make_lookups() const {
    std::call_once(made, [this] {
      by_name.reserve(entries.size());
      by_lower.reserve(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        by_name.try_emplace(name_of(entries[i]), i);
        by_lower.try_emplace(lower_unicode(sanitize_utf8(name_of(entries[i]))), i);
      }
    });
  }

  // The entry as a lookup by its name sees it: a symbolic link only when its target exists.
  bool exists(const Entry& e) const {
    if (e.type != EntryType::Symlink) return true;
    std::error_code ec;
    return fs::exists(path_of(e), ec);
  }

  // With `exact_first`, the three spellings of the mp3's own name are taken from the listing.
  std::optional<fs::path> match(const fs::path& mp3, bool exact_first) const {
    make_lookups();
    const fs::path stem = mp3.stem();
    std::size_t rank = exact_first ? 0 : std::size(kExtensions);
    const Entry* hit = nullptr;
    for (; rank < std::size(kExtensions); ++rank) {
      const auto it = by_name.find(stem.native() + '.' + kExtensions[rank]);
      if (it != by_name.end() && exists(entries[it->second])) {
        hit = &entries[it->second];
        break;
      }
    }
    if (hit == nullptr) {
      const auto it = by_lower.find(lower_unicode(path_text(stem)) + ".cdg");
      if (it == by_lower.end()) return std::nullopt;
      hit = &entries[it->second];
    }
    if (!exact_first) return path_of(*hit);
    // A file system that ignores letter case opens an earlier spelling as this same file, and a
    // lookup by name takes the first spelling that opens.
    for (std::size_t r = 0; r < rank; ++r) {
      fs::path candidate = with_extension(mp3, kExtensions[r]);
      if (by_name.contains(candidate.filename().native())) continue;  // listed, and not there
      std::error_code ec;
      if (fs::exists(candidate, ec)) return candidate;
    }
    return path_of(*hit);
  }
};

std::size_t CdgCompanions::KeyHash::operator()(std::string_view key) const noexcept {
  return std::hash<std::string_view>{}(key);
}

CdgCompanions::CdgCompanions() = default;
CdgCompanions::~CdgCompanions() = default;
CdgCompanions::CdgCompanions(CdgCompanions&&) noexcept = default;
CdgCompanions& CdgCompanions::operator=(CdgCompanions&&) noexcept = default;

bool CdgCompanions::may_be_companion(std::string_view name) {
  // A lower-cased name ends in ".cdg" only when the name does: no other character lower-cases
  // to any of those four.
  return name.size() >= 4 && ascii_iequals(name.substr(name.size() - 4), ".cdg");
}

CdgCompanions::Folder& CdgCompanions::folder_at(std::string_view key) {
  if (last_ != nullptr && key == last_key_) return *last_;
  auto it = folders_.find(key);
  if (it == folders_.end())
    it = folders_.emplace(std::string(key), std::make_unique<Folder>()).first;
  last_key_ = key;
  last_ = it->second.get();
  return *last_;
}

void CdgCompanions::note(const fs::path& entry, EntryType type) {
  const std::string_view text = entry.native();
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (!may_be_companion(name)) return;
  Folder& folder = folder_at(folder_key(text));
  if (folder.entries.empty()) folder.dir = entry.parent_path();
  folder.add(name, type);
}

void CdgCompanions::note_in(const fs::path& folder, std::string_view name, EntryType type) {
  if (!may_be_companion(name)) return;
  Folder& into = folder_at(folder_key_of_dir(folder.native()));
  if (into.entries.empty()) into.dir = folder;
  into.add(name, type);
}

std::optional<fs::path> CdgCompanions::find(const fs::path& mp3_path) const {
  const auto it = folders_.find(folder_key(mp3_path.native()));
  if (it == folders_.end()) return std::nullopt;
  return it->second->match(mp3_path, true);
}

std::optional<fs::path> CdgCompanions::find_on_disk(const fs::path& mp3_path) {
  for (const char* ext : kExtensions) {
    fs::path candidate = with_extension(mp3_path, ext);
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  const std::string_view key = folder_key(mp3_path.native());
  if (listed_.insert(std::string(key)).second && !folders_.contains(key)) {
    const fs::path folder = mp3_path.has_parent_path() ? mp3_path.parent_path() : fs::path(".");
    if (DIR* d = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (!may_be_companion(e->d_name)) continue;
        Folder& into = folder_at(key);
        if (into.entries.empty() && mp3_path.has_parent_path()) into.dir = folder;
        // The kind matters only to the listed spellings of the mp3's own name, which a lookup
        // on disk has settled already.
        into.add(e->d_name, EntryType::Other);
      }
      ::closedir(d);
    }
  }
  const auto it = folders_.find(key);
  if (it == folders_.end()) return std::nullopt;
  return it->second->match(mp3_path, false);
}

}  // namespace orv::library
