/*
 * Tests the log of performed songs and the duplicate check that reads it. The check looks at what
 * is still queued or on stage, which counts under whatever policy, and then at the log, where the
 * policy decides whether an old performance matters. A ManualClock supplies the time, so ages can
 * be set to the minute and timestamps to the nanosecond.
 */
#include "rotation/performed_log.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "rotation/line_fixture.hpp"
#include "rotation/turns.hpp"

namespace orv::rotation {
namespace {

using namespace std::chrono_literals;
using testing::parse_line;
using testing::sid;
using testing::song_id_of;

TEST(CheckDuplicateSong, ByPolicyAndByWhatIsQueued) {
  const SysTime now = SysTime{std::chrono::hours(480000)};
  ManualClock clock(now);
  PerformedSongLog log;
  // Ages are converted to nanoseconds so that the pairs share one type; the list would not compile
  // with mixed durations.
  for (auto [token, ago] : {std::pair{"hours", std::chrono::nanoseconds(5h)},
                            std::pair{"m29", std::chrono::nanoseconds(29min)},
                            std::pair{"m31", std::chrono::nanoseconds(31min)},
                            std::pair{"m30", std::chrono::nanoseconds(30min)},
                            std::pair{"year", std::chrono::nanoseconds(24h * 365)}})
    log.entries.push_back({song_id_of(token), {sid("Ada")}, now - ago, 0});

  const Line line = parse_line("Ada[q] | <g: Ben* Cy[c]> | Dot[idle]");
  const auto off = DuplicatePolicy::off();
  const auto ban = DuplicatePolicy::session_ban();
  // The cooldown is in minutes, and a song is free again as soon as its age equals it: 29 minutes
  // is a repeat, exactly 30 is not. With a cooldown of 0 nothing in the log blocks.
  const auto cool30 = DuplicatePolicy::cooldown(30);
  const auto cool0 = DuplicatePolicy::cooldown(0);
  // The largest 32-bit number of minutes is about 2.6e20 nanoseconds, more than a signed 64-bit
  // count can hold. The "year" case would fail if the limit were converted to nanoseconds and
  // wrapped around.
  const auto forever = DuplicatePolicy::cooldown(std::numeric_limits<std::uint32_t>::max());
  const struct {
    DuplicatePolicy policy;
    const char* song;
    bool repeat;
  } cases[] = {
      {off, "hours", false},     {off, "q", true},
      {ban, "hours", true},      {ban, "never", false},
      {cool30, "m29", true},     {cool30, "m31", false},
      {cool30, "m30", false},    {cool0, "m29", false},
      {cool0, "q", true},        {forever, "year", true},
      {forever, "never", false}, {off, "g", true},  // the block's song, in the pause queue
      {off, "c", true},                             // a block seat's pocket
      {ban, "idle", false},                         // idle pockets are not looked at
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_duplicate_song(line, log, c.policy, song_id_of(c.song), clock), c.repeat)
        << c.song;
}

// Starting the turn removes a from the pocket, and the log passed in is empty, so only the turn in
// progress can reveal the song.
TEST(CheckDuplicateSong, TheSongOnStageCounts) {
  ManualClock clock;
  Line line = parse_line("Ada[a]");
  ASSERT_TRUE(start_next_turn(line));
  EXPECT_TRUE(check_duplicate_song(line, {}, DuplicatePolicy::off(), song_id_of("a"), clock));
}

TEST(RecordPerformedSong, AppendsStampedEntries) {
  ManualClock clock(SysTime{std::chrono::seconds(1000)});
  PerformedSongLog log;
  record_performed_song(log, song_id_of("a"), {sid("Ada"), sid("Ben")}, 7, clock);
  // One nanosecond between the two records shows that the stamp is taken at the time of the call
  // and is not rounded.
  clock.advance(1ns);
  record_performed_song(log, song_id_of("b"), {sid("Cy")}, 0, clock);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(
      log.entries[0],
      (PerformedSong{
          song_id_of("a"), {sid("Ada"), sid("Ben")}, SysTime{std::chrono::seconds(1000)}, 7}));
  EXPECT_EQ(log.entries[1].performed_at, SysTime{std::chrono::seconds(1000)} + 1ns);
}

}  // namespace
}  // namespace orv::rotation
