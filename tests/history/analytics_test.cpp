// The long-run analytics of the performance history: totals, top lists with their caps and
// orders, nights by local date, one night's detail and the gigs of the history.
#include "history/analytics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "history/history_db.hpp"
#include "history_fixture.hpp"

namespace orv::history::testing {
namespace {

using nlohmann::ordered_json;

// Each test puts its rows in first through the fixture's short-lived connections, then opens one
// connection with history() and runs a query of the analytics on it. The answers are compared as
// structs or through to_json; because ordered_json keeps insertion order, a compared dump() pins
// the order of the keys as well as the values. history() turns a failed open into an exception,
// which GoogleTest reports as a failure of that test.
class Analytics : public HistoryTest {
 protected:
  catalog::Connection history() {
    auto c = open_history_connection(db_path());
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
};

// The one song goes into the catalog and not into the history, so library_songs is 1 while every
// history figure stays 0. The lists must come out as empty arrays, not null.
TEST_F(Analytics, EmptyHistoryAnswersZerosAndTheCatalogCount) {
  add_song("A", "B", "/k/1.zip");
  auto db = history();
  auto a = history_analytics(db);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(to_json(*a).dump(),
            R"({"total_performances":0,"distinct_singers":0,"distinct_songs":0,)"
            R"("library_songs":1,"nights":0,"top_songs":[],"top_artists":[],"top_singers":[],)"
            R"("recent_nights":[]})");
}

// Twelve rows: Queen's song, Zebra and apple are sung three times each, the folded Waterloo twice
// and Y once, which adds up to 12.
TEST_F(Analytics, FiguresFoldAsciiCaseAndTopListsOrderByCountThenPlainText) {
  seed({{"Ann", "Queen", "Bohemian Rhapsody", "2024-05-03 23:55:00"},
        {"ann", "Queen", "Bohemian Rhapsody", "2024-05-04 00:10:00"},
        {"Bob", "Queen", "Bohemian Rhapsody", "2024-05-04 00:20:00"},
        {"Bob", "", "apple", "2024-05-04 00:30:00"},
        {"Cy", "", "apple", "2024-05-04 00:40:00"},
        {"Cy", "", "apple", "2024-05-04 00:50:00"},
        {"Cy", "Zed", "Zebra", "2024-05-04 01:00:00"},
        {"Cy", "Zed", "Zebra", "2024-05-04 01:10:00"},
        {"Cy", "Zed", "Zebra", "2024-05-04 01:20:00"},
        {"Dee", "X", "Y", "not a date"},
        {"Dee", "ABBA", "waterloo", "2024-05-04 01:30:00"},
        {"Dee", "Abba", "Waterloo", "2024-05-04 01:40:00"}});
  auto db = history();
  auto a = history_analytics(db);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->total_performances, 12);
  EXPECT_EQ(a->distinct_singers, 4);  // Ann and ann are one singer
  EXPECT_EQ(a->distinct_songs, 5);    // ABBA / waterloo and Abba / Waterloo are one song
  EXPECT_EQ(a->library_songs, 0);
  // Dates are taken as written, with no shift to the test's time zone: 23:55 on the 3rd and 00:10
  // on the 4th fall on two different nights.
  EXPECT_EQ(a->nights, 2);  // the row without a readable date counts in no night
  const ordered_json j = to_json(*a);
  // Three each, by title in plain text order: capitals before small letters.
  ASSERT_EQ(j["top_songs"].size(), 5u);
  EXPECT_EQ(j["top_songs"][0].dump(), R"({"artist":"Queen","title":"Bohemian Rhapsody","n":3})");
  EXPECT_EQ(j["top_songs"][1].dump(), R"({"artist":"Zed","title":"Zebra","n":3})");
  EXPECT_EQ(j["top_songs"][2].dump(), R"({"artist":"","title":"apple","n":3})");
  // The two spellings of Waterloo fold into this one entry of 2. Which spelling it shows is left
  // open here, so only the count is compared.
  EXPECT_EQ(j["top_songs"][3]["n"], 2);
  EXPECT_EQ(j["top_songs"][4].dump(), R"({"artist":"X","title":"Y","n":1})");
  // The empty artist of "apple" is no artist.
  ASSERT_EQ(j["top_artists"].size(), 4u);
  EXPECT_EQ(j["top_artists"][0].dump(), R"({"name":"Queen","n":3})");
  EXPECT_EQ(j["top_artists"][1].dump(), R"({"name":"Zed","n":3})");
  // ABBA and Abba together; again only the count is pinned.
  EXPECT_EQ(j["top_artists"][2]["n"], 2);
  EXPECT_EQ(j["top_artists"][3].dump(), R"({"name":"X","n":1})");
  ASSERT_EQ(j["top_singers"].size(), 4u);
  EXPECT_EQ(j["top_singers"][0].dump(), R"({"name":"Cy","n":5})");
  EXPECT_EQ(j["top_singers"][1].dump(), R"({"name":"Dee","n":3})");
  // Ann with ann, and Bob, tie at 2, so these two lines fix the counts and not who comes first.
  EXPECT_EQ(j["top_singers"][2]["n"], 2);
  EXPECT_EQ(j["top_singers"][3]["n"], 2);
  // The nights add up to 11, as the twelfth row has no readable date. On the 4th, ann sings 1, Bob
  // 2, Cy 5 and Dee 2: ten performances by four singers.
  EXPECT_EQ(j["recent_nights"].dump(), R"([{"date":"2024-05-03","performances":1,"singers":1},)"
                                       R"({"date":"2024-05-04","performances":10,"singers":4}])");
}

// Every night has its own singer, artist and song, so each list would hold 31 entries if it had no
// cap.
TEST_F(Analytics, TopListsStopAt25AndRecentNightsAtTheLatest30EarliestFirst) {
  std::vector<Performance> rows;
  for (int night = 1; night <= 31; ++night)
    rows.push_back({fmt::format("S{:02}", night), fmt::format("Artist {:02}", night),
                    fmt::format("Song {:02}", night),
                    fmt::format("2024-01-{:02} 21:00:00", night)});
  seed(rows);
  auto db = history();
  auto a = history_analytics(db);
  ASSERT_TRUE(a);
  // The total is not capped; only the list of recent nights is.
  EXPECT_EQ(a->nights, 31);
  EXPECT_EQ(a->top_songs.size(), 25u);
  EXPECT_EQ(a->top_artists.size(), 25u);
  EXPECT_EQ(a->top_singers.size(), 25u);
  ASSERT_EQ(a->recent_nights.size(), 30u);
  // 31 nights less the oldest one: 2024-01-01 drops out and the list begins with the 2nd.
  EXPECT_EQ(a->recent_nights.front().date, "2024-01-02");
  EXPECT_EQ(a->recent_nights.back().date, "2024-01-31");
}

// Ann sings the same song on both sides of midnight, so the detail of the 3rd must leave out her
// 00:10 performance.
TEST_F(Analytics, DetailOfANightAndOfAllTime) {
  seed({{"Ann", "A", "One", "2024-05-03 21:00:00", "import"},
        {"Bob", "B", "Two", "2024-05-03 23:55:00"},
        {"Ann", "A", "One", "2024-05-04 00:10:00"},
        {"Cy", "C", "Three", "2024-05-05 20:00:00"}});
  auto db = history();

  // With a date given, the log holds that night alone and runs earliest first, 21:00 before 23:55.
  auto night = history_detail(db, std::string("2024-05-03"));
  ASSERT_TRUE(night) << night.error();
  const ordered_json n = to_json(*night);
  EXPECT_EQ(n["date"], "2024-05-03");
  EXPECT_EQ(n["performances"], 2);
  EXPECT_EQ(n["singers"], 2);
  EXPECT_EQ(n["songs"], 2);
  // The nights are listed in full whatever date was asked for, and latest first, the reverse of
  // recent_nights.
  EXPECT_EQ(n["all_nights"].size(), 3u);
  EXPECT_EQ(n["all_nights"][0]["date"], "2024-05-05");
  EXPECT_EQ(n["log"].dump(),
            R"([{"singer":"Ann","artist":"A","title":"One","sung_at":"2024-05-03 21:00:00",)"
            R"("source":"import"},{"singer":"Bob","artist":"B","title":"Two",)"
            R"("sung_at":"2024-05-03 23:55:00","source":"orvella"}])");

  // No date means all time; the JSON then carries a null date instead of leaving the key out.
  auto all = history_detail(db, std::nullopt);
  ASSERT_TRUE(all);
  const ordered_json j = to_json(*all);
  EXPECT_TRUE(j["date"].is_null());
  EXPECT_EQ(j["performances"], 4);
  EXPECT_EQ(j["log"][0]["sung_at"], "2024-05-05 20:00:00");  // latest first
  EXPECT_EQ(j["log"].size(), 4u);

  // A date in another form never matches, and the nights are still all there.
  auto other = history_detail(db, std::string("05/03/2024"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->performances, 0);
  EXPECT_TRUE(other->log.empty());
  EXPECT_TRUE(other->top_songs.empty());
  EXPECT_EQ(other->all_nights.size(), 3u);
}

// The recursive query counts i from 0 to 149 and gives 150 rows one minute apart, so a higher
// number in the title is a later performance.
TEST_F(Analytics, AllTimeLogHoldsTheLatest100) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 149) "
      "INSERT INTO performance_history (singer_name, title, sung_at) "
      "SELECT 'S', 'T' || i, datetime('2024-01-01', '+' || i || ' minutes') FROM n");
  auto db = history();
  auto all = history_detail(db, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->log.size(), 100u);
  EXPECT_EQ(all->log.front().title, "T149");
  // The latest hundred run from T149 down to T50, since 149 - 99 = 50.
  EXPECT_EQ(all->log.back().title, "T50");
}

