// The song-completion broadcast and the applause reset.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Checks what goes out when a song ends and when the applause is reset. The commands speak to two
// audiences: the phones through the links, whose messages are compared by tag and order, and the
// interface through events, which are compared as text. Both commands announce a total of zero
// while leaving the show's stored figure alone.
class CompletionCommands : public CommandFixture {
 protected:
  CompletionCommands() { app::register_singer_commands(registry(), clock_); }

  // Joins each event's name and JSON payload with a space, so one string comparison covers both.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : events_.events()) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
};

TEST_F(CompletionCommands, EachLinkGetsCompletionSnapshotAndApplauseInThatOrder) {
  connect_links();
  add_singer("Ann");
  // A figure other than zero proves that the zero sent below is not read from the show.
  show().lock()->current_applause = 9;
  EXPECT_EQ(ok("broadcast_song_completed",
               R"({"singerNames":["Ann","Ben"],"artist":"ABBA","title":"Waterloo",)"
               R"("applause":12,"wasBand":true})"),
            nullptr);
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "song_completed"},
                               {"cloud", "song_completed"},
                               {"lan", "rotation_update"},
                               {"cloud", "rotation_update"},
                               {"lan", "applause_total"},
                               {"cloud", "applause_total"}}));
  // Index 1 is the cloud copy, which must carry the same content as the one for lan.
  EXPECT_EQ(sent_of<link::SongCompleted>().at(1).second,
            (link::SongCompleted{{"Ann", "Ben"}, "ABBA", "Waterloo", 12, true}));
  EXPECT_EQ(sent_of<link::ApplauseTotal>().at(0).second, link::ApplauseTotal{0});
  EXPECT_EQ(event_names(), std::vector<std::string>{"applause-count 0"});
  EXPECT_EQ(show().lock()->current_applause, 9u) << "the show's own figure is not touched";
}

TEST_F(CompletionCommands, OptionalArgumentsDefaultAndAnEmptyListIsFine) {
  connect_links(true, false);
  // Applause is left out and wasBand is null: they become 0 and false.
  ok("broadcast_song_completed", R"({"singerNames":[],"artist":"A","title":"T","wasBand":null})");
  EXPECT_EQ(sent_of<link::SongCompleted>().at(0).second,
            (link::SongCompleted{{}, "A", "T", 0, false}));
  // One link gets each of the three messages once.
  EXPECT_EQ(sent_tags().size(), 3u);
  EXPECT_EQ(error("broadcast_song_completed", R"({"singerNames":[],"artist":"A"})"),
            "command broadcast_song_completed missing required key title");
}

TEST_F(CompletionCommands, WithoutLinksTheInterfaceIsStillTold) {
  // No link is connected here, so the event is the only trace of the command.
  ok("broadcast_song_completed", R"({"singerNames":["Ann"],"artist":"A","title":"T"})");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(event_names(), std::vector<std::string>{"applause-count 0"});
}

TEST_F(CompletionCommands, ResetApplauseSendsOnlyTheZeroTotal) {
  connect_links();
  show().lock()->current_applause = 4;
  EXPECT_EQ(ok("reset_applause"), nullptr);
  // Unlike a completed song, a reset sends no snapshot.
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "applause_total"}, {"cloud", "applause_total"}}));
  EXPECT_EQ(event_names(), std::vector<std::string>{"applause-count 0"});
  EXPECT_EQ(show().lock()->current_applause, 4u);
}

}  // namespace
}  // namespace orv::testing
