/*
 * Builds a show report from the performance history and renders it as HTML or CSV. Rows are read
 * for one scope, those of the same performance are merged, and the figures come from both: singers
 * from the rows; songs, hours and gaps from the merged performances. Times are text, so a row
 * whose clock time cannot be parsed still counts as a song but drops out of the hourly and gap
 * figures. Saving touches the destination only once the text is finished.
 */
#include "history/report.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "catalog/sql.hpp"
#include "core/ascii.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "history/history_db.hpp"
#include "history/report_render.hpp"

namespace orv::history {

namespace {

namespace sql = catalog::sql;

// Six ASCII characters only; a no-break space stays inside a word.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The words of a text between runs of white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// An unsigned decimal number with an optional leading plus sign.
template <typename T>
std::optional<T> unsigned_number(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed here: "+7" gives 7, while "++7" and "-7"
  // give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::uint32_t>(y - era * 400);
  // March becomes month 0 and February month 11; the -3 wraps in unsigned arithmetic and still
  // gives the right month. For 2024-03-02 doy is 1.
  const std::uint32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Each 400 years have 146097 days, and 719468 is subtracted so that 1970-01-01 gives 0. For
  // 2024-03-02 this is 5 * 146097 + 8767 - 719468 = 19784.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The first word of sung_at as year-month-day, in days since 1970-01-01.
std::optional<std::int64_t> report_day(std::string_view sung_at) {
  const auto w = words(sung_at);
  if (w.empty()) return std::nullopt;
  const std::string_view date = w[0];
  const std::size_t a = date.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = date.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto year = unsigned_number<std::uint32_t>(date.substr(0, a));
  const auto month = unsigned_number<std::uint32_t>(date.substr(a + 1, b - a - 1));
  const auto day = unsigned_number<std::uint32_t>(date.substr(b + 1));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return std::nullopt;
  return days_from_civil(*year, *month, *day);
}

// Reads the figures already in r, so compute_show_report calls it last. Without songs it gives one
// note; otherwise a volume note, followed by either the single-host note or the reasons for more
// staff.
std::vector<std::string> staffing_notes(const ShowReport& r, std::uint32_t busiest) {
  if (r.completed_songs == 0) return {"No completed songs in this scope."};
  std::vector<std::string> notes;
  notes.push_back(fmt::format(
      "{} singers completed {} songs{}.", r.total_singers, r.completed_songs,
      r.avg_minutes_between_songs
          ? fmt::format(" (one every ~{} min)", fixed_decimals(*r.avg_minutes_between_songs, 0))
          : std::string()));
  const bool rush = busiest >= static_cast<std::uint32_t>(kBusyHourSongs);
  const bool long_wait =
      r.estimated_avg_wait_minutes && *r.estimated_avg_wait_minutes > kLongWaitMinutes;
  if (!rush && !long_wait) {
    notes.emplace_back("This volume is comfortably handled by a single host.");
    return notes;
  }
  std::vector<std::string> reasons;
  if (const auto& hour = r.peak_hour; rush && hour)  // a busy hour is the peak
    reasons.push_back(fmt::format("{} songs in the {:02}:00 peak hour", busiest, *hour));
  if (long_wait)
    reasons.push_back(fmt::format("an estimated wait of ~{} min per singer",
                                  fixed_decimals(*r.estimated_avg_wait_minutes, 0)));
  notes.push_back(fmt::format("With {}, consider a second host or support staff for the rush.",
                              fmt::join(reasons, " and ")));
  return notes;
}

}  // namespace

std::string fixed_decimals(double value, int decimals) {
  // The C library rounds the exact binary value under the default rounding mode: to nearest,
  // ties to even.
  char text[64];
  // For example, 2.5 with no decimals gives "2" and 3.5 gives "4". Text longer than the buffer is
  // cut, not overrun.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::expected<std::vector<ReportRow>, std::string> read_report_rows(catalog::Connection& db,
                                                                    const ReportScope& scope) {
  return database_call([&] {
    // A filter that is off becomes ?1 = ?1, true for any non-null value, so both parameters exist
    // whatever the scope and the binds below need no cases. With a date filter, a sung_at that
    // SQLite's date() cannot read gives null and its row is left out.
    const std::string q = fmt::format(
        "SELECT singer_name, artist, title, sung_at, gig_id, gig_label FROM performance_history "
        "WHERE {} AND {} ORDER BY sung_at, singer_name COLLATE NOCASE",
        scope.date ? "date(sung_at) = ?1" : "?1 = ?1", scope.gig_id ? "gig_id = ?2" : "?2 = ?2");
    SQLite::Statement st(db, q);
    sql::bind(st, 1, scope.date.value_or(std::string()));
    sql::bind(st, 2, scope.gig_id.value_or(std::string()));
    std::vector<ReportRow> rows;
    while (st.executeStep())
      rows.push_back(ReportRow{sql::get_text(st, 0), sql::get_text(st, 1), sql::get_text(st, 2),
                               sql::get_text(st, 3), sql::get_opt_text(st, 4),
                               sql::get_opt_text(st, 5)});
    return rows;
  });
}

std::optional<std::uint32_t> report_minute_of_day(std::string_view sung_at) {
  const auto w = words(sung_at);
  if (w.size() < 2) return std::nullopt;
  const std::string_view time = w[1];
  const std::size_t first = time.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  // A second colon is optional and what follows it is ignored: "2024-03-02 21:15:00" and
  // "2024-03-02 21:15" both give 21 * 60 + 15 = 1275.
  const std::size_t second = time.find(':', first + 1);
  const auto hour = unsigned_number<std::uint32_t>(time.substr(0, first));
  const auto minute = unsigned_number<std::uint32_t>(time.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return *hour * 60 + *minute;
}

std::vector<ReportPerformance> group_report_rows(const std::vector<ReportRow>& rows) {
  struct Key {
    std::string artist, title, sung_at;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      const std::hash<std::string> h;
      return h(k.artist) ^ (h(k.title) * 31) ^ (h(k.sung_at) * 1009);
    }
  };
  // Rows of one performance share artist, title and time exactly; the index finds the
  // performance a row belongs to without comparing it with every earlier one.
  std::unordered_map<Key, std::size_t, KeyHash> index;
  std::vector<ReportPerformance> out;
  for (const ReportRow& row : rows) {
    // out.size() is the position the new performance is about to get, so this must come before
    // push_back.
    auto [it, fresh] = index.try_emplace(Key{row.artist, row.title, row.sung_at}, out.size());
    if (fresh) {
      out.push_back(ReportPerformance{row.artist,
                                      row.title,
                                      row.sung_at,
                                      {row.singer_name},
                                      report_minute_of_day(row.sung_at)});
      continue;
    }
    auto& singers = out[it->second].singers;
    // A performance stored as rows for "Mia", "Leo" and "MIA" lists two singers, each in the
    // spelling met first.
    if (std::none_of(singers.begin(), singers.end(),
                     [&](const std::string& s) { return ascii_iequals(s, row.singer_name); }))
      singers.push_back(row.singer_name);
  }
  // Sorting comes last because it would make the positions held in index wrong. Equal times keep
  // the order of the rows.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.sung_at < b.sung_at; });
  return out;
}

ShowReport compute_show_report(const std::vector<ReportRow>& rows) {
  const std::vector<ReportPerformance> performances = group_report_rows(rows);
  ShowReport r;
  r.completed_songs = performances.size();
  std::unordered_set<std::string> singers;
  for (const auto& row : rows) singers.insert(ascii_lower(row.singer_name));
  r.total_singers = singers.size();

  for (const auto& p : performances)
    if (p.minute_of_day) ++r.hourly[*p.minute_of_day / 60];
  std::uint32_t busiest = 0;
  for (std::uint32_t h = 0; h < 24; ++h) {
    // With 5 songs at 20, 7 at 21 and 7 at 22, the peak is 22 and busiest is 7. Without any clock
    // time peak_hour stays empty.
    if (r.hourly[h] != 0 && r.hourly[h] >= busiest) r.peak_hour = h;  // a tie: the later hour
    busiest = std::max(busiest, r.hourly[h]);
  }

  std::vector<std::int64_t> stamps;
  for (const auto& p : performances) {
    if (!p.minute_of_day) continue;
    // Minutes since 1970-01-01 let a show run past midnight: 23:50 and 00:10 the next day are 20
    // apart.
    if (auto day = report_day(p.sung_at)) stamps.push_back(*day * 1440 + *p.minute_of_day);
  }
  if (stamps.size() >= 2) {
    // Stamps follow the text order of sung_at, in which unpadded dates can step backwards; such a
    // gap counts as 0.
    double total = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i)
      total += static_cast<double>(std::max<std::int64_t>(stamps[i] - stamps[i - 1], 0));
    // Three stamps have two gaps: 21:00, 21:04 and 21:10 give 10 / 2 = 5 minutes.
    r.avg_minutes_between_songs = total / static_cast<double>(stamps.size() - 1);
  }
  // The estimate is one song by each of the other singers: 8 singers at 5 minutes give 7 * 5 = 35.
  // A lone singer gets none.
  if (r.avg_minutes_between_songs && r.total_singers >= 2)
    r.estimated_avg_wait_minutes =
        *r.avg_minutes_between_songs * static_cast<double>(r.total_singers - 1);
  r.staffing_notes = staffing_notes(r, busiest);
  return r;
}

std::expected<std::string, std::string> query_show_report(const std::filesystem::path& db_path,
                                                          const ReportScope& scope, ReportKind kind,
                                                          const StopFlag* stop) {
  auto db = open_history_connection(db_path);
  if (!db) return std::unexpected(std::move(db.error()));
  catalog::interrupt_on_stop(*db, stop);
  auto rows = read_report_rows(*db, scope);
  // Tested before the query's error, because a stop can itself make the query fail.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (!rows) return std::unexpected(std::move(rows.error()));
  const ShowReport report = compute_show_report(*rows);
  if (kind == ReportKind::Html)
    return render_show_report_html(report, *rows, scope.date, scope.gig_label);
  return show_report_csv(report, *rows, scope.date, scope.gig_label);
}

std::expected<void, std::string> save_show_report(const std::filesystem::path& db_path,
                                                  const std::filesystem::path& dest,
                                                  const ReportScope& scope, ReportKind kind,
                                                  const OwnFiles& own, const StopFlag* stop) {
  // A refused destination ends the call before any query is run.
  if (auto allowed = check_write_destination(own, dest); !allowed) return allowed;
  auto text = query_show_report(db_path, scope, kind, stop);
  if (!text) return std::unexpected(std::move(text.error()));
  // The last point at which a stop is heeded; after it the destination is replaced.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (auto written = replace_file_from_exclusive_temp(dest, *text); !written)
    return std::unexpected(fmt::format("Failed to write report: {}", written.error().message()));
  return {};
}

}  // namespace orv::history
