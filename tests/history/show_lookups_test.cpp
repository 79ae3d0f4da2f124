// What a singer sings now, has queued and has sung tonight, read from the live show; and the
// registered songs' file facts.
#include "history/show_lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/ascii.hpp"
#include "rotation/line.hpp"

namespace orv::history {
namespace {

using rotation::LineEntry;
using rotation::LineSong;

// The same number gives the same id, so a test can name an id again instead of keeping it. Singers
// use the small numbers as they are, while requests and songs are shifted by the helper below.
Uuid U(std::uint64_t n) {
  return Uuid::v4_from_bits(0x1000 + n, n);
}

// The offsets keep request and song ids apart: song(2, 2) has request U(102) and song U(502).
LineSong song(std::uint64_t request, std::uint64_t song_id) {
  return LineSong{U(100 + request), U(500 + song_id), "label"};
}

LineEntry entry(std::uint64_t id, std::vector<LineSong> pocket = {}) {
  LineEntry e;
  e.singer = U(id);
  e.name = "Singer " + std::to_string(id);
  e.pocket = std::move(pocket);
  return e;
}

// The JSON keeps its keys in the order they were added, so comparing this text checks the field
// order as well as the values.
std::string rows_text(const std::vector<SingerHistoryRow>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out.dump();
}

TEST(ShowLookups, PlayingThenQueuedInPocketOrderThenCompletedNewestFirst) {
  show::LineShow show;
  // Song 503 is left out on purpose, though singer 1 has it queued below.
  show::SongFiles files{{U(501).str(), {"/k/one.zip", "One", "Abba"}},
                        {U(502).str(), {"/k/two.zip", "Two", "Blur"}}};
  show.line.in_progress = rotation::Turn{rotation::TurnKind::solo(), song(1, 1), {U(1)}};
  // Singer 2 stands ahead with an empty pocket, so singer 1's entry has to be found by id and not
  // by its place in the line.
  show.line.slots.emplace_back(entry(2));
  show.line.slots.emplace_back(entry(1, {song(2, 2), song(3, 3)}));
  const SysTime t0 = SysTime{} + std::chrono::seconds(1'765'000'000);
  show.performed_log.entries.push_back({U(502), {U(1)}, t0, 0});
  show.performed_log.entries.push_back({U(509), {U(2)}, t0 + std::chrono::minutes(1), 0});
  // Singer 1 comes second among this performance's singers and must still get the row. The time is
  // 90.5 seconds after t0, 05:46:40 plus 1:30.5, which gives 05:48:10.5 below.
  show.performed_log.entries.push_back(
      {U(501), {U(2), U(1)}, t0 + std::chrono::milliseconds(90'500), 0});

  // One playing, two queued and two completed make five; the performance of song 509 was singer
  // 2's alone.
  const auto rows = singer_history_rows(show, files, U(1));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows_text({rows[0]}), nlohmann::ordered_json::array({{{"request_id", U(101).str()},
                                                                  {"song_id", U(501).str()},
                                                                  {"song_title", "One"},
                                                                  {"song_artist", "Abba"},
                                                                  {"status", "Playing"},
                                                                  {"submitted_at", ""}}})
                                      .dump());
  EXPECT_EQ(rows[1].status, "Queued");
  EXPECT_EQ(rows[1].request_id, U(102).str());
  EXPECT_EQ(rows[1].song_title, "Two");
  EXPECT_EQ(rows[2].status, "Queued");
  EXPECT_EQ(rows[2].song_title, "Unknown Song");  // not registered
  EXPECT_EQ(rows[2].song_artist, "");
  // Completed, newest first, with +00:00 and the fraction only when there is one.
  EXPECT_EQ(rows[3].status, "Completed");
  // A completed row has no request id, since the log entries above carry only the song, the
  // singers and the time.
  EXPECT_EQ(rows[3].request_id, "");
  EXPECT_EQ(rows[3].song_id, U(501).str());
  EXPECT_EQ(rows[3].submitted_at, "2025-12-06T05:48:10.500+00:00");
  EXPECT_EQ(rows[4].song_id, U(502).str());
  EXPECT_EQ(rows[4].submitted_at, "2025-12-06T05:46:40+00:00");

  // A singer the show does not know gets an empty list.
  EXPECT_EQ(rows_text(singer_history_rows(show, files, U(77))), "[]");
}

TEST(ShowLookups, AGroupTurnPlaysForEveryMember) {
  show::LineShow show;
  show.line.in_progress =
      rotation::Turn{rotation::TurnKind::group(U(900)), song(1, 1), {U(1), U(2)}};
  // Singer 2 is the second member of the group, so looking only at the first one would find
  // nothing.
  const auto rows = singer_history_rows(show, {}, U(2));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "Playing");
  EXPECT_EQ(rows[0].song_id, U(501).str());
}

TEST(ShowLookups, SongInfoBatchAnswersRegisteredIdsOnce) {
  const show::SongFiles files{{U(501).str(), {"/k/one.zip", "One", "Abba"}}};
  EXPECT_EQ(song_info_batch(files, {}).dump(), "{}");
  // 501 is 1f5 in hex, so the id's text has a letter for the upper case to change.
  const std::string upper = ascii_upper(U(501).str());
  // Ids are looked up by their exact text, and one that is not found is left out of the answer.
  EXPECT_EQ(song_info_batch(files, {upper, U(502).str()}).dump(), "{}");
  EXPECT_EQ(
      song_info_batch(files, {U(501).str(), U(501).str()}).dump(),
      nlohmann::ordered_json(
          {{U(501).str(), {{"filepath", "/k/one.zip"}, {"title", "One"}, {"artist", "Abba"}}}})
          .dump());

  // A batch of hundreds, repeats among them, answers each id once in the order first asked.
  show::SongFiles many;
  std::vector<std::string> asked;
  for (std::uint64_t n = 0; n < 300; ++n) {
    many[U(1000 + n).str()] = {"/k/" + std::to_string(n) + ".zip", "T", "A"};
    // 7 and 300 share no factor, so this asks for each of the 300 ids once, in a scattered order:
    // 0, 7, 14 and so on, reaching 1 only at n = 43.
    asked.push_back(U(1000 + (n * 7) % 300).str());
    // Thirty more requests for ids 0 to 29. Some come before the id's turn above: id 1 is first
    // asked here at n = 10.
    if (n % 10 == 0) asked.push_back(U(1000 + n / 10).str());
  }
  const auto batch = song_info_batch(many, asked);
  // Must hold before the walk below, which moves the iterator once per distinct id and would
  // otherwise run past the end.
  ASSERT_EQ(batch.size(), 300u);
  std::vector<std::string> order;
  for (const auto& id : asked)
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  auto it = batch.begin();
  for (const auto& id : order) {
    ASSERT_EQ(it.key(), id);
    EXPECT_EQ(it.value()["filepath"], many.at(id).filepath);
    ++it;
  }
}

}  // namespace
}  // namespace orv::history
