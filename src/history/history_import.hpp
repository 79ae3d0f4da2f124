#pragma once
// Importing another karaoke host's history: one file of whatever kind it turns out to be, or a
// folder holding one history file per singer. Kinds that cannot be read are refused with a text
// that tells the operator what to do instead; what can be read goes to the one writer.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/stop_flag.hpp"
#include "history/imported_play.hpp"

namespace orv::history {

enum class HistoryFileKind { Sqlite, Access, TopSpeed, Archive, Json, Text };

inline constexpr std::string_view kAccessRefusal =
    "This is a Microsoft Access database (Karma and some older hosts use these). Orvella can't "
    "read Access directly \u2014 open it in the source app (or Access/LibreOffice) and export the "
    "singer history as CSV, then import that.";
inline constexpr std::string_view kTopSpeedRefusal =
    "This is a TopSpeed database \u2014 CompuHost keeps singer history in History.tps. In "
    "CompuHost use History \u2192 View History \u2192 \"Export to CSV\", then import the CSV here "
    "(verified against CompuHost V3.66).";
inline constexpr std::string_view kArchiveRefusal =
    "This is an archive (Karaoki backups look like this). Restore it in the source app first, "
    "then import that app's database or CSV export.";
inline constexpr std::string_view kNoSingerFiles =
    "No singer history files found in that folder. Expected one file per singer (like Karma's "
    "Singer History folder).";

// From the file's first bytes (the header tests, then a look at the first 256) and its name.
HistoryFileKind history_file_kind(std::string_view bytes, const std::filesystem::path& name);

// The extension after the name's last dot (not a leading one), lower-cased; empty otherwise.
std::string history_extension(const std::filesystem::path& name);

// "File not found: {}" for a missing path or a folder; the refusal texts above; a text or JSON
// file larger than any export or binary, and a database over its own size, refused before it
// is read (history_file.hpp); a reader's or the writer's error; kStoppedText when `stop` was
// set before the import was written (nothing of it is then kept).
std::expected<ImportSummary, std::string> import_history_file(const std::filesystem::path& db_path,
                                                              const std::filesystem::path& file,
                                                              const StopFlag* stop = nullptr);

// Regular files of the folder itself with a history extension (txt, csv, tsv, log, his, hist,
// dat), each read for the singer its name gives; files that give nothing are passed over.
// "Folder not found: {}" for a missing path or a file; kStoppedText as above.
std::expected<ImportSummary, std::string> import_history_folder(
    const std::filesystem::path& db_path, const std::filesystem::path& folder,
    const StopFlag* stop = nullptr);

}  // namespace orv::history
