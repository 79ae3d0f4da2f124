#pragma once
// A show report: the printable account of one night, one gig, one gig's night or the whole
// history, built from the performance history. Rows are grouped into performances (the same
// song at the same moment is one performance, its rows its singers); the figures are the
// completed songs, the singers, the songs per clock hour, the minutes between songs, the
// estimated wait and a plain-language staffing read. The page and the CSV are rendered from the
// same rows and figures, each regrouping the rows, so they always agree.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/connection.hpp"
#include "core/stop_flag.hpp"
#include "core/write_destination.hpp"

namespace orv::history {

struct ReportRow {
  std::string singer_name;
  std::string artist;
  std::string title;
  std::string sung_at;  // local time: a date, a blank and a time of day
  std::optional<std::string> gig_id;
  std::optional<std::string> gig_label;
};

struct ReportPerformance {
  std::string artist;
  std::string title;
  std::string sung_at;
  std::vector<std::string> singers;            // each once (ASCII case ignored), in row order
  std::optional<std::uint32_t> minute_of_day;  // none when the time cannot be read
};

struct ShowReport {
  std::uint64_t completed_songs = 0;
  std::uint64_t total_singers = 0;
  std::array<std::uint32_t, 24> hourly{};
  std::optional<std::uint32_t> peak_hour;
  std::optional<double> avg_minutes_between_songs;
  std::optional<double> estimated_avg_wait_minutes;
  std::vector<std::string> staffing_notes;
};

// What narrows a report: a night (year-month-day) and a gig id; the label only names the gig.
struct ReportScope {
  std::optional<std::string> date;
  std::optional<std::string> gig_id;
  std::optional<std::string> gig_label;
};

enum class ReportKind { Html, Csv };

inline constexpr int kBusyHourSongs = 15;
inline constexpr double kLongWaitMinutes = 90.0;

// The rows of the scope by sung_at, then singer name without regard to case. A row whose first
// four columns are not text fails the whole report.
std::expected<std::vector<ReportRow>, std::string> read_report_rows(catalog::Connection& db,
                                                                    const ReportScope& scope);

// Performances by sung_at text, query order kept among equal times.
std::vector<ReportPerformance> group_report_rows(const std::vector<ReportRow>& rows);

// hours * 60 + minutes of the time word (the second word) of a sung_at text.
std::optional<std::uint32_t> report_minute_of_day(std::string_view sung_at);

ShowReport compute_show_report(const std::vector<ReportRow>& rows);

// A number with a fixed count of decimals, an exact half going to the even neighbour.
std::string fixed_decimals(double value, int decimals);

// The rendered page or CSV text of the scope, or the database's error text.
// kStoppedText once `stop` is set.
std::expected<std::string, std::string> query_show_report(const std::filesystem::path& db_path,
                                                          const ReportScope& scope, ReportKind kind,
                                                          const StopFlag* stop = nullptr);

// Renders the scope and writes it to `dest` (only where the one destination check allows,
// core/write_destination.hpp, and through a new file that replaces `dest` only once written).
// "Failed to write report: {}" with the system's text when the file cannot be written;
// kStoppedText, `dest` untouched, once `stop` is set.
std::expected<void, std::string> save_show_report(const std::filesystem::path& db_path,
                                                  const std::filesystem::path& dest,
                                                  const ReportScope& scope, ReportKind kind,
                                                  const OwnFiles& own,
                                                  const StopFlag* stop = nullptr);

}  // namespace orv::history
