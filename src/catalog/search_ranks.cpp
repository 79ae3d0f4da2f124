#include "catalog/search_ranks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "catalog/migrations.hpp"
#include "catalog/raw_rows.hpp"
#include "catalog/sql.hpp"

namespace orv::catalog {
namespace {

// The browseable songs in page order; the shown-order index holds exactly these, in this order,
// with every column read, so it is read alone (without it, as in a catalog that could not be
// brought up to date, the table is read and sorted).
constexpr const char* kOrderSql =
    "SELECT id, artist, title FROM songs WHERE version_group_id = 0 OR is_default_version = 1 "
    "ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE, id";
constexpr const char* kStampSql = "SELECT * FROM pragma_data_version, pragma_schema_version";
constexpr const char* kChangesSql = "SELECT changes FROM shown_order_changes WHERE id = 1";
constexpr const char* kMatchSql = "SELECT rowid FROM songs_fts WHERE songs_fts MATCH ?1";

// Keys whose place in the index is sure to be their place in the page statement's sort: text
// without a NUL byte (NOCASE stops comparing at one, and then no longer orders keys consistently,
// so the index and a sort may place them apart).
bool ordered_alike(const RawRows& rows, int column) {
  std::string_view text;
  return rows.text(column, text) && std::memchr(text.data(), '\0', text.size()) == nullptr;
}

}  // namespace

std::uint32_t SearchRanks::place_of(std::int64_t id) const {
  if (use_dense_) {
    if (id < first_id_) return kHidden;
    const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_id_);
    return at < dense_.size() ? dense_[at] : kHidden;
  }
  const auto it = sparse_.find(id);
  return it == sparse_.end() ? kHidden : it->second;
}

void SearchRanks::set_place(std::int64_t id, std::uint32_t place) {
  if (use_dense_) {
    const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_id_);
    if (at < dense_.size()) dense_[at] = place;
  } else if (auto it = sparse_.find(id); it != sparse_.end()) {
    it->second = place;
  }
}

void SearchRanks::read_order(Connection& db) {
  valid_ = false;
  ids_.clear();
  dense_.clear();
  sparse_.clear();
  std::vector<std::int64_t> unordered;
  {
    RawRows rows(db, kOrderSql);
    while (rows.next()) {
      std::int64_t id = 0;
      if (!rows.integer(0, id)) sql::fail_db("a song id is not an integer");
      if (!ordered_alike(rows, 1) || !ordered_alike(rows, 2)) unordered.push_back(id);
      ids_.push_back(id);
    }
  }
  if (ids_.size() > kMaxSongs) sql::fail_db("too many songs to order in memory");
  std::int64_t low = 0, high = -1;
  if (!ids_.empty()) {
    const auto [lo, hi] = std::minmax_element(ids_.begin(), ids_.end());
    low = *lo;
    high = *hi;
  }
  // A table by id while it stays within a few times the number of songs (ids are handed out in
  // order; gaps are deleted songs and hidden versions); a map for catalogs with far-apart ids.
  const auto span = static_cast<unsigned __int128>(static_cast<__int128>(high) - low + 1);
  use_dense_ = ids_.empty() || span <= 4 * static_cast<unsigned __int128>(ids_.size()) + 4096;
  first_id_ = low;
  if (use_dense_) {
    dense_.assign(ids_.empty() ? 0 : static_cast<std::size_t>(span), kHidden);
    for (std::size_t place = 0; place < ids_.size(); ++place)
      dense_[static_cast<std::uint64_t>(ids_[place]) - static_cast<std::uint64_t>(low)] =
          static_cast<std::uint32_t>(place);
  } else {
    sparse_.reserve(ids_.size());
    for (std::size_t place = 0; place < ids_.size(); ++place)
      sparse_.emplace(ids_[place], static_cast<std::uint32_t>(place));
  }
  for (std::int64_t id : unordered) set_place(id, kUnordered);
  ++reads_;
}

SearchRanks::Stamp SearchRanks::read_stamp(Connection& db) {
  // Read inside the caller's transaction: the versions are those of the snapshot the match
  // reads. The schema's catches tables dropped or made anew through this connection, and the
  // count's triggers dropped or made anew through any.
  Stamp now;
  std::int64_t data_version = 0;
  {
    RawRows rows(db, kStampSql);
    if (!rows.next() || !rows.integer(0, data_version) || !rows.integer(1, now.schema))
      sql::fail_db("the catalog's versions cannot be read");
  }
  if (counted_schema_ != now.schema) {
    // The count is sound only while all three triggers are this version's.
    counted_ = counts_shown_order_changes(db);
    counted_schema_ = now.schema;
  }
  if (counted_) {
    RawRows rows(db, kChangesSql);
    now.counted = rows.next() && rows.integer(0, now.changes);
  }
  if (!now.counted) now.changes = data_version;
  now.own_changes = sqlite3_total_changes64(db.getHandle());
  return now;
}

std::optional<SearchPick> SearchRanks::pick(Connection& db, const std::string& match,
                                            std::int64_t offset, std::int64_t limit) {
  const Stamp now = read_stamp(db);
  if (!valid_ || now != stamp_) {
    read_order(db);
    stamp_ = now;
    valid_ = true;
  }
  matched_.clear();
  {
    RawRows rows(db, kMatchSql);
    rows.bind_text(1, match);
    while (rows.next()) {
      std::int64_t id = 0;
      if (!rows.integer(0, id)) continue;
      const std::uint32_t place = place_of(id);
      if (place == kHidden) continue;
      if (place == kUnordered) return std::nullopt;
      matched_.push_back(place);
    }
  }
  SearchPick pick;
  pick.total = static_cast<std::int64_t>(matched_.size());
  if (offset >= pick.total || limit <= 0) return pick;
  const std::int64_t end = offset + std::min(limit, pick.total - offset);
  const auto first = matched_.begin() + offset;
  if (offset > 0) std::nth_element(matched_.begin(), first, matched_.end());
  std::partial_sort(first, matched_.begin() + end, matched_.end());
  pick.ids.reserve(static_cast<std::size_t>(end - offset));
  for (auto it = first; it != matched_.begin() + end; ++it) pick.ids.push_back(ids_[*it]);
  return pick;
}

}  // namespace orv::catalog
