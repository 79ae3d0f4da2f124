#pragma once
// OpenKJ's Regular Singers export: a JSON array of singers, each with a name and a list of
// songs with their play counts and last-play times.
#include <expected>
#include <string>
#include <string_view>

#include "history/imported_play.hpp"

namespace orv::history {

inline constexpr std::string_view kJsonRootNotList =
    "JSON root is not a list of singers (expected OpenKJ's Regular Singers export)";
inline constexpr std::string_view kJsonWithoutPlays =
    "This JSON file has no singer history in it \u2014 expected OpenKJ's Regular Singers export "
    "(an "
    "array of singers each with a \"songs\" list).";

// An ISO-like date-time ("2024-03-02T21:15:00.000") with its first "T" made a space, or the
// weekday-month-day-time-year form ("Sat Mar 2 21:15:00 2024") as "2024-03-02 21:15:00"; any
// other text becomes empty.
std::string normalize_lastplay(std::string_view text);

// The export's decoded text (marks at its start removed); label "OpenKJ Regular Singers export
// ({} singers)" with the number of named singers.
std::expected<HistoryRead, std::string> read_regular_singers_text(std::string_view text);

}  // namespace orv::history