// Without its table the songs cannot be counted, yet the analytics as a whole must still succeed.
TEST_F(Analytics, LibraryCountFailureIsZero) {
  exec("DROP TABLE songs");
  auto db = history();
  auto a = history_analytics(db);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->library_songs, 0);
}

// A gig is listed once per pair of id and label: g2 appears for Friday and again for Friday Late,
// but not twice for its two Friday rows. A null label falls back to the id, as for g1, and rows
// whose gig id is empty or null are left out. apollo comes before Friday only because case is
// ignored.
TEST_F(Analytics, GigsOncePerLabelByLabelWithoutCase) {
  seed({{"Ann", "A", "1", "2024-05-03 21:00:00", "orvella", "g2", "Friday"},
        {"Ann", "A", "2", "2024-05-03 21:10:00", "orvella", "g2", "Friday"},
        {"Ann", "A", "3", "2024-05-10 21:00:00", "orvella", "g2", "Friday Late"},
        {"Bob", "A", "4", "2024-05-10 21:00:00", "orvella", "g1", std::nullopt},
        {"Bob", "A", "5", "2024-05-10 21:00:00", "orvella", "g3", "apollo"},
        {"Bob", "A", "6", "2024-05-10 21:00:00", "orvella", "", "Empty"},
        {"Bob", "A", "7", "2024-05-10 21:00:00"}});
  auto db = history();
  auto gigs = history_gigs(db);
  ASSERT_TRUE(gigs) << gigs.error();
  EXPECT_EQ(to_json(*gigs).dump(),
            R"([{"gig_id":"g3","gig_label":"apollo"},{"gig_id":"g2","gig_label":"Friday"},)"
            R"({"gig_id":"g2","gig_label":"Friday Late"},{"gig_id":"g1","gig_label":"g1"}])");
}

// x'41' is a blob, and SQLite keeps it as one even in a text column, so reading the label as text
// fails. The error must reach the caller instead of a list that lacks the row.
TEST_F(Analytics, GigListFailsWholeOnAnUnreadableRow) {
  exec(
      "INSERT INTO performance_history (singer_name, title, gig_id, gig_label) "
      "VALUES ('Ann', 'T', 'g1', x'41')");
  auto db = history();
  auto gigs = history_gigs(db);
  ASSERT_FALSE(gigs);
  // The index counts from zero, so 1 is the second column, the label with its fallback to the id.
  EXPECT_EQ(gigs.error(),
            "Invalid column type Blob at index: 1, name: COALESCE(gig_label, gig_id)");
}

}  // namespace
}  // namespace orv::history::testing
