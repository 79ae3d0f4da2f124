/*
 * Builds the printable page and the CSV text of a show report by appending pieces in output order.
 * Both renderers regroup the rows with group_report_rows for the list of performances, but take
 * totals, hours and notes from the ShowReport as given, so the caller must pass figures computed
 * from those same rows. Stored text has to be escaped once for its format: html_escape for the
 * page, csv_escape_field for the CSV. The helpers differ here: scope_line returns finished HTML,
 * while joined_singers returns raw text.
 */
#include "history/report_render.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/csv.hpp"

namespace orv::history {

namespace {

// Serves as a separator in headings and song cells, and stands in a tile for a figure that has no
// value.
constexpr std::string_view kEmDash = "\u2014";

// Appended to the page as it is and never used as a format string, so its braces stay single;
// passed to fmt::format as the format they would be read as replacement fields.
constexpr std::string_view kStyleSheet =
    "  body { font-family: system-ui, -apple-system, \"Segoe UI\", sans-serif; margin: 32px; "
    "color: #1a1a1a; }\n"
    "  h1 { margin: 0 0 2px; font-size: 22px; }\n"
    "  .scope { color: #555; margin-bottom: 20px; }\n"
    "  .stats { display: flex; gap: 16px; flex-wrap: wrap; margin: 16px 0 24px; }\n"
    "  .stat { border: 1px solid #ddd; border-radius: 8px; padding: 12px 18px; min-width: "
    "120px; }\n"
    "  .stat .v { display: block; font-size: 26px; font-weight: 700; }\n"
    "  .stat .l { display: block; font-size: 12px; color: #666; }\n"
    "  h2 { font-size: 15px; margin: 22px 0 8px; }\n"
    "  table { border-collapse: collapse; width: 100%; }\n"
    "  td, th { padding: 4px 8px; font-size: 13px; text-align: left; }\n"
    "  .hourly td.h { width: 52px; color: #555; }\n"
    "  .hourly td.n { width: 36px; text-align: right; }\n"
    "  .hourly td.bar div { height: 10px; background: #4a72d4; border-radius: 3px; min-width: "
    "2px; }\n"
    "  .hourly td.bar { width: auto; }\n"
    "  .perf tr:nth-child(even) { background: #f5f5f5; }\n"
    "  .footnote { color: #666; font-size: 12px; margin-top: 16px; }\n"
    "  ul { margin: 6px 0; }\n"
    "  @media print {\n"
    "    body { margin: 12mm; }\n"
    "    .stat { break-inside: avoid; }\n"
    "    .perf { page-break-inside: auto; }\n"
    "  }\n";

// The result is already escaped and goes into both the title and the scope line of the page.
// Escaping it again would turn an ampersand's reference into visible text.
std::string scope_line(const std::optional<std::string>& date,
                       const std::optional<std::string>& gig_label) {
  if (gig_label && date)
    return fmt::format("{} {} {}", html_escape(*gig_label), kEmDash, html_escape(*date));
  if (gig_label) return fmt::format("{} {} all nights", html_escape(*gig_label), kEmDash);
  if (date) return fmt::format("All gigs {} {}", kEmDash, html_escape(*date));
  return fmt::format("All gigs {} all nights", kEmDash);
}

// Value and label are inserted without escaping. The present callers pass numbers, hour texts and
// fixed words; text from the history would have to go through html_escape first.
std::string tile(std::string_view value, std::string_view label) {
  return fmt::format(
      R"(<div class="stat"><span class="v">{}</span><span class="l">{}</span></div>)", value,
      label);
}

// Two digits with a leading zero, so hour 7 gives 07:00 and the hours sort correctly as text.
std::string hour_text(std::uint32_t hour) {
  return fmt::format("{:02}:00", hour);
}

// Singers Ann and Bob give "Ann + Bob". The names are still raw, because the page and the CSV each
// escape the joined text in their own way.
std::string joined_singers(const ReportPerformance& p) {
  return fmt::format("{}", fmt::join(p.singers, " + "));
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte. This is sound for UTF-8, since the bytes of a multi-byte character are all
  // above the ASCII range and can't be mistaken for one of the four replaced characters.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string report_singers_html(const ReportPerformance& p) {
  return fmt::format("<tr><td>{}</td><td>{}</td><td>{} {} {}</td></tr>", html_escape(p.sung_at),
                     html_escape(joined_singers(p)), html_escape(p.artist), kEmDash,
                     html_escape(p.title));
}

// The performance table comes from regrouping the rows while its heading prints completed_songs
// from the figures, so the two match only when both arguments describe the same scope. The date
// and the gig label are used for display and filter nothing here.
std::string render_show_report_html(const ShowReport& r, const std::vector<ReportRow>& rows,
                                    const std::optional<std::string>& date,
                                    const std::optional<std::string>& gig_label) {
  const std::vector<ReportPerformance> performances = group_report_rows(rows);
  const std::string scope = scope_line(date, gig_label);

  std::string tiles = tile(std::to_string(r.completed_songs), "Completed songs");
  tiles += tile(std::to_string(r.total_singers), "Singers");
  tiles += tile(r.peak_hour ? hour_text(*r.peak_hour) : std::string(kEmDash), "Peak hour");
  // Printed without decimals, an exact half going to the even neighbour: 12.5 shows as 12 min and
  // 13.5 as 14 min. The CSV rounds the same figure the same way.
  tiles +=
      tile(r.estimated_avg_wait_minutes ? fixed_decimals(*r.estimated_avg_wait_minutes, 0) + " min"
                                        : std::string(kEmDash),
           "Est. avg wait*");

  std::string items;
  for (const auto& note : r.staffing_notes) items += fmt::format("<li>{}</li>", html_escape(note));

  // The array has 24 elements, so there is a largest one to dereference even for a report without
  // songs.
  const std::uint32_t busiest = *std::max_element(r.hourly.begin(), r.hourly.end());
  std::string hours;
  for (std::uint32_t h = 0; h < 24; ++h) {
    // The busiest hour fills the bar column and the others scale to it: 3 songs against a busiest
    // hour of 8 give 37.5, rounded to 38 percent. With no songs at all the divisor becomes 1,
    // which avoids dividing zero by zero and leaves each width at 0.
    const double width = std::round(static_cast<double>(r.hourly[h]) * 100.0 /
                                    static_cast<double>(busiest == 0 ? 1 : busiest));
    hours += fmt::format(
        R"(<tr><td class="h">{}</td><td class="bar"><div style="width:{}%"></div></td><td class="n">{}</td></tr>)",
        hour_text(h), static_cast<long long>(width), r.hourly[h]);
  }

  std::string perf_rows;
  for (const auto& p : performances) perf_rows += report_singers_html(p);

  std::string page;
  page += "<!DOCTYPE html>\n";
  page += "<html lang=\"en\">\n";
  page += "<head>\n";
  // The page holds raw UTF-8 bytes, such as the dash and singers' names, so the browser must be
  // told the encoding for a file opened from disk.
  page += "<meta charset=\"utf-8\">\n";
  page += fmt::format("<title>Orvella Show Report {} {}</title>\n", kEmDash, scope);
  page += "<style>\n";
  page += kStyleSheet;
  page += "</style>\n";
  page += "</head>\n";
  page += "<body>\n";
  page += "<h1>Orvella Show Report</h1>\n";
  page += fmt::format("<div class=\"scope\">{}</div>\n", scope);
  page += fmt::format("<div class=\"stats\">{}</div>\n", tiles);
  page += "<h2>Staffing read</h2>\n";
  page += fmt::format("<ul>{}</ul>\n", items);
  page += "<h2>Hourly activity</h2>\n";
  page += fmt::format("<table class=\"hourly\">{}</table>\n", hours);
  page += fmt::format("<h2>Performances ({})</h2>\n", r.completed_songs);
  page += fmt::format(
      "<table class=\"perf\"><tr><th>Time</th><th>Singer(s)</th><th>Song</th></tr>{}</table>\n",
      perf_rows);
  page +=
      "<p class=\"footnote\">* Estimated average wait = average minutes between songs \u00d7 "
      "(singers \u2212 1);\n";
  page += "history rows carry no queue timestamps, so this is an estimate, not a measurement.\n";
  page += "Generated by Orvella. Print this page to PDF for a venue hand-off.</p>\n";
  page += "</body>\n";
  page += "</html>\n";
  return page;
}

// Sections are separated by an empty line and each has its own header. A figure without a value
// leaves its field empty here, where the page shows a dash.
std::string show_report_csv(const ShowReport& r, const std::vector<ReportRow>& rows,
                            const std::optional<std::string>& date,
                            const std::optional<std::string>& gig_label) {
  const std::vector<ReportPerformance> performances = group_report_rows(rows);
  std::string text = "metric,value\n";
  // A scope that isn't narrowed is written as the word "all", so an empty value is not needed to
  // mean it.
  text += fmt::format("scope_date,{}\n", csv_escape_field(date.value_or("all")));
  text += fmt::format("scope_gig,{}\n", csv_escape_field(gig_label.value_or("all")));
  text += fmt::format("completed_songs,{}\n", r.completed_songs);
  text += fmt::format("total_singers,{}\n", r.total_singers);
  text += fmt::format("peak_hour,{}\n", r.peak_hour ? hour_text(*r.peak_hour) : std::string());
  // One decimal is kept here. This average is given only in the CSV; the page shows just the wait
  // estimated from it.
  text += fmt::format("avg_minutes_between_songs,{}\n",
                      r.avg_minutes_between_songs ? fixed_decimals(*r.avg_minutes_between_songs, 1)
                                                  : std::string());
  text +=
      fmt::format("estimated_avg_wait_minutes,{}\n",
                  r.estimated_avg_wait_minutes ? fixed_decimals(*r.estimated_avg_wait_minutes, 0)
                                               : std::string());
  // The key repeats, one line for each note, so a reader must not treat the metric names as
  // unique.
  for (const auto& note : r.staffing_notes)
    text += fmt::format("staffing_note,{}\n", csv_escape_field(note));

  text += "\nhour,songs\n";
  for (std::uint32_t h = 0; h < 24; ++h) text += fmt::format("{},{}\n", hour_text(h), r.hourly[h]);

  // The gig of a performance: the label of the first row (in query order) at its time with its
  // title.
  std::map<std::pair<std::string, std::string>, std::string> gigs;
  // try_emplace leaves an existing entry alone, which is what makes the first row win. A first row
  // without a label stores an empty text, and a later labelled row with the same time and title
  // does not replace it.
  for (const auto& row : rows)
    gigs.try_emplace({row.sung_at, row.title}, row.gig_label.value_or(std::string()));

  text += "\nperformed_at,singers,artist,title,gig\n";
  for (const auto& p : performances) {
    // The key is the exact time and title text of the grouped performance; when no row has that
    // pair, the gig field is left empty.
    auto gig = gigs.find({p.sung_at, p.title});
    text += fmt::format("{},{},{},{},{}\n", csv_escape_field(p.sung_at),
                        csv_escape_field(joined_singers(p)), csv_escape_field(p.artist),
                        csv_escape_field(p.title),
                        csv_escape_field(gig == gigs.end() ? std::string() : gig->second));
  }
  return text;
}

}  // namespace orv::history
