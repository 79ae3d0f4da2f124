#pragma once
// The rules that make version groups, kept once for both forms of the rebuild: the one that
// works statement by statement, key after key, and the in-memory pass over the whole catalog.
// Each form only finds the rows these rules are asked about and writes what they decide.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::catalog::version_rules {

// Names these rules in the record a settled catalog keeps; a change to any rule here must
// change it, so that no catalog is taken for settled under rules it was not checked by.
constexpr std::string_view kVersion = "2";

// version_group_id of a song in no group.
constexpr std::int64_t kNoGroup = 0;
// is_manual_default of a song the operator pinned as its group's default.
constexpr std::int64_t kPinned = 1;

// A group key held by this many songs makes them one group; a key held by a single song leaves
// it in no group, its own default, with no version rows.
constexpr bool forms_group(std::size_t members) {
  return members > 1;
}
// A key's members make the group of the smallest member id.
class GroupId {
 public:
  void member(std::int64_t song_id) {
    if (!id_ || song_id < *id_) id_ = song_id;
  }
  std::int64_t id() const { return id_.value_or(kNoGroup); }

 private:
  std::optional<std::int64_t> id_;
};

// A regroup of several keys settles the membership of every key before it picks any default:
// `settle(key)` gives each key's songs their group and version rows and returns the group they
// formed (none for a lone song), then `choose(group)` picks the default of each group formed.
// Until its own key is settled a song may still carry the id of a group it is about to leave,
// and with it a pin that would take that group's default away from the songs that stay.
template <typename Keys, typename Settle, typename Choose>
void regroup_keys(const Keys& keys, Settle&& settle, Choose&& choose) {
  std::vector<std::int64_t> groups;
  groups.reserve(std::size(keys));
  for (const auto& key : keys) {
    if (const std::optional<std::int64_t> group = settle(key)) groups.push_back(*group);
  }
  for (const std::int64_t group : groups) choose(group);
}

// A group's default: the smallest id among the pinned songs of the group (every song whose
// version_group_id is the group's), else the version row of the group whose brand comes first in
// the preference list, the first of them in row order, or with no such brand the group's first
// row; with an empty preference list, the smallest song id among the version rows. None when the
// group has neither a pin nor a version row.
class DefaultChoice {
 public:
  explicit DefaultChoice(const std::vector<std::string>& prefs) : prefs_(prefs) {}

  // A song of the group, with its is_manual_default.
  void song(std::int64_t song_id, std::int64_t is_manual_default) {
    if (is_manual_default == kPinned && (!pinned_ || song_id < *pinned_)) pinned_ = song_id;
  }
  // Once a song is pinned the version rows cannot change the choice.
  bool pinned() const { return pinned_.has_value(); }
  // A version row of the group, in row order, with its manufacturer_code.
  void version(std::int64_t song_id, std::string_view code) {
    if (prefs_.empty()) {
      if (!best_ || song_id < *best_) best_ = song_id;
      return;
    }
    const std::size_t r = rank(code);
    if (!best_ || r < best_rank_) {
      best_ = song_id;
      best_rank_ = r;
    }
  }
  std::optional<std::int64_t> chosen() const { return pinned_ ? pinned_ : best_; }

 private:
  // The brand's place in the preference list; past its end when absent.
  std::size_t rank(std::string_view code) const {
    for (std::size_t i = 0; i < prefs_.size(); ++i) {
      if (prefs_[i] == code) return i;
    }
    return prefs_.size();
  }

  const std::vector<std::string>& prefs_;
  std::optional<std::int64_t> pinned_;
  std::optional<std::int64_t> best_;
  std::size_t best_rank_ = 0;
};

}  // namespace orv::catalog::version_rules
