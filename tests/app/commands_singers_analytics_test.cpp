// The show's analytics record.
#include <gtest/gtest.h>

#include <limits>

#include "app/command_fixture.hpp"
#include "app/commands/line_analytics.hpp"
#include "app/commands/singers.hpp"
#include "rotation/performed_log.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Checks the figures computed from a show's line and its log of performed songs. The fixture tests
// go through the get_show_analytics command and compare its JSON, while the plain tests call
// compute_show_analytics on a hand-built show, where times and hour labels can be chosen freely.
// Log entries are written straight into the log instead of by finishing turns, so the line and the
// log vary independently. The fixture's clock stamps both the entries and the report, which makes
// the expected times exact.
class AnalyticsCommands : public CommandFixture {
 protected:
  AnalyticsCommands() { app::register_singer_commands(registry(), clock_); }

  // Appends to the log without touching the line: a turn in progress stays in progress. The show's
  // lock is held until the function returns, so don't call it while holding that lock.
  void performed(const Uuid& song, std::vector<Uuid> singers, std::uint32_t applause) {
    auto s = show().lock();
    rotation::record_performed_song(s->performed_log, song, std::move(singers), applause, clock_);
  }
};

TEST_F(AnalyticsCommands, AFreshShow) {
  // Comparing the dumped text pins the key order and the number form too: a completion rate of 0.0
  // must not print as 0. With nothing performed, the average wait and the peak hour are null, not
  // zero.
  EXPECT_EQ(ok("get_show_analytics").dump(),
            ordered_json({{"generated_at", format_rfc3339_offset(clock_.now())},
                          {"summary",
                           {{"total_singers", 0},
                            {"active_singers", 0},
                            {"paused_singers", 0},
                            {"songs_completed", 0},
                            {"queued_requests", 0},
                            {"total_requests", 0},
                            {"completion_rate", 0.0},
                            {"average_wait_secs", nullptr},
                            {"peak_hour", nullptr},
                            {"solo_songs_completed", 0},
                            {"group_songs_completed", 0},
                            {"total_applause", 0}}},
                          {"top_singers", ordered_json::array()},
                          {"top_songs", ordered_json::array()},
                          {"hourly", ordered_json::array()},
                          {"performances", ordered_json::array()}})
                .dump());
}

TEST_F(AnalyticsCommands, CountsNamesAndOrders) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  const Uuid gone = Uuid::v4();  // sang earlier, no longer in the line
  const auto waterloo = queue_song(ann, "ABBA", "Waterloo");
  queue_song(ann, "Queen", "Bohemian Rhapsody");
  queue_song(ben, "Blur", "Song 2");
  queue_song(ben, "Pulp", "Common People");
  start_turn();  // Ann's Waterloo is on the mic; three songs remain queued

  // This id was never queued, so no title or artist can be found for it.
  const Uuid unknown_song = Uuid::v4();
  performed(waterloo.song_id, {ann}, 10);
  clock_.advance(5min);
  performed(unknown_song, {ben, gone}, 10);
  {
    // Sets the flag on the entry directly, so Ben keeps his slot. The enclosing braces release the
    // show before the command reads it.
    auto s = show().lock();
    rotation::find_singer_entry(s->line, ben)->paused = true;
  }

  const ordered_json a = ok("get_show_analytics");
  const ordered_json& s = a["summary"];
  // Ann and Ben from the line plus the one known only from the log; taking away paused Ben leaves
  // two active.
  EXPECT_EQ(s["total_singers"], 3);
  EXPECT_EQ(s["paused_singers"], 1);
  EXPECT_EQ(s["active_singers"], 2);
  EXPECT_EQ(s["songs_completed"], 2);
  // Three waiting songs plus the one on the mic, which still counts as a request. Adding the two
  // logged songs gives the total of 6.
  EXPECT_EQ(s["queued_requests"], 4);
  EXPECT_EQ(s["total_requests"], 6);
  EXPECT_DOUBLE_EQ(s["completion_rate"].get<double>(), 2.0 / 6.0);
  EXPECT_TRUE(s["average_wait_secs"].is_number_unsigned());
  EXPECT_EQ(s["solo_songs_completed"], 1);
  EXPECT_EQ(s["group_songs_completed"], 1);
  // A group's applause counts once here (10 + 10), although both of its singers are credited with
  // 10 below.
  EXPECT_EQ(s["total_applause"], 20);

  // Equal songs and applause: by name, bytes ascending.
  ASSERT_EQ(a["top_singers"].size(), 3u);
  EXPECT_EQ(a["top_singers"][0]["name"], "Ann");
  EXPECT_EQ(a["top_singers"][1]["name"], "Ben");
  EXPECT_EQ(a["top_singers"][2].dump(), ordered_json({{"singer_id", gone.str()},
                                                      {"name", "Unknown"},
                                                      {"songs_completed", 1},
                                                      {"group_songs_completed", 1},
                                                      {"applause", 10}})
                                            .dump());

  ASSERT_EQ(a["top_songs"].size(), 2u);
  EXPECT_EQ(a["top_songs"][0]["song_title"], "Unknown Song") << "U sorts before W";
  EXPECT_EQ(a["top_songs"][0]["song_artist"], "");
  EXPECT_EQ(a["top_songs"][0]["singer_names"], ordered_json::array({"Ben", "Unknown"}));
  EXPECT_EQ(a["top_songs"][1]["song_title"], "Waterloo");
  // Waterloo was logged before the clock moved on five minutes.
  EXPECT_EQ(a["top_songs"][1]["last_performed"], format_rfc3339_offset(clock_.now() - 5min));

  ASSERT_EQ(a["performances"].size(), 2u);
  // Performances keep the order of the log, so the group song comes second.
  EXPECT_EQ(a["performances"][1].dump(),
            ordered_json({{"performed_at", format_rfc3339_offset(clock_.now())},
                          {"singer_names", {"Ben", "Unknown"}},
                          {"song_title", "Unknown Song"},
                          {"song_artist", ""},
                          {"is_group", true},
                          {"applause", 10}})
                .dump());
}

