#pragma once
// Other hosts' history as a text table: comma-, tab-, semicolon- or pipe-separated with a
// header row whose column names differ from host to host, or, in a per-singer history folder,
// a plain list of songs, one per line. The delimiter is voted from the header row and the
// columns are found by their names' synonyms; rows that cannot be used are skipped.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop_flag.hpp"
#include "history/imported_play.hpp"

namespace orv::history {

inline constexpr std::string_view kEmptyFile = "Empty file";
inline constexpr std::string_view kNoTitleColumn =
    "Couldn't find a title/song column. The file needs a header row naming at least singer and "
    "title columns.";
inline constexpr std::string_view kNoSingerColumn =
    "Couldn't find a singer/name column in the header row.";

// The fields of one line: quotes switch quoting on and off anywhere in a field, a doubled quote
// inside quotes is one quote, and every field is trimmed of white space.
std::vector<std::string> split_delimited_fields(std::string_view line, char delimiter);

// Reads the decoded text. With a default singer (the folder import's file name), a table
// without a title column is read as a song-per-line list. kStoppedText once `stop` is set.
std::expected<HistoryRead, std::string> parse_delimited_text(
    std::string_view text, const std::optional<std::string>& default_singer,
    const StopFlag* stop = nullptr);

// Reads the file whole, decodes it, and parses it as above; a read failure is the system's text.
// A file larger than any export, or binary, is refused before it is read (history_file.hpp).
std::expected<HistoryRead, std::string> parse_delimited_history(
    const std::filesystem::path& path, const std::optional<std::string>& default_singer,
    const StopFlag* stop = nullptr);

}  // namespace orv::history
