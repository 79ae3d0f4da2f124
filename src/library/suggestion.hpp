#pragma once
// A best guess at artist and title for a song whose file name did not parse: the stored name
// cleaned of download decorations, parsed again, then split at looser separators, a comma form,
// or a known artist of the catalog. Only proposes; nothing is written.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace orv::library {

struct MetadataSuggestion {
  std::string artist;
  std::string title;
  std::string manufacturer_code;
  std::string source;  // "parsed", "separator", "known-artist" or ""
  bool operator==(const MetadataSuggestion&) const = default;
};
// {"artist", "title", "manufacturer_code", "source"}
void to_json(nlohmann::ordered_json& j, const MetadataSuggestion& s);

// Lower-cased, Latin accents folded, only letters and digits kept: "Doe, Jane" -> "doejane".
std::string artist_match_key(std::string_view text);

// Artist key -> (artist as stored, its song count); the most frequent spelling wins, the first
// one seen between equal counts.
using ArtistIndex = std::unordered_map<std::string, std::pair<std::string, std::int64_t>>;
// From (artist, song count) rows; "Doe, Jane" and "Doe, Jane & Band" are also found as Jane Doe.
ArtistIndex build_artist_index(const std::vector<std::pair<std::string, std::int64_t>>& rows);

// The guess for one stored file name.
MetadataSuggestion suggest_from_filename(std::string_view filename, const ArtistIndex& index);

// Reads the song's file name and the catalog's artists, then guesses. An unknown id fails with
// "Query returned no rows".
std::expected<MetadataSuggestion, catalog::CatalogError> suggest_artist_title(
    catalog::Connection& db, std::int64_t song_id);

}  // namespace orv::library
