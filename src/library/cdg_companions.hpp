#pragma once
// Pairing mp3 files with their CD+G companions from folder listings already made. The scan pairs
// every mp3 of a folder from the one listing of its walk: listing the folder again for each mp3
// made a folder of many songs cost the square of their count.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "library/dir_walk.hpp"

namespace orv::library {

// The entries of folder listings that may be CD+G companions, by folder, in listing order. An
// mp3's companion is its own name with the extension "cdg", "CDG" or "Cdg", the first of these
// that exists; else the first entry of its folder whose lower-cased name is its lower-cased stem
// followed by ".cdg". Filled on one thread; `find` may then run on many at once.
class CdgCompanions {
 public:
  CdgCompanions();
  ~CdgCompanions();
  CdgCompanions(const CdgCompanions&) = delete;
  CdgCompanions& operator=(const CdgCompanions&) = delete;
  CdgCompanions(CdgCompanions&&) noexcept;
  CdgCompanions& operator=(CdgCompanions&&) noexcept;

  // Whether an entry so named can be anyone's companion: the name ends in ".cdg" in any case.
  static bool may_be_companion(std::string_view name);

  // One entry of a folder listing as a walk reports it, of any kind; names that can be no
  // companion are left out. A folder's entries are noted in the order it lists them.
  void note(const std::filesystem::path& entry, EntryType type);
  // The same for the entry `name` of `folder`, as the walk hands over files wanted by name.
  void note_in(const std::filesystem::path& folder, std::string_view name, EntryType type);

  // The companion of the mp3 at `mp3_path`, from what was noted of its folder: a folder none of
  // whose entries was noted holds none.
  std::optional<std::filesystem::path> find(const std::filesystem::path& mp3_path) const;

  // For files taken one at a time: the names with the three extensions are looked up on disk,
  // and only when none exists is the mp3's folder listed, once for this object. A folder that
  // cannot be listed holds no companion.
  std::optional<std::filesystem::path> find_on_disk(const std::filesystem::path& mp3_path);

 private:
  struct Folder;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept;
  };
  Folder& folder_at(std::string_view key);

  std::unordered_map<std::string, std::unique_ptr<Folder>, KeyHash, std::equal_to<>> folders_;
  std::unordered_set<std::string, KeyHash, std::equal_to<>> listed_;
  Folder* last_ = nullptr;  // the folder of the entry noted last, whose entries likely follow
  std::string last_key_;
};

}  // namespace orv::library
