// Merging two singers into one.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "app/commands/singers_merge.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/placement.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Checks how merge_singers folds the absorbed singer into the survivor: one entry remains, under
// the survivor's id and name, and songs, turn history, pause marks, accounts and identities follow
// it. The tests build the line with fixture helpers or directly under the show's lock, send the
// two ids through merge(), then inspect the shared show and what went out to the links. Refused
// merges and a merge of a singer with themselves must leave things as they were. The last test
// also calls merge_singer_entries() without the command around it.
class MergeCommands : public CommandFixture {
 protected:
  MergeCommands() { app::register_singer_commands(registry(), clock_); }

  // The order matters: the first id lives on and the second disappears.
  std::string merge(const Uuid& s, const Uuid& a) {
    return ordered_json{{"survivorId", s.str()}, {"absorbedId", a.str()}}.dump();
  }
  // Flattens blocks into their members and reads the line's slots alone, so paused singers in the
  // pause queue and idle ones don't show up.
  std::vector<std::string> slot_names() {
    std::vector<std::string> out;
    auto s = show().lock();
    for (const auto& slot : s->line.slots)
      for (const auto& e : slot.entries()) out.push_back(e.name);
    return out;
  }
};

TEST_F(MergeCommands, TheEntryNearerTheHeadStaysAndBecomesTheSurvivor) {
  connect_links(true, false);
  add_singer("Zed");
  // Abe, the one to be absorbed, stands second and Sue fourth, so the result tells apart keeping
  // the nearer place from keeping the survivor's own.
  const Uuid a = add_singer("Abe");
  add_singer("Cy");
  const Uuid s = add_singer("Sue");
  const auto s1 = queue_song(s, "ABBA", "Waterloo");
  const auto a1 = queue_song(a, "Blur", "Song 2");
  const auto a2 = queue_song(a, "Pulp", "Common People");
  {
    auto show_ = show().lock();
    // The two entries get different histories, so the merged values show their source: Abe's
    // strike is not carried over, while the later of turns 4 and 2 wins.
    rotation::find_singer_entry(show_->line, a)->strikes = 1;
    rotation::find_singer_entry(show_->line, a)->last_performed_turn = 4;
    rotation::find_singer_entry(show_->line, s)->last_performed_turn = 2;
    // Everything keyed by Abe's id outside his entry is filled in as well, since any of it left
    // behind would point to a singer who no longer exists.
    show_->pause_deadlines[a] = clock_.now();
    show_->pause_expired = {a};
    show_->account_ids[a] = "acct-a";
    show_->line.incoming_identities["tok"]["abe"] = a;
  }

  EXPECT_EQ(ok("merge_singers", merge(s, a)), nullptr);
  // Sue now stands in Abe's second place and her own fourth slot is gone, so nobody between them
  // moves back.
  EXPECT_EQ(slot_names(), (std::vector<std::string>{"Zed", "Sue", "Cy"}));
  const auto merged = entry(s);
  // The survivor's song comes first, followed by the absorbed singer's two in their own order.
  EXPECT_EQ(merged.pocket, (std::vector<rotation::LineSong>{s1, a1, a2}));
  EXPECT_EQ(merged.strikes, 0);
  EXPECT_EQ(merged.last_performed_turn, std::optional<std::uint64_t>(4));
  {
    auto show_ = show().lock();
    EXPECT_EQ(rotation::find_singer_entry(show_->line, a), nullptr);
    // The line keeps the last turn per singer outside the entry too, and both places must agree on
    // 4.
    EXPECT_EQ(show_->line.performed_turns.at(s), 4u);
    EXPECT_TRUE(show_->pause_deadlines.empty());
    EXPECT_TRUE(show_->pause_expired.empty());
    // Sue had no account, so she takes over Abe's. The next test covers the case where both have
    // one.
    EXPECT_EQ(show_->account_ids, (std::map<Uuid, std::string>{{s, "acct-a"}}));
    EXPECT_EQ(show_->line.incoming_identities["tok"]["abe"], s);
  }
  EXPECT_EQ(last_snapshot().line.at(1).names, std::vector<std::string>{"Sue"});
}

TEST_F(MergeCommands, ALineSlotStaysOverThePauseQueueAndBothAccountsKeepTheSurvivors) {
  const Uuid s = add_singer("Sue");
  const Uuid a = add_singer("Abe");
  queue_song(s, "ABBA", "Waterloo");
  queue_song(a, "Blur", "Song 2");
  // Leaves Sue's entry in the pause queue and Abe's as the sole slot in the line, so the two
  // entries sit in different places when they merge.
  ASSERT_TRUE(rotation::set_singer_paused(show().lock()->line, s));  // head: to the pause queue
  {
    auto show_ = show().lock();
    ASSERT_EQ(show_->line.pause_queue.size(), 1u);
    show_->account_ids[s] = "acct-s";
    show_->account_ids[a] = "acct-a";
  }
  ok("merge_singers", merge(s, a));
  auto show_ = show().lock();
  EXPECT_TRUE(show_->line.pause_queue.empty());
  ASSERT_EQ(show_->line.slots.size(), 1u);
  // The slot is Abe's, now under Sue's id. Her paused entry is the one that goes, although she is
  // the survivor.
  EXPECT_EQ(show_->line.slots[0].lone()->singer, s);
  EXPECT_FALSE(show_->line.slots[0].lone()->paused) << "the entry that stays keeps its own flag";
  // A singer holds one account here, so the absorbed singer's is dropped rather than replacing the
  // survivor's.
  EXPECT_EQ(show_->account_ids, (std::map<Uuid, std::string>{{s, "acct-s"}}));
}

