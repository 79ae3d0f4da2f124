// Pausing and unpausing singers by stage name, and the rotation snapshot that follows.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "rotation/placement.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

// Exercises pause_singer and unpause_singer, which find a singer by stage name, and checks the
// paused flag, the deadline, the expiry marks and the snapshots pushed to the links. Where the
// entry ends up depends on its place: the head of the line goes to the pause queue, while somebody
// further back keeps their slot. Time comes from the fixture's clock, so deadlines can be compared
// exactly and moved on with advance(). Tests that look at pushes connect links first, and
// clear_sent() drops what the setup produced.
class PauseCommands : public CommandFixture {
 protected:
  PauseCommands() { app::register_singer_commands(registry(), clock_); }

  // Serves both commands, as they take the same single argument.
  std::string pause(std::string_view name) {
    return nlohmann::ordered_json{{"singerName", name}}.dump();
  }
  // Gives nullopt for a singer without a deadline, which lets tests tell "never set" or "cleared"
  // from a wrong time.
  std::optional<SysTime> deadline(const Uuid& singer) {
    auto s = show().lock();
    auto it = s->pause_deadlines.find(singer);
    return it == s->pause_deadlines.end() ? std::nullopt : std::optional(it->second);
  }
};

TEST_F(PauseCommands, NamesMatchIgnoringCaseAndSurroundingSpaceOnly) {
  add_singer("Alice");
  add_singer("Zoë");
  // Case folding goes beyond ASCII, so "ZOË" finds Zoë, but accents count and "Zoe" does not.
  // Space is ignored at the ends alone, which is why "Al ice" fails.
  struct Case {
    const char* query;
    bool found;
  } cases[] = {{"  ALICE \t", true}, {"alice", true}, {"Al ice", false},
               {"Zoe", false},       {"ZOË", true},   {" Bob ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto a = call("pause_singer", pause(c.query));
    EXPECT_EQ(a.ok, c.found) << a.value.dump();
    if (!c.found) {
      // The error repeats the query exactly as sent, so " Bob " keeps the spaces that the lookup
      // ignored.
      EXPECT_EQ(a.value, std::string("Singer not found: ") + c.query);
    }
  }
}

TEST_F(PauseCommands, PauseSetsAnHourLongDeadlineAndPushesTheSnapshotToEachLink) {
  connect_links();
  const Uuid a = add_singer("Ann");
  add_singer("Ben");
  const Uuid c = add_singer("Cat");

  EXPECT_EQ(ok("pause_singer", pause("cat")), nullptr);
  EXPECT_TRUE(entry(c).paused);
  EXPECT_EQ(deadline(c), clock_.now() + 3600s);
  // Ann was not named and must have no deadline of her own.
  EXPECT_FALSE(deadline(a));

  using Tags = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "rotation_update"}, {"cloud", "rotation_update"}}));
  // Third in line, so the slot stays where it is with its paused flag set.
  const auto snapshot = last_snapshot();
  ASSERT_EQ(snapshot.line.size(), 3u);
  EXPECT_TRUE(snapshot.line[2].paused);
  EXPECT_TRUE(snapshot.pause_queue.empty());

  // A second pause renews the deadline from the new moment.
  clock_.advance(10min);
  EXPECT_EQ(ok("pause_singer", pause("Cat")), nullptr);
  EXPECT_EQ(deadline(c), clock_.now() + 3600s);
}

TEST_F(PauseCommands, PausingTheHeadOfTheLineMovesItToThePauseQueueAtOnce) {
  connect_links(true, false);
  const Uuid a = add_singer("Ann");
  add_singer("Ben");
  ok("pause_singer", pause("Ann"));
  auto s = show().lock();
  ASSERT_EQ(s->line.pause_queue.size(), 1u);
  EXPECT_EQ(s->line.pause_queue[0].lone()->singer, a);
  // Ben is the one slot left: Ann's was moved, not copied.
  EXPECT_EQ(s->line.slots.size(), 1u);
}

