// The history commands as an operator drives them: the real program, headless, over its
// console's WebSocket. A generated history file of another host is imported, the singer's
// history and the night's analytics read it back, and the night's report is saved as a page
// and as CSV; the application's own database is refused as a destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/console_session.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orv::testing;

TEST(HistoryConsole, ImportLookUpAndReportANight) {
  const fs::path home =
      fs::temp_directory_path() / ("orv-history-console-" + std::to_string(::getpid()));
  // A failed ASSERT returns before the cleanup at the end, so a folder with this process id may be
  // left over.
  fs::remove_all(home);
  fs::create_directories(home);
  // Another host's export: semicolon-separated, its own column names, one row per play with a
  // count, 40 singers over two nights.
  const fs::path file = home / "KJ History.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << "Stage Name;Song Title;Artist Name;Last Played;Times Sung\r\n";
    // Singers 0 to 29 sang on the 12th and 30 to 39 on the 13th. Hours run from 19 to 23, so the
    // starts of one evening share a date; the minutes are a tens digit from 0 to 5 followed by a
    // zero. Singer 1, for example, gets hour 19 + 1 = 20 and tens digit 7 / 10 = 0, which is
    // "20:00:00". Singer 0 counts 3 times and the other 39 once, 42 plays in all.
    for (int i = 0; i < 40; ++i)
      out << "Singer " << i << ";Song " << i % 7 << ";Artist " << i % 3 << ";2026-12-"
          << (i < 30 ? "12" : "13") << " " << 19 + i % 5 << ":" << (i * 7) % 60 / 10 << "0:00;"
          << (i == 0 ? 3 : 1) << "\r\n";
  }
  const fs::path page = home / "report.html";
  const fs::path csv = home / "report.csv";

  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  {
    // The scope ends the session object before the program is stopped.
    ConsoleSession s(*console);
    ASSERT_TRUE(s.open());
    EXPECT_EQ(s.ok("import_history_file", {{"filePath", file.string()}}),
              json::parse(R"x({"performances":42,"singers":40,"detail":"Imported 42 )x"
                          R"x(performances for 40 singers (semicolon-separated export)"})x"));

    // The spaces and the small letter must not keep the name from matching "Singer 0". One row
    // comes back, with its three plays counted in it.
    const json stats = s.ok("get_singer_history_stats", {{"singerName", " singer 0 "}});
    ASSERT_EQ(stats.size(), 1u) << stats.dump();
    EXPECT_EQ(stats[0]["song_title"], "Song 0");
    EXPECT_EQ(stats[0]["times_sung"], 3);
    EXPECT_EQ(s.ok("stage_name_history_count", {{"name", "SINGER 0"}}), 3);
    EXPECT_EQ(s.ok("history_for_singer", {{"name", "Singer 1"}}),
              json::parse(R"([{"artist":"Artist 1","title":"Song 1",)"
                          R"("sung_at":"2026-12-12 20:00:00"}])"));

    const json analytics = s.ok("get_analytics");
    EXPECT_EQ(analytics["total_performances"], 42);
    EXPECT_EQ(analytics["distinct_singers"], 40);
    EXPECT_EQ(analytics["nights"], 2);
    // Singers 30 to 39 with one play each, the same ten that the page and the CSV must report
    // below.
    const json night = s.ok("get_history_detail", {{"date", "2026-12-13"}});
    EXPECT_EQ(night["performances"], 10);
    EXPECT_EQ(night["log"].size(), 10u);

    EXPECT_EQ(s.ok("export_show_report_html", {{"destPath", page.string()},
                                               {"date", "2026-12-13"},
                                               {"gigId", nullptr},
                                               {"gigLabel", "Friday"}}),
              "Report saved to " + page.string());
    // With neither gig id nor label the CSV scope reads "all", where the page shows "Friday".
    EXPECT_EQ(s.ok("export_show_report_csv", {{"destPath", csv.string()},
                                              {"date", "2026-12-13"},
                                              {"gigId", nullptr},
                                              {"gigLabel", nullptr}}),
              "Report saved to " + csv.string());

    // This must be the database the running program uses, or the refusal would not be put to the
    // test.
    const fs::path own = home / "com.orvella.host" / "karaoke_catalog.db";
    const json refusal{{"error", "Refusing to overwrite Orvella's own data file: " + own.string()}};
    // `call` returns the whole answer, error included, where `ok` hands back the bare result.
    EXPECT_EQ(s.call("export_history_csv", {{"destPath", own.string()}}), refusal);
  }
  stop_orvella(c);

  // Both reports are read after the program has ended, so the checks see what it left on disk.
  const std::string html = read_text_file(page);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n")) << html.substr(0, 200);
  EXPECT_NE(html.find("<div class=\"scope\">Friday — 2026-12-13</div>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Performances (10)</h2>"), std::string::npos);
  const std::string text = read_text_file(csv);
  EXPECT_TRUE(
      text.starts_with("metric,value\nscope_date,2026-12-13\nscope_gig,all\n"
                       "completed_songs,10\ntotal_singers,10\n"))
      << text.substr(0, 200);
  fs::remove_all(home);
}

}  // namespace
