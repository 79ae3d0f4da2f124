#pragma once
// The acoustic identification cache (`track_id`, one row per absolute path) and the names it
// writes into the deck playlists.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/dj_stores.hpp"
#include "catalog/error.hpp"

namespace orv::catalog {

struct IdentifyCandidate {
  std::string filepath;
  std::optional<TrackIdRow> cached;  // its track_id row, when there is one
};

// Every file of both decks' playlists once, by the first place it holds in either, with its
// cached row.
std::expected<std::vector<IdentifyCandidate>, CatalogError> load_identify_candidates(
    Connection& db);
// Inserts or replaces the file's row (its identification time set by the table's default).
std::expected<void, CatalogError> write_track_id(Connection& db, const TrackIdRow& row);
// Sets artist and title, and locks them, on every deck playlist row of the file that is not
// locked yet; the number of rows changed.
std::expected<int, CatalogError> apply_identified_names(Connection& db, std::string_view filepath,
                                                        std::string_view artist,
                                                        std::string_view title);

}  // namespace orv::catalog
