#pragma once
// The page of a full-text search chosen in memory: the match runs once, reading only the ids and
// sort keys of the browseable songs it finds; their number is the count, and the page is picked
// from them in the order the page statement would give (artist, then title, both NOCASE, equal
// keys by ascending id, which is the order SQLite leaves them in).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/connection.hpp"

namespace orv::catalog {

struct SearchPick {
  std::vector<std::int64_t> ids;  // the page, in order
  std::int64_t total = 0;         // every browseable match
};

// None, before anything is decided, when a matched row holds an artist or title the in-memory
// order does not model (not text, or text with a NUL byte); the caller then runs the page and
// count statements, which order and report such rows as SQLite does. Database failures throw.
std::optional<SearchPick> pick_search_page(Connection& db, const std::string& match,
                                           std::int64_t offset, std::int64_t limit);

}  // namespace orv::catalog
