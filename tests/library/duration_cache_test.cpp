/*
 * Builds loose audio, graphics, zip and video files of chosen sizes in a temporary library, checks
 * the playing time estimated from each, and then drives the pass that fills a cache for a list of
 * songs. The launcher handed to the pass decides what a test can observe: run inline, its results
 * are there when the start call returns; held back, the running state can be inspected; left at
 * its default, it runs on a real thread. The cache is reached through free functions, not through
 * the fixture, so each test uses keys with a prefix of its own.
 */
#include "library/duration_cache.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace orv::library {
namespace {

using namespace std::chrono_literals;
using testing::put_sized;
using testing::put_zip;

class DurationCache : public testing::LibraryTest {
 protected:
  // Runs the pass inside the start call, so the assertions after it need no waiting.
  const DurationPassLauncher inline_pass = [](std::function<void()> pass) { pass(); };
};

TEST_F(DurationCache, EstimatesFromCdgOrMp3Sizes) {
  // An empty `cdg` means no graphics file is put beside the MP3; an empty `secs` means no estimate
  // is given.
  struct Case {
    std::uint64_t mp3;
    std::optional<std::uint64_t> cdg;
    std::optional<double> secs;
  };
  // The MP3 rows work out at 16,000 bytes a second: 3,840,000 / 16,000 = 240 s, and 320,000 gives
  // exactly 20 s, the shortest length accepted here. The graphics rows work out at 7,200 bytes a
  // second: 25,920,000 / 7,200 = 3600 s is still accepted, one byte more is not. A one-byte MP3
  // shows that the graphics file supplied the answer.
  const std::vector<Case> cases = {
      {3'840'000, std::nullopt, 240.0},
      {300'000, std::nullopt, std::nullopt},  // 18.75 s
      {1, 1'728'000, 240.0},
      {3'840'000, 100'000, 240.0},  // a CD+G out of range leaves it to the MP3
      {320'000, std::nullopt, 20.0},
      {1, 25'920'000, 3600.0},
      {1, 25'920'001, std::nullopt},
  };
  int i = 0;
  for (const Case& c : cases) {
    const auto mp3 = put_sized(library / ("s" + std::to_string(i) + ".mp3"), c.mp3);
    if (c.cdg) put_sized(library / ("s" + std::to_string(i) + ".cdg"), *c.cdg);
    EXPECT_EQ(estimate_song_duration(mp3), c.secs) << "case " << i;
    ++i;
  }
  // The sizes of the fourth loose case, now inside an archive: there an out-of-range CD+G gives no
  // estimate instead of leaving it to the MP3.
  const std::string cdg(100'000, '\0');
  const std::string mp3(3'840'000, '\0');
  EXPECT_EQ(estimate_song_duration(put_zip(library / "a.zip", {{"A.MP3", mp3}, {"A.CDG", cdg}})),
            std::nullopt);
  EXPECT_EQ(estimate_song_duration(put_zip(library / "b.zip", {{"x/B.mp3", mp3}})), 240.0);
  EXPECT_EQ(estimate_song_duration(
                put_zip(library / "c.zip", {{"C.mp3", "x"}, {"C.cdg", std::string(1'728'000, 0)}})),
            240.0);
  EXPECT_EQ(estimate_song_duration(testing::put_file(library / "d.zip", "not a zip")),
            std::nullopt);
  EXPECT_EQ(estimate_song_duration(put_sized(library / "clip.mp4", 3'840'000)), std::nullopt);
}

TEST_F(DurationCache, PassUsesTheTableThenFilesAndRemembersFailures) {
  db->exec(kSongDurationsTable);
  // No such file exists, so 123.5 can come only from this row.
  db->exec("INSERT INTO song_durations VALUES ('Stored/never-on-disk.mp3', 123.5)");
  put_sized(library / "Pop/a.mp3", 3'840'000);
  put_sized(library / "clip.mp4", 3'840'000);
  ManualClock clock;
  const std::vector<DurationWorkItem> songs = {{"pass-stored", "Stored/never-on-disk.mp3"},
                                               {"pass-mp3", "Pop/a.mp3"},
                                               {"pass-video", "clip.mp4"}};
  EXPECT_TRUE(start_duration_probe(db_path, songs, library, clock, inline_pass));
  EXPECT_FALSE(duration_probe_running());
  EXPECT_EQ(cached_song_duration("pass-stored"), 123.5);
  EXPECT_EQ(cached_song_duration("pass-mp3"), 240.0);
  EXPECT_EQ(cached_song_duration("pass-video"), std::nullopt);
  // The estimate made from the file is also written to the table.
  EXPECT_EQ(testing::q_text(*db, "SELECT secs FROM song_durations WHERE filepath = 'Pop/a.mp3'"),
            "240.0");

  // The video failed: not tried again within a minute, then again, and at once after a clear.
  clock.advance(59s);
  // Two songs have durations and the failed one is still waiting, so there is nothing to start.
  EXPECT_FALSE(start_duration_probe(db_path, songs, library, clock, inline_pass));
  clock.advance(1s);
  EXPECT_TRUE(start_duration_probe(db_path, songs, library, clock, inline_pass));
  // The retry at 60 s failed as well and began a new minute.
  EXPECT_FALSE(start_duration_probe(db_path, songs, library, clock, inline_pass));
  clear_duration_cache();
  EXPECT_TRUE(start_duration_probe(db_path, songs, library, clock, inline_pass));
  // A relative path without a library folder cannot be resolved.
  put_sized(library / "Pop/b.mp3", 3'840'000);
  // The file exists, so the missing duration comes from the missing folder alone; the pass still
  // counts as started.
  EXPECT_TRUE(start_duration_probe(db_path, {{"pass-rootless", "Pop/b.mp3"}}, std::nullopt, clock,
                                   inline_pass));
  EXPECT_EQ(cached_song_duration("pass-rootless"), std::nullopt);
}

TEST_F(DurationCache, OnePassAtATime) {
  put_sized(library / "one.mp3", 3'840'000);
  std::function<void()> held;
  // Keeps the pass instead of running it, which leaves it "running" until `held` is called.
  const DurationPassLauncher hold = [&](std::function<void()> pass) { held = std::move(pass); };
  EXPECT_TRUE(start_duration_probe(db_path, {{"once-a", "one.mp3"}}, library,
                                   SystemClock::instance(), hold));
  EXPECT_TRUE(duration_probe_running());
  EXPECT_FALSE(start_duration_probe(db_path, {{"once-b", "one.mp3"}}, library,
                                    SystemClock::instance(), hold));
  held();
  EXPECT_FALSE(duration_probe_running());
  EXPECT_EQ(cached_song_duration("once-a"), 240.0);
  EXPECT_EQ(cached_song_duration("once-b"), std::nullopt);  // its list was dropped
}

// The pass runs on the cache's own thread: stopping ends it and joins it, so nothing of it is
// left running when the application closes, and a later start works again.
TEST_F(DurationCache, StopEndsAndJoinsThePassThread) {
  // A long list makes it likely that the stop arrives in mid-pass; the assertions hold even if the
  // pass has already finished.
  std::vector<DurationWorkItem> many;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "many-" + std::to_string(i) + ".mp3";
    put_sized(library / name, 3'840'000);
    many.push_back({"stop-" + std::to_string(i), name});
  }
  ASSERT_TRUE(start_duration_probe(db_path, many, library));
  stop_duration_probe();
  EXPECT_FALSE(duration_probe_running());
  ASSERT_TRUE(start_duration_probe(db_path, {{"after-stop", "many-0.mp3"}}, library));
  stop_duration_probe();
  EXPECT_FALSE(duration_probe_running());
  stop_duration_probe();  // nothing running: returns at once
}

}  // namespace
}  // namespace orv::library
