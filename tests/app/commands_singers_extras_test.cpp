// Extra singers joining or leaving the turn in progress.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/placement.hpp"
#include "rotation/singers.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Drives the set_current_song_extras command against a line of Lee, Ann, Ben and Cat, and checks
// the slots, the turn in progress and the idle list together. The constructor registers the
// commands, connects one link and gives each singer a song, so start_turn() puts Lee on with
// Waterloo. A test then sends names through extras(), and line() and turn() read back copies of
// the shared show. Tests that need idle singers, bands or a second block edit the line directly
// under its lock before sending the command.
class ExtrasCommands : public CommandFixture {
 protected:
  ExtrasCommands() {
    app::register_singer_commands(registry(), clock_);
    connect_links(true, false);
    lead_ = add_singer("Lee");
    ann_ = add_singer("Ann");
    ben_ = add_singer("Ben");
    cat_ = add_singer("Cat");
    song_ = queue_song(lead_, "ABBA", "Waterloo");
    // Everyone in the starting line has something queued, so when a later test switches on auto
    // removal, only Dot, who is added without a song, goes idle.
    for (const Uuid& s : {ann_, ben_, cat_}) queue_song(s, "Blur", "Song " + s.str().substr(0, 4));
  }

  // The list is the complete set of extras wanted, not a change to the present one, and it leaves
  // out the lead. Sending a shorter list therefore releases singers, and an empty one releases
  // them all.
  std::string extras(std::vector<std::string> names) {
    return ordered_json{{"extraNames", names}}.dump();
  }
  // Each slot of the line as the names it seats.
  std::vector<std::vector<std::string>> line() {
    std::vector<std::vector<std::string>> out;
    // The guard lives until the return, so the names are copied out while nobody else can change
    // the slots.
    auto s = show().lock();
    for (const auto& slot : s->line.slots) {
      std::vector<std::string> names;
      for (const auto& e : slot.entries()) names.push_back(e.name);
      out.push_back(names);
    }
    return out;
  }
  // Needs a running turn, because in_progress is dereferenced unchecked. The turn is returned by
  // value, so the caller keeps a copy after the temporary lock is gone.
  rotation::Turn turn() { return *show().lock()->line.in_progress; }

  Uuid lead_, ann_, ben_, cat_;
  rotation::LineSong song_;
};

using Seats = std::vector<std::vector<std::string>>;

TEST_F(ExtrasCommands, ASoloTurnBecomesABlockAndBackAgain) {
  start_turn();
  // The names are matched without regard to case and seated in the order given, so "cat" comes
  // before "Ann" behind the lead.
  EXPECT_EQ(ok("set_current_song_extras", extras({"cat", "Ann"})), nullptr);
  // Cat and Ann give up their own slots when they are seated, which leaves Ben alone behind the
  // block.
  EXPECT_EQ(line(), (Seats{{"Lee", "Cat", "Ann"}, {"Ben"}}));
  // A solo turn has no group id of its own, so the new block is identified by the request id of
  // the song being sung.
  EXPECT_EQ(turn().kind, rotation::TurnKind::group(song_.request_id));
  EXPECT_EQ(turn().performers, (std::vector<Uuid>{lead_, cat_, ann_}));
  EXPECT_EQ(turn().song, song_);
  EXPECT_EQ(last_snapshot().line.at(0).names, (std::vector<std::string>{"Lee", "Cat", "Ann"}));

  // The same singers in the other order: reseated, nobody released.
  ok("set_current_song_extras", extras({"Ann", "Cat"}));
  EXPECT_EQ(line(), (Seats{{"Lee", "Ann", "Cat"}, {"Ben"}}));

  // Dropping one puts them right behind the turn.
  ok("set_current_song_extras", extras({"Cat"}));
  EXPECT_EQ(line(), (Seats{{"Lee", "Cat"}, {"Ann"}, {"Ben"}}));

  ok("set_current_song_extras", extras({}));
  // Cat, released last, lands directly behind the turn and so ahead of Ann, who was released one
  // step earlier.
  EXPECT_EQ(line(), (Seats{{"Lee"}, {"Cat"}, {"Ann"}, {"Ben"}}));
  // With no extras left the turn goes back to solo instead of staying a group of one.
  EXPECT_EQ(turn().kind, rotation::TurnKind::solo());
  EXPECT_EQ(turn().performers, std::vector<Uuid>{lead_});
}

