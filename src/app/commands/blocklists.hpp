#pragma once
// Songs blocked at a gig. Each gig keeps two lists in the settings table: an artist/title list
// ("gig_blocklist:{gig}") that the core only reads and shortens, and a cached list with catalog
// ids ("gig_blocklist_cache:{gig}") that the interface hands over whole. The active gig's lists
// make the show's blocked songs; the cached ids go to the local server, which refuses phone
// requests for them by itself.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "core/json/record.hpp"

namespace orv::app {

struct BlockedSongEntry {
  std::string artist;
  std::string title;
  friend bool operator==(const BlockedSongEntry&, const BlockedSongEntry&) = default;
};
const json::Record& json_record(const BlockedSongEntry*);

struct CachedBlockedSong {
  std::int64_t id = 0;  // the catalog song id
  std::string artist;
  std::string title;
  friend bool operator==(const CachedBlockedSong&, const CachedBlockedSong&) = default;
};
const json::Record& json_record(const CachedBlockedSong*);

inline constexpr std::string_view kGigBlocklistPrefix = "gig_blocklist:";
inline constexpr std::string_view kGigBlocklistCachePrefix = "gig_blocklist_cache:";

// The gig's part of the settings keys: its id trimmed, or "default" without a gig (or with a
// blank id).
std::string gig_key_part(const std::optional<std::string>& gig_id);

// The artist/title list under `key`; none stored reads as empty. Refusals: "Corrupt blocklist
// entry: {}" (with the reader's description; an empty value is corrupt too) and "A blocked song
// needs both artist and title" for an entry blank in either.
std::expected<std::vector<BlockedSongEntry>, std::string> load_gig_blocklist(
    catalog::Connection& db, std::string_view key);
// The cached list under `key`; none stored, or a value that does not read, is empty.
std::expected<std::vector<CachedBlockedSong>, std::string> load_gig_blocklist_cache(
    catalog::Connection& db, std::string_view key);

// Song key -> "{artist} - {title}" (each trimmed): the artist/title list first, then the cached
// entries (those with some text), a later entry of the same key relabelling it.
std::map<std::string, std::string> build_blocked_song_map(
    const std::vector<BlockedSongEntry>& entries, const std::vector<CachedBlockedSong>& cached);

}  // namespace orv::app
