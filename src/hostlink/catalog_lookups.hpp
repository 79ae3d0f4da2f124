#pragma once
// The host's catalog reads for what show servers ask: the song a phone request names (by id,
// checked against the title and artist the phone showed, else by artist and title), and the
// catalog search behind library browsing. Each lookup opens a connection of its own on the
// catalog file and the search takes one of the kept search connections; none holds a lock of the
// application's, and failures are reported only as "nothing found".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/search_connection.hpp"
#include "catalog/song_queries.hpp"

namespace orv::hostlink {

// The catalog song matched to a request: its stored file path (empty in a placeholder), title
// and artist.
struct CatalogMatch {
  std::string filepath;
  std::string title;
  std::string artist;

  friend bool operator==(const CatalogMatch&, const CatalogMatch&) = default;
};

// The song of that id: file path, title and artist, or none on any failure.
std::optional<CatalogMatch> lookup_song_file(const std::filesystem::path& db_path,
                                             std::int64_t song_id);

// The song of that artist and title (each trimmed; ASCII letter case ignored), the default
// version first, then the lowest id; none on any failure.
std::optional<CatalogMatch> find_song_by_artist_title(const std::filesystem::path& db_path,
                                                      std::string_view artist,
                                                      std::string_view title);

// Both pairs trimmed and equal ignoring ASCII letter case (other bytes must be identical).
bool song_matches_request(const std::optional<CatalogMatch>& found, std::string_view title,
                          std::string_view artist);

// "{artist} - {title}" of the found song.
std::optional<std::string> song_display_label(const std::optional<CatalogMatch>& found);

// The found song, or a placeholder that says the song is not in the library (with one stderr
// line).
CatalogMatch request_song_or_placeholder(const std::optional<CatalogMatch>& result,
                                         std::int64_t song_id, std::string_view title,
                                         std::string_view artist);

// The whole match of a phone request: by id, kept when the requested title is blank or the row
// agrees with the request, else looked up again by artist and title; then the placeholder when
// nothing was found.
CatalogMatch match_request_song(const std::filesystem::path& db_path, std::int64_t song_id,
                                std::string_view artist, std::string_view title);

// One page of the catalog search for a phone or the remote page, on a connection of `kept` (given
// back after a search that went well), so that the catalog's order is not read for every search.
// The typed text only ever reaches SQLite as a bound, quoted search phrase, so search operators
// typed on a phone are plain words. None when the catalog cannot be opened (one stderr line) or
// searched.
std::optional<catalog::SongSearchPage> search_catalog(catalog::SearchConnections& kept,
                                                      const std::filesystem::path& db_path,
                                                      std::string_view query, std::int64_t page,
                                                      std::int64_t page_size);
// The same on a connection of its own, brought up to date first, for a caller that keeps none.
std::optional<catalog::SongSearchPage> search_catalog(const std::filesystem::path& db_path,
                                                      std::string_view query, std::int64_t page,
                                                      std::int64_t page_size);

}  // namespace orv::hostlink