TEST(ShowAnalytics, HoursSortByLabelAndTheLaterHourWinsATie) {
  show::LineShow show = show::new_line_show();
  const Uuid singer = Uuid::v4(), song = Uuid::v4();
  const SysTime t0{std::chrono::seconds(1'800'000'000)};
  // Labels as the clock on the wall would read them, past midnight included.
  const std::vector<std::pair<SysTime, std::string>> times = {{t0, "22:00"},
                                                              {t0 + 1s, "23:00"},
                                                              {t0 + 2s, "00:00"},
                                                              {t0 + 3s, "00:00"},
                                                              {t0 + 4s, "23:00"}};
  for (const auto& [t, label] : times)
    show.performed_log.entries.push_back(rotation::PerformedSong{song, {singer}, t, 0});
  // Both returns must deduce the same type, hence the explicit std::string around the fallback.
  // Passing the labels in keeps the result independent of the machine's time zone.
  auto label_of = [&](SysTime t) {
    for (const auto& [when, label] : times)
      if (when == t) return label;
    return std::string("?");
  };
  const auto a = app::compute_show_analytics(show, {}, {}, t0, label_of);
  ASSERT_EQ(a.hourly.size(), 3u);
  EXPECT_EQ(a.hourly[0].hour_label, "00:00");
  EXPECT_EQ(a.hourly[1].hour_label, "22:00");
  EXPECT_EQ(a.hourly[2].hour_label, "23:00");
  // 22:00 was sung in once, 23:00 and 00:00 twice each; the tie goes to the label that sorts last.
  EXPECT_EQ(a.summary.peak_hour, std::optional<std::string>("23:00"));
}

TEST(ShowAnalytics, ApplauseSaturatesAndTheLocalHourHasTwoDigits) {
  show::LineShow show = show::new_line_show();
  const Uuid singer = Uuid::v4(), song = Uuid::v4();
  // Two entries of this size would wrap a 32-bit sum to 4294967294; every total has to stop at the
  // maximum instead.
  const auto max = std::numeric_limits<std::uint32_t>::max();
  for (int i = 0; i < 2; ++i)
    show.performed_log.entries.push_back(rotation::PerformedSong{song, {singer}, SysTime{}, max});
  const auto a = app::compute_show_analytics(show, {}, {}, SysTime{});
  EXPECT_EQ(a.summary.total_applause, max);
  EXPECT_EQ(a.top_singers.at(0).applause, max);
  EXPECT_EQ(a.top_songs.at(0).applause, max);
  // The hour itself depends on the local time zone, so only the shape of the label is checked.
  const std::string label = app::local_hour_label(SysTime{});
  ASSERT_EQ(label.size(), 5u);
  EXPECT_TRUE(label.ends_with(":00"));
}

}  // namespace
}  // namespace orv::testing