TEST_F(PauseCommands, PerformersCannotBePausedAndNothingIsSent) {
  connect_links();
  const Uuid lead = add_singer("Ann");
  const Uuid guest = add_singer("Ben");
  queue_song(lead, "ABBA", "Waterloo");
  start_turn();
  // Makes Ben a performer of the running turn, so that the refusal is tested for an extra as well
  // as for the lead.
  ok("set_current_song_extras", R"({"extraNames":["Ben"]})");
  // Drops the pushes made so far; otherwise the empty check at the end would count them.
  clear_sent();

  for (const char* name : {"ann", " Ben "}) {
    EXPECT_EQ(error("pause_singer", pause(name)),
              std::string("Can't pause ") + name + " \u2014 they're singing right now");
  }
  EXPECT_FALSE(deadline(lead));
  EXPECT_FALSE(deadline(guest));
  // The refusal comes before any change, so neither a deadline nor the paused flag may be left on
  // a performer.
  EXPECT_FALSE(entry(guest).paused);
  EXPECT_TRUE(sent().empty());
}

TEST_F(PauseCommands, AnIdleSingerCanBePaused) {
  const Uuid idle = add_singer("Ivy");
  {
    auto s = show().lock();
    // Ivy has no song, so auto removal moves her out of the line. The pause must then find her in
    // the idle list.
    s->line.auto_remove_empty = true;
    rotation::auto_remove_empty_singers(s->line);
    ASSERT_EQ(s->line.idle_singers.size(), 1u);
  }
  ok("pause_singer", pause("Ivy"));
  EXPECT_TRUE(entry(idle).paused);
  EXPECT_EQ(deadline(idle), clock_.now() + 3600s);
}

TEST_F(PauseCommands, UnpauseClearsTheDeadlineAndTheExpiryMarkAndReturnsTheSlot) {
  connect_links(true, false);
  const Uuid a = add_singer("Ann");
  const Uuid b = add_singer("Ben");
  ok("pause_singer", pause("Ann"));
  // With Ann gone to the pause queue Ben is the head, so he follows her there and the line is
  // empty.
  ok("pause_singer", pause("Ben"));
  // Both marks are set by hand, to show that unpausing Ann takes out hers and leaves Ben's.
  show().lock()->pause_expired = {b, a};
  clear_sent();

  EXPECT_EQ(ok("unpause_singer", pause("ANN")), nullptr);
  {
    auto s = show().lock();
    EXPECT_FALSE(s->pause_deadlines.contains(a));
    EXPECT_TRUE(s->pause_deadlines.contains(b));
    EXPECT_EQ(s->pause_expired, std::vector<Uuid>{b});
  }
  EXPECT_FALSE(entry(a).paused);
  const auto snapshot = last_snapshot();
  // Ann is back in a slot while Ben still waits in the pause queue, hence a line of one.
  ASSERT_EQ(snapshot.line.size(), 1u);
  EXPECT_EQ(snapshot.line[0].names, std::vector<std::string>{"Ann"});

  // Unpausing somebody who is not paused is no error, and still tells the phones.
  clear_sent();
  EXPECT_EQ(ok("unpause_singer", pause("Ann")), nullptr);
  EXPECT_EQ(sent().size(), 1u);
  // The double space is right: one belongs to the message and one to the name, which comes back
  // untrimmed.
  EXPECT_EQ(error("unpause_singer", pause(" nobody")), "Singer not found:  nobody");
  // A name as long as a phone could send comes back cut to a readable length.
  const std::string long_name(300, 'n');
  // Of the 300 letters 80 are kept, and the ellipsis marks the cut. Both commands must shorten the
  // name alike.
  const std::string cut = "Singer not found: " + std::string(80, 'n') + "\u2026";
  EXPECT_EQ(error("pause_singer", pause(long_name)), cut);
  EXPECT_EQ(error("unpause_singer", pause(long_name)), cut);
}

TEST_F(PauseCommands, WithoutHostLinksNothingIsBuiltOrSent) {
  // No connect_links() here: the commands must succeed even with nobody to push to.
  add_singer("Ann");
  EXPECT_EQ(ok("pause_singer", pause("Ann")), nullptr);
  EXPECT_EQ(ok("unpause_singer", pause("Ann")), nullptr);
  EXPECT_TRUE(sent().empty());
}

TEST_F(PauseCommands, ArgumentsAreTheFamilysToCheck) {
  // A missing key and a value of the wrong type are worded differently, and both messages name the
  // command that was called.
  EXPECT_EQ(error("pause_singer", "{}"), "command pause_singer missing required key singerName");
  EXPECT_EQ(error("unpause_singer", R"({"singerName":3})"),
            "invalid args `singerName` for command `unpause_singer`: invalid type: integer `3`, "
            "expected a string");
}

}  // namespace
}  // namespace orv::testing
