// The show report's figures: grouping rows into performances, times of day, the hourly counts
// and the peak hour, the minutes between songs, the estimated wait and the staffing read, with
// its rounding; and the scope the rows are read for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "history/history_db.hpp"
#include "history/report.hpp"
#include "history_fixture.hpp"

namespace orv::history::testing {
namespace {

// The title comes before the time here, and the artist is last with a shared default, so rows with
// the same title and time fall into one performance unless a test names another artist.
ReportRow row(std::string singer, std::string title, std::string sung_at,
              std::string artist = "Artist") {
  return ReportRow{std::move(singer),  std::move(artist), std::move(title),
                   std::move(sung_at), std::nullopt,      std::nullopt};
}

// `n` songs by distinct singers, `minutes` apart from `start` (minutes after midnight).
std::vector<ReportRow> evenly(int n, int start, int minutes, int singers_per_song = 1) {
  std::vector<ReportRow> rows;
  for (int i = 0; i < n; ++i) {
    // The date is fixed, so the last song must start before 24:00. Fifteen songs from 22:00, four
    // minutes apart, end at 22:56 and stay inside one hour.
    const int at = start + i * minutes;
    // Singers of the same song share its title and time and so form one performance, which raises
    // the singer count without adding songs.
    for (int s = 0; s < singers_per_song; ++s)
      rows.push_back(row(fmt::format("S{}-{}", i, s), fmt::format("Song {}", i),
                         fmt::format("2026-12-13 {:02}:{:02}:00", at / 60, at % 60)));
  }
  return rows;
}

const char* kSingleHost = "This volume is comfortably handled by a single host.";

TEST(ReportFigures, TableOfCases) {
  // The two averages are held as rounded text, so a case checks the digits a reader sees and need
  // not compare doubles. An empty optional means the figure must be absent, which differs from
  // zero.
  struct Case {
    const char* name;
    std::vector<ReportRow> rows;
    std::uint64_t songs, singers;
    std::optional<std::uint32_t> peak;
    std::optional<std::string> gap;   // one decimal
    std::optional<std::string> wait;  // no decimals
    std::vector<std::string> notes;
  };
  // These sit on either side of the staffing limit of 15 songs in the peak hour: 15 trigger the
  // advice, 14 do not. With two singers per song the wait grows as well, to 4 x 29 = 116 minutes,
  // and both reasons appear in one note.
  std::vector<ReportRow> fifteen = evenly(15, 22 * 60, 4);
  std::vector<ReportRow> fourteen = evenly(14, 22 * 60, 4);
  std::vector<ReportRow> both = evenly(15, 22 * 60, 4, 2);
  // The wait is the average gap times the other singers: gaps of 10 and 30 minutes average 20, and
  // with four singers 20 x 3 = 60. Advice needs more than 90 minutes, judged before rounding: 90.5
  // prints as ~90 and still triggers it, while exactly 90 does not. A row with a bad date keeps
  // its hour but gives no gap.
  const std::vector<Case> cases = {
      {"no rows", {}, 0, 0, {}, {}, {}, {"No completed songs in this scope."}},
      {"Ann and ann at one moment are one performance and one singer",
       {row("Ann", "T", "2026-12-13 21:00:00"), row("ann", "T", "2026-12-13 21:00:00")},
       1,
       1,
       21,
       {},
       {},
       {"1 singers completed 1 songs.", kSingleHost}},
      {"the same song by the same singer at two times is two performances",
       {row("Ann", "T", "2026-12-13 21:00:00"), row("Ann", "T", "2026-12-13 21:30:00")},
       2,
       1,
       21,
       "30.0",
       {},
       {"1 singers completed 2 songs (one every ~30 min).", kSingleHost}},
      {"a duet",
       {row("Ann", "T", "2026-12-13 21:00:00"), row("Bob", "T", "2026-12-13 21:00:00")},
       1,
       2,
       21,
       {},
       {},
       {"2 singers completed 1 songs.", kSingleHost}},
      {"21:00, 21:10 and 21:40 with four singers",
       {row("A", "1", "2026-12-13 21:00:00"), row("B", "2", "2026-12-13 21:10:00"),
        row("C", "3", "2026-12-13 21:40:00"), row("D", "3", "2026-12-13 21:40:00")},
       3,
       4,
       21,
       "20.0",
       "60",
       {"4 singers completed 3 songs (one every ~20 min).", kSingleHost}},
      {"15 songs in the 22:00 hour",
       fifteen,
       15,
       15,
       22,
       "4.0",
       "56",
       {"15 singers completed 15 songs (one every ~4 min).",
        "With 15 songs in the 22:00 peak hour, consider a second host or support staff for the "
        "rush."}},
      {"14 songs in the busiest hour",
       fourteen,
       14,
       14,
       22,
       "4.0",
       "52",
       {"14 singers completed 14 songs (one every ~4 min).", kSingleHost}},
      {"an estimated wait of exactly 90 minutes",
       {row("A", "1", "2026-12-13 20:00:00"), row("B", "2", "2026-12-13 20:30:00"),
        row("C", "3", "2026-12-13 21:00:00"), row("D", "3", "2026-12-13 21:00:00")},
       3,
       4,
       20,
       "30.0",
       "90",
       {"4 singers completed 3 songs (one every ~30 min).", kSingleHost}},
      {"an estimated wait of 90.5 minutes",
       {row("A", "1", "2026-12-13 20:00:00"), row("B", "2", "2026-12-13 21:30:00"),
        row("A", "3", "2026-12-13 23:01:00")},
       3,
       2,
       23,
       "90.5",
       "90",
       {"2 singers completed 3 songs (one every ~90 min).",
        "With an estimated wait of ~90 min per singer, consider a second host or support staff "
        "for the rush."}},
      {"both reasons",
       both,
       15,
       30,
       22,
       "4.0",
       "116",
       {"30 singers completed 15 songs (one every ~4 min).",
        "With 15 songs in the 22:00 peak hour and an estimated wait of ~116 min per singer, "
        "consider a second host or support staff for the rush."}},
      {"two hours share the busiest count: the later wins",
       {row("A", "1", "2026-12-13 20:10:00"), row("B", "2", "2026-12-13 21:10:00"),
        row("A", "3", "2026-12-13 21:50:00"), row("B", "4", "2026-12-13 20:50:00")},
       4,
       2,
       21,
       "33.3",
       "33",
       {"2 singers completed 4 songs (one every ~33 min).", kSingleHost}},
      {"a time without a time of day counts in no hour and no gap",
       {row("A", "1", "2026-12-13"), row("B", "2", "2026-12-13 21:00:00"),
        row("C", "3", "2026-12-13 21:30:00")},
       3,
       3,
       21,
       "30.0",
       "60",
       {"3 singers completed 3 songs (one every ~30 min).", kSingleHost}},
      {"past midnight the gap runs over the date",
       {row("A", "1", "2026-12-13 23:50:00"), row("B", "2", "2026-12-14 00:10:00")},
       2,
       2,
       23,
       "20.0",
       "20",
       {"2 singers completed 2 songs (one every ~20 min).", kSingleHost}},
      {"a later row with an earlier time sorts first; a bad date drops out of the gaps",
       {row("A", "1", "2026-12-13 22:00:00"), row("B", "2", "2026-12-13 21:00:00"),
        row("C", "3", "2026-13-13 21:30:00")},
       3,
       3,
       21,
       "60.0",
       "120",
       {"3 singers completed 3 songs (one every ~60 min).",
        "With an estimated wait of ~120 min per singer, consider a second host or support staff "
        "for the rush."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are passed in the order each case lists them, so the calculation has to sort by
    // time itself where a case needs it.
    const ShowReport r = compute_show_report(c.rows);
    EXPECT_EQ(r.completed_songs, c.songs);
    EXPECT_EQ(r.total_singers, c.singers);
    EXPECT_EQ(r.peak_hour, c.peak);
    // An absent average must stay absent instead of being formatted, so the optional is mapped by
    // hand. The same goes for the wait below.
    EXPECT_EQ(r.avg_minutes_between_songs
                  ? std::optional(fixed_decimals(*r.avg_minutes_between_songs, 1))
                  : std::nullopt,
              c.gap);
    EXPECT_EQ(r.estimated_avg_wait_minutes
                  ? std::optional(fixed_decimals(*r.estimated_avg_wait_minutes, 0))
                  : std::nullopt,
              c.wait);
    EXPECT_EQ(r.staffing_notes, c.notes);
  }
}

// With nobody else in the rotation there is no one to wait for. The result is an absent value, not
// the 0 that 20 x 0 would give.
TEST(ReportFigures, OneSingerHasNoEstimatedWait) {
  const ShowReport r = compute_show_report(
      {row("Ann", "1", "2026-12-13 21:00:00"), row("Ann", "2", "2026-12-13 21:20:00")});
  EXPECT_TRUE(r.avg_minutes_between_songs);
  EXPECT_FALSE(r.estimated_avg_wait_minutes);
}

TEST(ReportFigures, GroupingKeepsRowOrderForSingersAndSortsByTime) {
  // The rows are deliberately out of time order, and "ANN" repeats a singer of the duet in another
  // case.
  const auto p = group_report_rows(
      {row("Bob", "Late", "2026-12-13 22:00:00"), row("Ann", "Duet", "2026-12-13 21:00:00"),
       row("Cy", "Duet", "2026-12-13 21:00:00"), row("ANN", "Duet", "2026-12-13 21:00:00"),
       row("Dee", "Duet", "2026-12-13 21:00:00", "Other artist")});
  ASSERT_EQ(p.size(), 3u);
  // ANN is folded into Ann with the first spelling kept, and Cy follows in row order. Dee's song
  // starts at the same minute, so it stands after the duet because its row came later.
  EXPECT_EQ(p[0].singers, (std::vector<std::string>{"Ann", "Cy"}));
  EXPECT_EQ(p[1].singers, (std::vector<std::string>{"Dee"}));  // another artist: its own song
  EXPECT_EQ(p[2].title, "Late");
  EXPECT_EQ(p[0].minute_of_day, 21u * 60);
}

// The hour and minute are read as numbers from the word after the date. One digit, a plus sign and
// extra spaces are accepted, and seconds are ignored, so 23:59:59.5 is minute 1439. A missing
// part, a minus sign, hour 24 or minute 60 gives no value.
TEST(ReportFigures, TimeOfDayWords) {
  const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
      {"2026-12-13 21:05:00", 21 * 60 + 5},
      {"2026-12-13 +21:+05", 21 * 60 + 5},
      {"2026-12-13 7:5", 7 * 60 + 5},
      {"2026-12-13   23:59:59.5", 23 * 60 + 59},
      {"2026-12-13 24:00:00", {}},
      {"2026-12-13 21:60:00", {}},
      {"2026-12-13 21", {}},
      {"2026-12-13 :05", {}},
      {"2026-12-13 21:", {}},
      {"2026-12-13", {}},
      {"2026-12-13 -1:05", {}},
      {"", {}},
  };
  for (const auto& [text, minute] : cases) EXPECT_EQ(report_minute_of_day(text), minute) << text;
}

// The halves used here are exact in binary, so they test the rounding rule and not a
// representation error: 90.5 goes down to 90 and 91.5 up to 92. With 36.75 and no decimals there
// is no tie, and it simply rounds to 37.
TEST(ReportFigures, FixedDecimalsRoundHalvesToEven) {
  const std::vector<std::tuple<double, int, const char*>> cases = {
      {12.25, 1, "12.2"}, {36.75, 0, "37"}, {90.5, 0, "90"},   {91.5, 0, "92"},
      {0.5, 0, "0"},      {2.5, 0, "2"},    {20.0, 1, "20.0"}, {33.3333, 1, "33.3"},
  };
  for (const auto& [value, decimals, text] : cases)
    EXPECT_EQ(fixed_decimals(value, decimals), text) << value;
}

class ReportScopes : public HistoryTest {};

TEST_F(ReportScopes, DateAndGigFiltersCombine) {
  // Gig g1 runs on two nights and the first night has two gigs, so neither filter alone can pick
  // out a single row of Friday's. D has no gig at all.
  seed({{"A", "x", "1", "2026-12-13 21:00:00", "orvella", "g1", "Friday"},
        {"B", "x", "2", "2026-12-13 22:00:00", "orvella", "g2", "Other"},
        {"C", "x", "3", "2026-12-20 21:00:00", "orvella", "g1", "Friday"},
        {"D", "x", "4", "2026-12-20 21:00:00"}});
  auto db = open_history_connection(db_path());
  ASSERT_TRUE(db);
  // Titles serve as the rows' identities here, so one comparison checks both which rows came back
  // and their order.
  auto titles = [&](ReportScope scope) {
    std::vector<std::string> out;
    const auto rows = read_report_rows(*db, scope);
    for (const auto& r : rows.value()) out.push_back(r.title);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(titles({}), (V{"1", "2", "3", "4"}));
  EXPECT_EQ(titles({std::string("2026-12-13"), {}, {}}), (V{"1", "2"}));
  // The label in a scope does not filter: a text that matches no row still returns both nights of
  // g1.
  EXPECT_EQ(titles({{}, std::string("g1"), std::string("ignored label")}), (V{"1", "3"}));
  // With both filters set a row must pass each of them. Song 4 has the right date but no gig, song
  // 1 the right gig but another date.
  EXPECT_EQ(titles({std::string("2026-12-20"), std::string("g1"), {}}), (V{"3"}));
}

TEST_F(ReportScopes, AnUnreadableRowFailsTheReport) {
  // A blob stays a blob even in a text column, so the row can be stored but its time cannot be
  // read as text.
  exec("INSERT INTO performance_history (singer_name, title, sung_at) VALUES ('A', 'T', x'00')");
  auto text = query_show_report(db_path(), {}, ReportKind::Csv);
  ASSERT_FALSE(text);
  // The index counts from zero, so 3 is the fourth column of the query. The whole report fails
  // instead of leaving the row out, which would give wrong figures unnoticed.
  EXPECT_EQ(text.error(), "Invalid column type Blob at index: 3, name: sung_at");
}

}  // namespace
}  // namespace orv::history::testing
