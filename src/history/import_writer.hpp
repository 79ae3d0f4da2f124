#pragma once
// Writing another host's history into the performance history (marked "import") and the singer
// log, all of one import in one transaction: a failure anywhere leaves none of its rows behind.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop_flag.hpp"
#include "history/imported_play.hpp"

namespace orv::history {

inline constexpr std::string_view kNoHistoryRows = "No history rows found in that file.";
// One line of a source file writes at most this many performances.
inline constexpr std::int64_t kMaxPlaysPerLine = 1000;

// Plays without a singer or a title after trimming are skipped. Each other play writes its
// count (clamped to 1..1000) of rows, with its date as written or, without one, the current UTC
// date-time; its singer's log row is created with that date, or keeps the later of the two.
// A set `stop` ends the writing with kStoppedText, the transaction rolled back.
std::expected<ImportSummary, std::string> write_imported_history(
    const std::filesystem::path& db_path, const std::vector<ImportedPlay>& plays,
    std::string_view source_label, const StopFlag* stop = nullptr);

}  // namespace orv::history
