#pragma once
// The two forms of a show report: a self-contained printable HTML page (no scripts, images or
// outside files; an embedded style sheet with print rules) and a three-section CSV text
// (metrics, hours, performances). Both are UTF-8 with a line feed after every line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/report.hpp"

namespace orv::history {

// Ampersand, less-than, greater-than and double quote as their named references.
std::string html_escape(std::string_view text);

// One row of the performances table.
std::string report_singers_html(const ReportPerformance& performance);

std::string render_show_report_html(const ShowReport& report, const std::vector<ReportRow>& rows,
                                    const std::optional<std::string>& date,
                                    const std::optional<std::string>& gig_label);

std::string show_report_csv(const ShowReport& report, const std::vector<ReportRow>& rows,
                            const std::optional<std::string>& date,
                            const std::optional<std::string>& gig_label);

}  // namespace orv::history
