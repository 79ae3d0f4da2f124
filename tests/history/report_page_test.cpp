// The two forms of a show report: the page byte for byte against its golden file (and once drawn
// by a real browser), the CSV text section by section, and the saving of either form through
// the report's own database reading.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "history/report.hpp"
#include "history/report_render.hpp"
#include "history_fixture.hpp"
#include "support/source_dir.hpp"

namespace orv::history::testing {
namespace {

// The artist comes before the title in this helper. A label brings the gig id "g1" with it, so a
// row has both or neither.
ReportRow row(std::string singer, std::string artist, std::string title, std::string sung_at,
              std::optional<std::string> gig_label = std::nullopt) {
  return ReportRow{std::move(singer),
                   std::move(artist),
                   std::move(title),
                   std::move(sung_at),
                   gig_label ? std::optional<std::string>("g1") : std::nullopt,
                   gig_label};
}

// The night of the golden page: a duet, a name with a quote and an apostrophe, markup in a
// title; rows in query order (time, then name).
std::vector<ReportRow> golden_rows() {
  // Three performances start 40 minutes apart. Only Ann's half of the duet has a gig, which lets
  // the CSV test see where a performance gets its label from.
  return {row("Ann", "Queen", "Bohemian Rhapsody", "2026-12-13 21:00:00", "Smith, Jones"),
          row("Bob", "Queen", "Bohemian Rhapsody", "2026-12-13 21:00:00"),
          row("O'Neil \"Oz\"", "AC/DC", "T.N.T. <live>", "2026-12-13 21:40:00"),
          row("Ann", "Abba", "Waterloo", "2026-12-13 22:20:00", "Smith, Jones")};
}

// The path starts from the source folder, so the test finds the file whatever its working
// directory.
fs::path golden_page() {
  return orv::testing::source_dir() / "tests/fixtures/history/show_report.html";
}

// The comparison covers every byte, so any change to the page's markup, style or wording needs the
// golden file changed along with it. The gig label holds an ampersand and angle brackets to put
// escaping into the heading as well.
TEST(ReportPage, MatchesTheGoldenPageByteForByte) {
  const auto rows = golden_rows();
  const std::string page = render_show_report_html(
      compute_show_report(rows), rows, std::string("2026-12-13"), std::string("Smith & <Jones>"));
  EXPECT_EQ(page, read_text(golden_page()));
}

TEST(ReportPage, ScopeLinesEscapingAndBars) {
  // A report without rows is still a full page: zero songs, a dash for the missing peak hour, the
  // single note, and a table with only its header.
  const ShowReport empty = compute_show_report({});
  const std::string page = render_show_report_html(empty, {}, std::nullopt, std::nullopt);
  EXPECT_NE(page.find("<title>Orvella Show Report — All gigs — all nights</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"v\">0</span><span class=\"l\">Completed songs</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"v\">—</span><span class=\"l\">Peak hour</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<ul><li>No completed songs in this scope.</li></ul>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Performances (0)</h2>\n<table class=\"perf\"><tr><th>Time</th>"
                      "<th>Singer(s)</th><th>Song</th></tr></table>\n"),
            std::string::npos);
  EXPECT_EQ(render_show_report_html(empty, {}, std::string("2026-12-13"), std::nullopt)
                    .find("<div class=\"scope\">All gigs — 2026-12-13</div>") != std::string::npos,
            true);
  EXPECT_NE(render_show_report_html(empty, {}, std::nullopt, std::string("Fri"))
                .find("<div class=\"scope\">Fri — all nights</div>"),
            std::string::npos);

  // The input is taken as plain text, so an existing "&amp;" has its ampersand escaped again. The
  // apostrophe is left as it is, which means escaped text fits an attribute only in double quotes.
  EXPECT_EQ(html_escape("a&b<c>d\"e'f&amp;"), "a&amp;b&lt;c&gt;d&quot;e'f&amp;amp;");

  // Busiest hour 3 songs, another 2 and another 1: widths 100, 67 and 33.
  std::vector<ReportRow> rows;
  // The titles and minutes differ within each hour, so every row is a performance of its own and
  // the hours hold 3, 2 and 1.
  for (int i = 0; i < 3; ++i)
    rows.push_back(row("A", "x", std::to_string(i), "2026-12-13 20:0" + std::to_string(i) + ":00"));
  for (int i = 0; i < 2; ++i)
    rows.push_back(row("A", "x", std::to_string(i), "2026-12-13 21:0" + std::to_string(i) + ":00"));
  rows.push_back(row("A", "x", "0", "2026-12-13 22:00:00"));
  // Widths are whole percentages of the busiest hour: 2 of 3 is 66.7 and rounds to 67, 1 of 3 is
  // 33.3 and rounds to 33.
  const std::string bars = render_show_report_html(compute_show_report(rows), rows, {}, {});
  EXPECT_NE(bars.find("20:00</td><td class=\"bar\"><div style=\"width:100%\"></div></td><td "
                      "class=\"n\">3</td>"),
            std::string::npos);
  EXPECT_NE(bars.find("21:00</td><td class=\"bar\"><div style=\"width:67%\"></div></td><td "
                      "class=\"n\">2</td>"),
            std::string::npos);
  EXPECT_NE(bars.find("22:00</td><td class=\"bar\"><div style=\"width:33%\"></div></td><td "
                      "class=\"n\">1</td>"),
            std::string::npos);
}

TEST(ReportCsv, ThreeSectionsWithQuotedFields) {
  const auto rows = golden_rows();
  const std::string csv = show_report_csv(compute_show_report(rows), rows,
                                          std::string("2026-12-13"), std::string("Smith, Jones"));
  // The figures follow from the golden rows: songs at 21:00, 21:40 and 22:20 give a gap of 40.0,
  // and three singers a wait of 40 x 2 = 80. The gig holds a comma and must therefore be quoted.
  std::string expected =
      "metric,value\n"
      "scope_date,2026-12-13\n"
      "scope_gig,\"Smith, Jones\"\n"
      "completed_songs,3\n"
      "total_singers,3\n"
      "peak_hour,21:00\n"
      "avg_minutes_between_songs,40.0\n"
      "estimated_avg_wait_minutes,80\n"
      "staffing_note,3 singers completed 3 songs (one every ~40 min).\n"
      "staffing_note,This volume is comfortably handled by a single host.\n"
      "\n"
      "hour,songs\n";
  // All 24 hours are listed, the silent ones with 0. The duet counts once, so 21:00 has two songs
  // and not three.
  for (int h = 0; h < 24; ++h)
    expected += fmt::format("{:02}:00,{}\n", h, h == 21 ? 2 : h == 22 ? 1 : 0);
  // The duet's singers are joined with " + ", and the performance has a gig although Bob's row has
  // none. The quotes in the third name are doubled inside a quoted field, and a performance
  // without a gig ends in an empty field.
  expected +=
      "\n"
      "performed_at,singers,artist,title,gig\n"
      "2026-12-13 21:00:00,Ann + Bob,Queen,Bohemian Rhapsody,\"Smith, Jones\"\n"
      "2026-12-13 21:40:00,\"O'Neil \"\"Oz\"\"\",AC/DC,T.N.T. <live>,\n"
      "2026-12-13 22:20:00,Ann,Abba,Waterloo,\"Smith, Jones\"\n";
  EXPECT_EQ(csv, expected);

  // An unset scope is written as "all", while figures that do not exist leave an empty value after
  // the comma, so they cannot be taken for zero.
  const std::string empty = show_report_csv(compute_show_report({}), {}, {}, {});
  EXPECT_TRUE(
      empty.starts_with("metric,value\nscope_date,all\nscope_gig,all\ncompleted_songs,0\n"
                        "total_singers,0\npeak_hour,\navg_minutes_between_songs,\n"
                        "estimated_avg_wait_minutes,\nstaffing_note,No completed songs "
                        "in this scope.\n\nhour,songs\n00:00,0\n"));
  EXPECT_TRUE(empty.ends_with("23:00,0\n\nperformed_at,singers,artist,title,gig\n"));
}

class ReportSaving : public HistoryTest {};

TEST_F(ReportSaving, WritesThePageAndRefusesWhatItCannotWrite) {
  // Cy's song on the next night must be left out by the scope's date. The remaining rows match the
  // golden night, which lets the saved page be held against the same file.
  seed({{"Ann", "Queen", "Bohemian Rhapsody", "2026-12-13 21:00:00", "orvella", "g1",
         "Smith & <Jones>"},
        {"Bob", "Queen", "Bohemian Rhapsody", "2026-12-13 21:00:00"},
        {"O'Neil \"Oz\"", "AC/DC", "T.N.T. <live>", "2026-12-13 21:40:00"},
        {"Ann", "Abba", "Waterloo", "2026-12-13 22:20:00"},
        {"Cy", "Abba", "Waterloo", "2026-12-14 22:20:00"}});
  const fs::path dest = dir() / "report.html";
  // There is a label but no gig id, so only the date filters. The label goes into the heading, and
  // the rows without a gig stay in the report.
  const ReportScope scope{std::string("2026-12-13"), std::nullopt, std::string("Smith & <Jones>")};
  // The database is listed as the program's own file, which the last call below relies on to be
  // refused.
  const OwnFiles own({db_path()}, {});
  ASSERT_TRUE(save_show_report(db_path(), dest, scope, ReportKind::Html, own));
  EXPECT_EQ(read_text(dest), read_text(golden_page()));

  // The folder is not created on the way: the system's own error text is passed on after a fixed
  // opening.
  auto missing =
      save_show_report(db_path(), dir() / "no-such-folder" / "r.csv", scope, ReportKind::Csv, own);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to write report: No such file or directory");

  // Destination and source are the same file here, so writing the report would replace the history
  // it is read from.
  auto refused = save_show_report(db_path(), db_path(), scope, ReportKind::Csv, own);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Refusing to overwrite Orvella's own data file: " + db_path().string());
}

// The colours of a PNG's pixels (RGB), read with libpng.
std::set<std::uint32_t> png_colours(const fs::path& file) {
  // libpng's simplified interface needs a zeroed structure with its version set before the first
  // call, and the wanted format set between the two reads. Either read failing gives an empty set,
  // which then fails the caller's checks.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  std::set<std::uint32_t> colours;
  // Three bytes make a pixel, packed with red highest, so the results compare directly with
  // constants such as 0x4a72d4.
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
    colours.insert(std::uint32_t{pixels[i]} << 16 | std::uint32_t{pixels[i + 1]} << 8 |
                   pixels[i + 2]);
  return colours;
}

class ReportDrawing : public HistoryTest {};

TEST_F(ReportDrawing, ABrowserDrawsThePageWithItsBars) {
  const char* browser = "/usr/bin/chromium";
  // A machine without this browser skips the test instead of failing it.
  if (::access(browser, X_OK) != 0) GTEST_SKIP() << "no headless browser on this machine";
  const fs::path page = dir() / "report.html";
  const auto rows = golden_rows();
  // The stream is a temporary, closed at the end of this statement, so the page is complete on
  // disk before the browser is started.
  std::ofstream(page, std::ios::binary) << render_show_report_html(
      compute_show_report(rows), rows, std::string("2026-12-13"), std::string("Smith & <Jones>"));
  const fs::path png = dir() / "report.png";
  const fs::path profile = dir() / "profile";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The strings live in named variables because execl takes raw pointers, which must stay valid
    // until the new program replaces this one.
    const std::string shot = "--screenshot=" + png.string();
    const std::string user = "--user-data-dir=" + profile.string();
    const std::string url = "file://" + page.string();
    // The browser's messages are sent to /dev/null so that they do not mix with the test output.
    // This happens after the fork and leaves the parent's streams alone.
    std::freopen("/dev/null", "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    ::execl(browser, browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
            "--window-size=900,1400", user.c_str(), shot.c_str(), url.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // Waiting for the child comes before reading the picture, which may not be finished until the
  // browser has ended.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the browser could not be started, the child leaves with 127 and the test fails here. It
  // leaves through _exit, so the copy of the test program does not run its exit handlers a second
  // time.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto colours = png_colours(png);
  // A blank page has one colour; the drawn one has the white page, dark text and the bars.
  EXPECT_GT(colours.size(), 10u);
  // The background and the bars are flat areas, so their exact colours must occur among the
  // pixels. Changing the bars' colour in the page means changing the constant below.
  EXPECT_TRUE(colours.contains(0xffffff));
  EXPECT_TRUE(colours.contains(0x4a72d4)) << "the hourly bars are not drawn";
}

}  // namespace
}  // namespace orv::history::testing
