#pragma once
// A connection opened for searches: it keeps the browse order of the catalog between the searches
// made through it, so a connection kept open answers each search from the ids of its match alone,
// and it knows the file it opened, so a pool of them can tell when that file was replaced.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"
#include "catalog/search_ranks.hpp"

namespace orv::catalog {

class SearchConnection {
 public:
  // As `open_connection`.
  static std::expected<SearchConnection, CatalogError> open(const std::filesystem::path& path);

  Connection& db() { return db_; }
  SearchRanks& ranks() { return ranks_; }
  // The file at `path` is still the one this connection opened (not replaced, not removed).
  bool reads(const std::filesystem::path& path) const;

 private:
  SearchConnection(Connection db, std::filesystem::path path, dev_t device, ino_t inode)
      : db_(std::move(db)), path_(std::move(path)), device_(device), inode_(inode) {}

  Connection db_;
  SearchRanks ranks_;  // read through `db_` only
  std::filesystem::path path_;
  dev_t device_;
  ino_t inode_;
};

// Search connections kept open between searches, each used by one search at a time: a search
// takes one (or a new one), and gives it back when it went well.
class SearchConnections {
 public:
  // Enough for the searches that run at once (each host link's four searchers beside the
  // operator's own): a connection opened for a search reads the whole browse order first, which
  // costs ten searches, so a pool smaller than the searches under way read it on every other
  // search of a busy night. Only as many are kept as were ever busy together.
  static constexpr std::size_t kKept = 8;

  // An idle connection to the file at `path`, else a new one. Kept connections to another path
  // or to a file since replaced or removed are closed.
  std::expected<SearchConnection, CatalogError> take(const std::filesystem::path& path);
  // Keeps `search` for a later search, unless `kKept` are already idle.
  void give_back(SearchConnection search);

 private:
  std::mutex mutex_;
  std::vector<SearchConnection> idle_;
};

}  // namespace orv::catalog
