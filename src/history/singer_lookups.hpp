#pragma once
// What a stage name has sung, from the permanent performance history: its songs with counts and
// the catalog file to play, its number of performances, its full list, moving its history aside
// under an archived name, and turning artist and title pairs into catalog files. Names are
// trimmed here and compared without regard to ASCII case; every value is bound, never pasted.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"

namespace orv::history {

struct SingerSongStat {
  std::string song_artist;
  std::string song_title;
  std::int64_t times_sung = 0;
  std::string last_sung;  // the latest sung_at
  std::string filepath;   // empty when the catalog has no such song
};

struct SingerPerformance {
  std::string artist;
  std::string title;
  std::string sung_at;
};

// One row per song (artist and title without regard to case), spelled as its latest
// performance, latest first.
std::expected<std::vector<SingerSongStat>, std::string> singer_history_stats(
    catalog::Connection& db, std::string_view singer_name);

std::expected<std::int64_t, std::string> stage_name_history_count(catalog::Connection& db,
                                                                  std::string_view name);

inline constexpr std::int64_t kSingerHistoryLimit = 5000;
// The oldest 5000 performances, oldest first.
std::expected<std::vector<SingerPerformance>, std::string> history_for_singer(
    catalog::Connection& db, std::string_view name);

// "{} (archived {})": the trimmed name and the local date "%Y-%m-%d".
std::string archived_stage_name(std::string_view name, std::string_view local_date);

// Gives the name's performances the archived name and answers how many moved; then renames its
// singer log row (unless one of the archived name exists) and drops what is left under the old
// name, failures of those two ignored. `db` must have the singer log.
std::expected<std::int64_t, std::string> archive_stage_name_history(catalog::Connection& db,
                                                                    std::string_view name,
                                                                    std::string_view local_date);

inline constexpr std::size_t kMaxResolvedPairs = 200;
// The catalog file of each of the first 200 (artist, title) pairs, trimmed and matched without
// regard to case: the default version first, then the lowest id; empty text when none.
std::expected<std::vector<std::string>, std::string> resolve_songs_by_meta(
    catalog::Connection& db, const std::vector<std::pair<std::string, std::string>>& pairs);

nlohmann::ordered_json to_json(const SingerSongStat& stat);
nlohmann::ordered_json to_json(const SingerPerformance& performance);

}  // namespace orv::history
