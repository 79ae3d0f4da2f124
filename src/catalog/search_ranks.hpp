#pragma once
// The browse order of the whole catalog, kept in memory between the searches of one connection:
// each song's place in artist-then-title NOCASE order (equal keys by ascending id, as the page
// statement leaves them) for the browseable songs. With it a search page needs only the ids of
// the full-text match: their browseable number is the count, and the page is the smallest places
// among them. The order is read from SQLite itself (the shown-order index), so it is SQLite's
// collation, not a model of it.
//
// It is read again before a search whenever the order may have changed since: when the count of
// changes to it that the catalog's triggers keep moved (songs added or removed, or their id,
// artist, title, version columns or path changed, through any connection or process), or the
// connection's own change count did (its own writes, committed or rolled back), or its schema
// version did. In a catalog without that count (one not brought up to date, or whose triggers
// are in another hand) it is read again whenever `PRAGMA data_version` moved, i.e. after any
// commit through another connection.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/search_page.hpp"

namespace orv::catalog {

class SearchRanks {
 public:
  // The page of `match` and its count, read under the read transaction the caller holds on
  // `db` and with nothing of its own written in it. Always the same connection: what is kept
  // was read through it. None, before anything is decided, when a matched browseable row holds
  // an artist or title whose order the page statement may not reproduce (not text, or text with
  // a NUL byte); the caller then runs the statements. Database failures throw.
  std::optional<SearchPick> pick(Connection& db, const std::string& match, std::int64_t offset,
                                 std::int64_t limit);

  // Times the order was read; zero before the first search.
  std::uint64_t reads() const { return reads_; }

 private:
  static constexpr std::uint32_t kHidden = UINT32_MAX;         // unknown id, or not browseable
  static constexpr std::uint32_t kUnordered = UINT32_MAX - 1;  // browseable, order not modelled
  static constexpr std::size_t kMaxSongs = UINT32_MAX - 2;

  void read_order(Connection& db);
  std::uint32_t place_of(std::int64_t id) const;
  void set_place(std::int64_t id, std::uint32_t place);

  struct Stamp {
    // The count of changes to the order when `counted`, else `PRAGMA data_version`.
    std::int64_t changes = 0, schema = 0, own_changes = 0;
    bool counted = false;
    bool operator==(const Stamp&) const = default;
  };
  Stamp read_stamp(Connection& db);

  bool valid_ = false;
  Stamp stamp_;
  // Whether the schema of version `counted_schema_` holds the count of changes with its triggers.
  bool counted_ = false;
  std::optional<std::int64_t> counted_schema_;
  std::uint64_t reads_ = 0;
  // Places by id: a table from `first_id_` where ids are dense, else a map.
  std::int64_t first_id_ = 0;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::int64_t, std::uint32_t> sparse_;
  bool use_dense_ = true;
  std::vector<std::int64_t> ids_;  // by place
  std::vector<std::uint32_t> matched_;
};

}  // namespace orv::catalog