TEST_F(ExtrasCommands, ABandTurnLosesItsBandName) {
  {
    auto s = show().lock();
    // Replaces the fixture's singers altogether, so slot 0 is sure to be the band's block once the
    // turn starts.
    s->line = rotation::Line{};
    const Uuid a = rotation::add_singer_entry(s->line, "A").singer;
    const Uuid b = rotation::add_singer_entry(s->line, "B").singer;
    rotation::add_singer_entry(s->line, "C");
    ASSERT_TRUE(rotation::add_group_song(s->line, {a, b},
                                         rotation::LineSong{Uuid::v4(), Uuid::v4(), "X - Y"},
                                         std::string("The Band")));
  }
  // The block has to give up the lock before this point, since starting the turn works on the same
  // show.
  const auto t = start_turn();
  // Must hold before group_id is dereferenced further down.
  ASSERT_TRUE(t.kind.is_group());
  // B already sits in the block and C joins from the line, so with the lead A there are three
  // seats. The block keeps its id, but the band name is dropped now that the members differ.
  ok("set_current_song_extras", extras({"B", "C"}));
  auto s = show().lock();
  const auto* block = s->line.slots.at(0).block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->id, *t.kind.group_id);
  EXPECT_EQ(block->band_name, std::nullopt);
  EXPECT_EQ(block->seats.size(), 3u);
}

TEST_F(ExtrasCommands, RefusalsLeaveTheLineAsItWas) {
  start_turn();
  ASSERT_TRUE(rotation::set_singer_paused(show().lock()->line, cat_));
  add_singer("Dot");
  {
    auto s = show().lock();
    // The flag is on just long enough to move Dot to the idle list. It goes off again before the
    // copy is taken, so the cases run without auto removal.
    s->line.auto_remove_empty = true;
    rotation::auto_remove_empty_singers(s->line);  // Dot has nothing queued: idle
    s->line.auto_remove_empty = false;
    ASSERT_EQ(s->line.idle_singers.size(), 1u);
  }
  const auto before = show().lock()->line;
  const std::string group_size = "group songs need 2-4 distinct singers";
  // The lead counts towards the size: "lee" repeats the lead, "ANN" repeats Ann, and four extras
  // make five. The first case also repeats Lee, yet the unknown name is reported, so names are
  // resolved before the size is checked. The fourth includes the paused Cat and still gets the
  // size error. In the last, Dot could be seated but Cat can't, so bringing Dot back must not
  // outlive the refusal.
  struct Case {
    std::vector<std::string> names;
    std::string error;
  } cases[] = {
      {{"Ann", "Nobody", "Lee"}, "Singer not found: Nobody"},
      {{"Dot", "lee"}, group_size},
      {{"Ann", "ANN"}, group_size},
      {{"Ann", "Ben", "Dot", "Cat"}, group_size},
      {{"Dot", "Cat"}, "singer " + cat_.str() + " is in the pause queue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error("set_current_song_extras", extras(c.names)), c.error);
    EXPECT_TRUE(show().lock()->line == before) << "the idle singer stays idle as well";
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(ExtrasCommands, ASeatInAnotherBlockOrNoTurnIsRefused) {
  // Has to come before start_turn(), as this is the refusal for a show without a turn.
  EXPECT_EQ(error("set_current_song_extras", extras({"Ann"})), "no turn is in progress");
  start_turn();
  {
    // Ben and Cat sit together in a block of their own further back.
    auto s = show().lock();
    auto& slots = s->line.slots;
    // Copies the entry before erasing its slot, because erase invalidates the iterator. The id
    // must belong to a singer alone in a slot, since neither the search result nor lone() is
    // checked.
    auto take = [&](const Uuid& id) {
      auto it = std::find_if(slots.begin(), slots.end(),
                             [&](const rotation::Slot& slot) { return slot.holds(id); });
      rotation::LineEntry e = *it->lone();
      slots.erase(it);
      return e;
    };
    rotation::LineEntry ben = take(ben_), cat = take(cat_);
    slots.push_back(rotation::Block{
        Uuid::v4(), rotation::LineSong{Uuid::v4(), Uuid::v4(), "X - Y"}, {ben, cat}, std::nullopt});
  }
  EXPECT_EQ(error("set_current_song_extras", extras({"Ben"})),
            "singer " + ben_.str() + " already has a seat in a group block");
}

TEST_F(ExtrasCommands, AnIdleSingerIsBroughtBackAndAReleasedEmptySingerLeavesWithAutoRemoval) {
  const Uuid dot = add_singer("Dot");
  start_turn();
  {
    auto s = show().lock();
    // Left on for the rest of the test, unlike in the refusals above, because it decides where Dot
    // goes when released.
    s->line.auto_remove_empty = true;
    rotation::auto_remove_empty_singers(s->line);
    ASSERT_EQ(s->line.idle_singers.size(), 1u);
  }
  ok("set_current_song_extras", extras({"Dot"}));
  EXPECT_EQ(line().at(0), (std::vector<std::string>{"Lee", "Dot"}));
  EXPECT_TRUE(show().lock()->line.idle_singers.empty());

  // Dot has no song queued and auto removal is on, so the release ends in the idle list and not in
  // a slot behind Lee.
  ok("set_current_song_extras", extras({}));
  auto s = show().lock();
  ASSERT_EQ(s->line.idle_singers.size(), 1u);
  EXPECT_EQ(s->line.idle_singers[0].lone()->singer, dot);
}

}  // namespace
}  // namespace orv::testing