TEST_F(MergeCommands, ASharedPendingGroupIsDroppedAndItsSongStaysOnce) {
  const Uuid s = add_singer("Sue");
  const Uuid a = add_singer("Abe");
  queue_song(s, "ABBA", "Waterloo");
  queue_song(a, "Pulp", "Common People");
  const rotation::LineSong duet{Uuid::v4(), Uuid::v4(), "X - Duet"};
  // The duet waits as a pending group of Sue and Abe. Once they are one person it has a single
  // distinct singer, fewer than a group needs.
  ASSERT_TRUE(rotation::add_group_song(show().lock()->line, {s, a}, duet, std::nullopt));
  ok("merge_singers", merge(s, a));
  EXPECT_TRUE(show().lock()->line.pending_groups.empty());
  const auto pocket = entry(s).pocket;
  EXPECT_EQ(std::count(pocket.begin(), pocket.end(), duet), 1);
  // Waterloo, Common People and the duet: one solo song from each side plus the shared song
  // counted once.
  EXPECT_EQ(pocket.size(), 3u);
}

TEST_F(MergeCommands, Refusals) {
  connect_links(true, false);
  const Uuid s = add_singer("Sue");
  const Uuid a = add_singer("Abe");
  queue_song(a, "ABBA", "Waterloo");
  queue_song(s, "Blur", "Song 2");
  // Both ids are malformed, and the error names the survivor, so that one is parsed first.
  EXPECT_EQ(error("merge_singers", R"({"survivorId":"x","absorbedId":"y"})"),
            "Invalid survivor_id: invalid character: found `x` at 1");
  EXPECT_EQ(
      error("merge_singers", ordered_json{{"survivorId", s.str()}, {"absorbedId", "1234"}}.dump()),
      "Invalid absorbed_id: invalid length: found 4");
  // A well-formed id that belongs to nobody gets past parsing and fails on the lookup in the line.
  EXPECT_EQ(error("merge_singers", merge(s, Uuid::v4())), "singer is not in the line");

  // Sue is at the head: her song goes on the mic.
  start_turn();
  // A copy of the whole line with the turn running, to show that the refusal touches nothing in
  // it.
  const auto playing = show().lock()->line;
  EXPECT_EQ(error("merge_singers", merge(s, a)), "a turn is already in progress");
  EXPECT_TRUE(show().lock()->line == playing);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MergeCommands, TwoBlockSeatsCannotMerge) {
  const Uuid s = add_singer("Sue");
  const Uuid a = add_singer("Abe");
  {
    auto show_ = show().lock();
    auto& slots = show_->line.slots;
    // Builds a bare entry with just an id and a name. The second member of each block is made this
    // way from a fresh id and exists nowhere else.
    auto seat = [](const Uuid& id, std::string name) {
      rotation::LineEntry e;
      e.singer = id;
      e.name = std::move(name);
      return e;
    };
    // Removes the singers' own slots first, so that each of them sits in a block and nowhere else.
    slots.clear();
    slots.push_back(rotation::Block{Uuid::v4(),
                                    rotation::LineSong{Uuid::v4(), Uuid::v4(), "A"},
                                    {seat(s, "Sue"), seat(Uuid::v4(), "Xi")},
                                    std::nullopt});
    slots.push_back(rotation::Block{Uuid::v4(),
                                    rotation::LineSong{Uuid::v4(), Uuid::v4(), "B"},
                                    {seat(a, "Abe"), seat(Uuid::v4(), "Yo")},
                                    std::nullopt});
  }
  // Merging would put one singer into two blocks at once. The message names the absorbed singer,
  // not the survivor.
  EXPECT_EQ(error("merge_singers", merge(s, a)),
            "singer " + a.str() + " already has a seat in a group block");
}

TEST_F(MergeCommands, TheSameSingerTwiceChangesNothing) {
  connect_links(true, false);
  const Uuid s = add_singer("Sue");
  queue_song(s, "ABBA", "Waterloo");
  {
    // Fills the same kinds of per-singer records that a real merge moves or clears, plus a manual
    // barrier, so that any clean-up run by mistake would show in the comparison.
    auto show_ = show().lock();
    show_->pause_deadlines[s] = clock_.now();
    show_->pause_expired = {s};
    show_->account_ids[s] = "acct-s";
    show_->line.incoming_order.manual_barriers[s] = rotation::ManualOrder{3, {Uuid::v4()}};
  }
  // Copies the complete show, not just the line, because deadlines, expiry marks and accounts live
  // beside it.
  const show::LineShow before = *show().lock();
  EXPECT_EQ(ok("merge_singers", merge(s, s)), nullptr);
  EXPECT_TRUE(*show().lock() == before);
  // A link is connected, so an empty list means that no snapshot was pushed, not that there was
  // nobody to receive it.
  EXPECT_TRUE(sent().empty());
  // The shared merge itself treats it the same way.
  EXPECT_TRUE(app::merge_singer_entries(*show().lock(), s, s));
  EXPECT_TRUE(*show().lock() == before);
}

}  // namespace
}  // namespace orv::testing
