// The rotation snapshot: wait estimates, slot views, host slots, song keys and the show fields.
#include "hostlink/rotation_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "show/song_caches.hpp"

namespace orv::hostlink {
namespace {

using rotation::Block;
using rotation::LineEntry;
using rotation::LineSong;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns a small number into a fixed id, so that an expected value can be written as U(n) again
// instead of being read back from the show. The same n gives the same id in every test.
Uuid U(std::uint64_t n) {
  return Uuid::v4_from_bits(0x1000 + n, n);
}

// Requests are numbered from 100 and songs from 500, which keeps them apart from the singer and
// block ids below 100. For example, song(3, 9) is request U(103) for song U(509), and two requests
// for one song share the second number.
LineSong song(std::uint64_t request, std::uint64_t song_id, std::string label = "Artist - Title") {
  return LineSong{U(100 + request), U(500 + song_id), std::move(label)};
}

// Starts from a default entry and fills in four fields, so anything else a LineEntry holds keeps
// its default. An entry without a pocket stands for a singer who has not picked a song.
LineEntry entry(std::uint64_t id, std::string name, std::vector<LineSong> pocket = {},
                bool paused = false) {
  LineEntry e;
  e.singer = U(id);
  e.name = std::move(name);
  e.pocket = std::move(pocket);
  e.paused = paused;
  return e;
}

// Sets the turn but adds no slot and takes nothing out of a pocket. The test must put the singer
// in the line itself for that slot to count as the current one.
void solo_turn(show::LineShow& show, std::uint64_t singer, LineSong s) {
  show.line.in_progress = rotation::Turn{rotation::TurnKind::solo(), std::move(s), {U(singer)}};
}

// The song length and label caches are reached through free functions and outlive a single test,
// so they are emptied both before and after each one. Without that, a length set here would change
// the waits another test expects.
class RotationSnapshot : public ::testing::Test {
 protected:
  void SetUp() override { reset_caches(); }
  void TearDown() override { reset_caches(); }
  // The two caches are emptied differently: the lengths become an empty map, while the labels go
  // back to nullopt, meaning that no list of files is registered at all.
  static void reset_caches() {
    show::song_length_cache().lock()->clear();
    *show::song_label_cache().lock() = std::nullopt;
  }
  // Uses the same 500 offset and text form of the id as song(), so set_length(1, ...) applies to
  // every song(x, 1). A song without a length here falls back to 240 seconds in the estimates.
  static void set_length(std::uint64_t song_id, double secs) {
    (*show::song_length_cache().lock())[U(500 + song_id).str()] = secs;
  }
  show::LineShow show;
};

// Each slot's wait is the sum of what the slots before it add. Ada adds 100.4, shown as 100 in
// whole seconds; Bob adds 240, giving 340; Cy is paused and adds nothing, so Dee also waits 340;
// Dee adds 240, giving 580 for Eve.
TEST_F(RotationSnapshot, WaitsAddUpTheSongsAheadSkippingPausedSlots) {
  set_length(1, 100.4);
  // Cy's song gets a known length so that the skip shows: if his paused slot counted, Dee would
  // wait 390 and not 340.
  set_length(3, 50);
  show.line.slots.emplace_back(entry(1, "Ada", {song(1, 1)}));
  show.line.slots.emplace_back(entry(2, "Bob"));  // empty pocket: 240
  show.line.slots.emplace_back(entry(3, "Cy", {song(3, 3)}, true));
  show.line.slots.emplace_back(entry(4, "Dee", {song(4, 9)}));  // unknown length: 240
  show.line.slots.emplace_back(entry(5, "Eve", {song(5, 1)}));
  EXPECT_THAT(estimate_wait_secs(show, 0.0), ElementsAre(0, 100, 340, 340, 580));
}

// What is left of the running song is held between 15 and 3600 seconds. 300 - 100 leaves 200; 300
// - 297 leaves 3, raised to 15; 7200 is cut to 3600; 300 - 500 is negative and also becomes 15.
TEST_F(RotationSnapshot, TheTurnInProgressCountsWhatIsLeftOfItsSong) {
  struct Case {
    double song_secs;
    double elapsed;
    std::uint32_t second_waits;
  };
  const Case cases[] = {{300, 100, 200}, {300, 297, 15}, {7200, 0, 3600}, {300, 500, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.song_secs - c.elapsed);
    // The fixture's show is shared by all rounds of the loop, so it has to be emptied or the slots
    // of the previous case would still stand in the line.
    show = {};
    set_length(7, c.song_secs);
    show.line.slots.emplace_back(entry(1, "Ada"));
    show.line.slots.emplace_back(entry(2, "Bob", {song(2, 2)}));
    show.line.slots.emplace_back(entry(3, "Cy", {song(3, 2)}));
    // Ada's pocket is empty, so the length must come from the turn's own song 7. Bob's song 2 has
    // no length, which adds the further 240 to Cy's wait.
    solo_turn(show, 1, song(9, 7));
    EXPECT_THAT(estimate_wait_secs(show, c.elapsed),
                ElementsAre(0, c.second_waits, c.second_waits + 240));
  }
}

// A block counts its one song once, however many seats it has: the first adds 120. The second has
// the same song but paused seats and adds nothing, so Eve still waits 120.
TEST_F(RotationSnapshot, GroupBlocksCountTheirSongUnlessASeatIsPaused) {
  set_length(8, 120);
  Block ready{U(50), song(50, 8), {entry(1, "Ada"), entry(2, "Bob")}, std::string("The Band")};
  Block paused{U(51), song(51, 8), {entry(3, "Cy", {}, true), entry(4, "Dee", {}, true)}, {}};
  show.line.slots.emplace_back(ready);
  show.line.slots.emplace_back(paused);
  show.line.slots.emplace_back(entry(5, "Eve"));
  EXPECT_THAT(estimate_wait_secs(show, 0.0), ElementsAre(0, 120, 120));

  // A group turn makes its block the current slot.
  show.line.in_progress =
      rotation::Turn{rotation::TurnKind::group(U(50)), song(50, 8), {U(1), U(2)}};
  // With 100 of the block's 120 seconds sung, 20 are left, and the paused block again adds
  // nothing.
  EXPECT_THAT(estimate_wait_secs(show, 100.0), ElementsAre(0, 20, 20));
  const auto update = build_rotation_update(show, 100.0);
  ASSERT_EQ(update.host_slots.size(), 3u);
  EXPECT_TRUE(update.host_slots[0].is_current);
  EXPECT_FALSE(update.host_slots[2].is_current);
  // A block's host slot joins its members' names with a comma and does not show the band name. It
  // carries the id of the first member and the request id of the block's song, 100 + 50.
  EXPECT_EQ(update.host_slots[0].singer_name, "Ada, Bob");
  EXPECT_EQ(update.host_slots[0].singer_id, U(1).str());
  EXPECT_EQ(update.host_slots[0].request_id, U(150).str());
  EXPECT_TRUE(update.is_playing);
}

// A label is split at its first " - ", so "A - B - C" gives artist A and title "B - C". Without a
// separator the whole label is the title and the artist stays empty. An empty pocket still yields
// a slot with the singer's name, and a block without members yields one with a song but no singer.
TEST_F(RotationSnapshot, HostSlotsNameTheNextSongOfEachSlot) {
  show.line.slots.emplace_back(entry(1, "Ada", {song(1, 1, "ABBA - Waterloo")}));
  show.line.slots.emplace_back(entry(2, "Bob"));
  show.line.slots.emplace_back(entry(3, "Cy", {song(3, 3, "A - B - C")}));
  show.line.slots.emplace_back(entry(4, "Dee", {song(4, 4, "NoSeparator")}));
  show.line.slots.emplace_back(Block{U(60), song(60, 5, "X - Y"), {}, {}});
  show.line.slots.emplace_back(entry(6, "Fay", {song(6, 6, "Label - Only")}));
  // A registered file wins over the label.
  *show::song_label_cache().lock() =
      show::SongFiles{{U(506).str(), show::SongFileInfo{"f.zip", "Real Title", "Real Artist"}}};
  // Cy is third in the line, which shows that the current slot follows the singer whose turn it is
  // and not the position in the line.
  solo_turn(show, 3, song(3, 3, "A - B - C"));

  const auto slots = build_rotation_update(show, 0.0).host_slots;
  ASSERT_EQ(slots.size(), 6u);
  struct Want {
    std::string request_id, singer_name, title, artist, singer_id;
    bool current;
  };
  const Want want[] = {
      {U(101).str(), "Ada", "Waterloo", "ABBA", U(1).str(), false},
      {"", "Bob", "", "", U(2).str(), false},
      {U(103).str(), "Cy", "B - C", "A", U(3).str(), true},
      {U(104).str(), "Dee", "NoSeparator", "", U(4).str(), false},
      {U(160).str(), "", "Y", "X", "", false},
      {U(106).str(), "Fay", "Real Title", "Real Artist", U(6).str(), false},
  };
  for (std::uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // The slot number is the zero-based position in the line, and slots without a song or singer
    // keep their number too.
    EXPECT_EQ(slots[i].slot, i);
    EXPECT_EQ(slots[i].request_id, want[i].request_id);
    EXPECT_EQ(slots[i].singer_name, want[i].singer_name);
    EXPECT_EQ(slots[i].song_title, want[i].title);
    EXPECT_EQ(slots[i].song_artist, want[i].artist);
    EXPECT_EQ(slots[i].singer_id, want[i].singer_id);
    EXPECT_EQ(slots[i].is_current, want[i].current);
  }
}

// The lists in a line view run in parallel: names, applause and accounts have one element per
// member, in seat order, with 0 or nullopt where nothing is known, so that an index means the same
// person in all three.
TEST_F(RotationSnapshot, LineViewsCarryApplauseAccountsAndWaits) {
  show.line.slots.emplace_back(entry(1, "Ada", {song(1, 1)}));
  show.line.slots.emplace_back(
      Block{U(70), song(70, 2), {entry(2, "Bob"), entry(3, "Cy", {}, true)}, std::string("Duo")});
  show.line.pause_queue.emplace_back(entry(4, "Dee", {song(4, 4)}, true));
  show.account_ids[U(1)] = "acct-ada";
  show.account_ids[U(3)] = "acct-cy";
  // Ada sang twice (one entry names her twice: counted once), Bob once with Ada.
  show.performed_log.entries.push_back({U(501), {U(1), U(1)}, {}, 5});
  // Every singer named in an entry is credited with its whole applause, not a share. Ada gets 5 +
  // 7 = 12, Bob gets 7, and Cy, who is in no entry, gets 0.
  show.performed_log.entries.push_back({U(502), {U(1), U(2)}, {}, 7});

  const auto update = build_rotation_update(show, 0.0);
  ASSERT_EQ(update.line.size(), 2u);
  const auto& ada = update.line[0];
  EXPECT_THAT(ada.names, ElementsAre("Ada"));
  EXPECT_FALSE(ada.is_group);
  EXPECT_THAT(ada.night_applause, ElementsAre(12));
  EXPECT_THAT(ada.account_ids, ElementsAre(std::optional<std::string>("acct-ada")));
  EXPECT_EQ(ada.wait_secs, 0u);
  const auto& duo = update.line[1];
  EXPECT_THAT(duo.names, ElementsAre("Bob", "Cy"));
  EXPECT_TRUE(duo.is_group);
  // One paused seat is enough to mark the whole group as paused: Cy is, Bob is not.
  EXPECT_TRUE(duo.paused);
  EXPECT_EQ(duo.band_name, "Duo");
  EXPECT_THAT(duo.night_applause, ElementsAre(7, 0));
  EXPECT_THAT(duo.account_ids, ElementsAre(std::nullopt, std::optional<std::string>("acct-cy")));
  // Ada's song has no length in the cache, so the duo waits the default 240.
  EXPECT_EQ(duo.wait_secs, 240u);
  ASSERT_EQ(update.pause_queue.size(), 1u);
  EXPECT_THAT(update.pause_queue[0].names, ElementsAre("Dee"));
  // A paused singer outside the line has no place to count from, so the wait is absent and not 0.
  EXPECT_EQ(update.pause_queue[0].wait_secs, std::nullopt);
  EXPECT_EQ(update.host_slots.size(), 2u);  // the pause queue has no host slots
}

// Taken keys are gathered from the pockets, the block's song, the pockets of its members, the
// pause queue and the performed log. Song 3 is waiting twice and song 1 is both waiting and
// performed, yet each appears once, which leaves five keys.
TEST_F(RotationSnapshot, SongKeysAreSortedOnceEachAndTheShowFieldsAreCopied) {
  show.line.slots.emplace_back(entry(1, "Ada", {song(1, 3), song(2, 1)}));
  show.line.slots.emplace_back(Block{U(80), song(80, 2), {entry(2, "Bob", {song(3, 3)})}, {}});
  show.line.pause_queue.emplace_back(entry(3, "Cy", {song(4, 4)}, true));
  show.performed_log.entries.push_back({U(501), {U(1)}, {}, 0});
  show.performed_log.entries.push_back({U(509), {U(2)}, {}, 0});
  show.blocked_songs = {{"zz-key", "Z - Z"}, {"aa-key", "A - A"}};
  show.tip_config.custom_label = "  Buy me a drink \t";
  show.kj_name = "KJ Mo";
  show.on_deck_message = "You're up next!";
  show.singer_theme = "neon";
  show.max_singers = 3;
  show.show_applause = true;
  // The two sets of hidden accounts are merged for sending; "a" stands in both and is sent once.
  show.hidden_avatar_accounts = {"b", "a"};
  show.always_hidden_avatars = {"a", "c"};

  const auto update = build_rotation_update(show, 0.0);
  std::vector<std::string> keys = {U(501).str(), U(502).str(), U(503).str(), U(504).str(),
                                   U(509).str()};
  // The keys are sorted as text, so the expected list is sorted the same way here and does not
  // rely on how the ids happen to be spelled.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(update.taken_song_keys, keys);
  EXPECT_THAT(update.blocked_song_keys, ElementsAre("aa-key", "zz-key"));
  EXPECT_EQ(update.kj_tip_message, "Buy me a drink");
  EXPECT_EQ(update.kj_name, "KJ Mo");
  EXPECT_EQ(update.on_deck_message, "You're up next!");
  EXPECT_EQ(update.theme, "neon");
  EXPECT_EQ(update.max_singers, 3);
  EXPECT_TRUE(update.show_applause);
  EXPECT_THAT(update.hidden_avatar_accounts, ElementsAre("a", "b", "c"));
  EXPECT_FALSE(update.is_playing);
  EXPECT_FALSE(update.is_break_playing);
  EXPECT_EQ(update.current_break_track, "");
  // Five equals the number of waiting requests: two of Ada's, the block's, Bob's own and Cy's. The
  // performed songs add none.
  EXPECT_EQ(update.singer_queues.size(), 5u);
}

// Performed songs stay taken even when nobody is in line, and a song sung by two singers gives one
// key. A tip label made of blanks alone is trimmed to nothing, and max_singers, left untouched, is
// sent as 4.
TEST_F(RotationSnapshot, AnEmptyShowSendsOnlyWhatWasPerformed) {
  show.performed_log.entries.push_back({U(502), {U(1)}, {}, 0});
  show.performed_log.entries.push_back({U(502), {U(2)}, {}, 0});
  show.tip_config.custom_label = "   ";
  const auto update = build_rotation_update(show, 0.0);
  EXPECT_THAT(update.line, IsEmpty());
  EXPECT_THAT(update.pause_queue, IsEmpty());
  EXPECT_THAT(update.host_slots, IsEmpty());
  EXPECT_THAT(update.singer_queues, IsEmpty());
  EXPECT_THAT(update.taken_song_keys, ElementsAre(U(502).str()));
  EXPECT_EQ(update.kj_tip_message, "");
  EXPECT_EQ(update.max_singers, 4);
}

// Without an elapsed time, the estimate takes it from the shared playback position, which is in
// milliseconds: 250'000 is 250 seconds, leaving 50 of the song's 300.
TEST_F(RotationSnapshot, TheDefaultEstimateReadsThePlaybackPosition) {
  set_length(7, 300);
  show.line.slots.emplace_back(entry(1, "Ada"));
  show.line.slots.emplace_back(entry(2, "Bob"));
  solo_turn(show, 1, song(9, 7));
  playback_position_ms() = 250'000;
  const auto waits = estimate_wait_secs(show);
  // The position is shared state that the fixture does not reset, so it is put back here, after
  // the waits have been computed and before they are checked.
  playback_position_ms() = 0;
  EXPECT_THAT(waits, ElementsAre(0, 50));
}

}  // namespace
}  // namespace orv::hostlink
