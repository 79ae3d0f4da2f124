// The turn commands with a player that does not take its commands: every call answers at once,
// with a clear text when the channel is full or closed, and the show is never left locked. The
// file and the database are read with the show released.
#include <SQLiteCpp/Database.h>

#include <future>
#include <thread>

#include "app/commands/song_prefs.hpp"
#include "app/request_fixture.hpp"

namespace orv::reqtest {
namespace {

using namespace std::chrono_literals;

class PlayerChannelCommands : public RequestFixture {
 protected:
  // The call's answer, or none when it did not come within `limit`. A call stuck on the channel
  // is freed by closing it, so a failing test still ends.
  std::optional<shell::Answer> call_within(std::string_view name, std::chrono::milliseconds limit,
                                           std::string args = "{}") {
    auto answer = std::async(std::launch::async,
                             [this, n = std::string(name), args] { return call(n, args); });
    if (answer.wait_for(limit) == std::future_status::ready) return answer.get();
    audio().commands->close();
    answer.wait();
    return std::nullopt;
  }
  // The show's lock can be taken from another thread.
  bool show_is_free() {
    auto taken = std::async(std::launch::async, [this] { (void)show().lock(); });
    return taken.wait_for(5s) == std::future_status::ready;
  }
  void fill_channel() {
    while (app::send_player_command(audio(), app::player::Pause{})) {
    }
  }
};

TEST_F(PlayerChannelCommands, AFullChannelAnswersAtOnceAndChangesNothing) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  set_crossfade(0);
  fill_channel();
  ASSERT_EQ(audio().commands->size(), app::PlayerChannel::kCapacity);
  const auto line_before = show().lock()->line;

  for (const char* name : {"start_playing", "resume_turn"}) {
    if (std::string(name) == "resume_turn")
      *resume().lock() = show::ResumableTurn{{"Ann"}, "Waterloo", "Abba", true, 10.0, 0, 1};
    const auto answer = call_within(name, 10s);
    ASSERT_TRUE(answer) << name << " did not answer";
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value,
              "Audio thread unavailable: the karaoke player is not taking commands (256 are "
              "waiting)");
    EXPECT_TRUE(show_is_free());
    EXPECT_EQ(show().lock()->line, line_before);
  }
  // The reset still ends at once: its Stop is simply not taken.
  const auto reset = call_within("reset_session", 10s);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(reset->ok);
  EXPECT_TRUE(show_is_free());
}

TEST_F(PlayerChannelCommands, AClosedChannelAnswersWithItsText) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  audio().commands->close();
  const auto answer = call_within("start_playing", 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, "Audio thread unavailable: sending on a closed channel");
  EXPECT_TRUE(show_is_free());
  EXPECT_FALSE(show().lock()->line.in_progress.has_value());
}

TEST_F(PlayerChannelCommands, AThousandStartAndCompleteCyclesWithThePlayerStoppedAllAnswer) {
  add_singer("Ann");
  set_crossfade(0);
  int started = 0;
  int refused = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    if (entry("Ann").pocket.empty()) request("Ann", "Abba", "Song " + std::to_string(cycle));
    const auto start = call_within("start_playing", 1s);
    ASSERT_TRUE(start) << "start_playing of cycle " << cycle << " did not answer";
    if (start->ok) {
      ++started;
    } else {
      ++refused;
      EXPECT_EQ(start->value,
                "Audio thread unavailable: the karaoke player is not taking commands (256 are "
                "waiting)");
    }
    const auto complete = call_within("complete_current", 1s);
    ASSERT_TRUE(complete) << "complete_current of cycle " << cycle << " did not answer";
    EXPECT_EQ(complete->ok, start->ok) << complete->value;
  }
  // The channel filled after 256 plays; nothing took them, and nothing froze.
  EXPECT_EQ(started, 256);
  EXPECT_EQ(refused, 744);
  EXPECT_EQ(audio().commands->size(), app::PlayerChannel::kCapacity);
  EXPECT_TRUE(show_is_free());
}

TEST_F(PlayerChannelCommands, TheSavedKeyIsReadWithTheShowReleased) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  // Another writer holds the database while it creates the key table and saves Ann's key: the
  // lookup, which must create the table too, waits for it.
  SQLite::Database writer(db_path().string(), SQLite::OPEN_READWRITE);
  writer.exec("BEGIN EXCLUSIVE");
  ASSERT_TRUE(app::write_song_pref(writer, "Ann", "Abba", "Waterloo", {-2.0f, 0.9f}));
  auto started = std::async(std::launch::async, [this] { return call("start_playing"); });
  std::this_thread::sleep_for(300ms);  // time for the call to reach the database
  {
    // Taken while the start waits on the database, not after it.
    auto taken = std::async(std::launch::async, [this] { (void)show().lock(); });
    ASSERT_EQ(taken.wait_for(3s), std::future_status::ready);
  }
  EXPECT_NE(started.wait_for(0s), std::future_status::ready);
  writer.exec("COMMIT");
  const shell::Answer answer = started.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  const auto commands = player_commands();
  ASSERT_EQ(commands.size(), 1u);
  const auto& play = std::get<app::player::Play>(commands[0]).request;
  EXPECT_FLOAT_EQ(play.pitch, -2.0f);
  EXPECT_FLOAT_EQ(play.tempo, 0.9f);
}

TEST_F(PlayerChannelCommands, AStartWhoseTurnChangedMeanwhileLooksAgain) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "Abba", "Waterloo");
  request("Bob", "Queen", "Bicycle");
  SQLite::Database writer(db_path().string(), SQLite::OPEN_READWRITE);
  writer.exec("BEGIN EXCLUSIVE");
  ASSERT_TRUE(app::write_song_pref(writer, "Bob", "Queen", "Bicycle", {1.0f, 1.0f}));
  auto started = std::async(std::launch::async, [this] { return call("start_playing"); });
  std::this_thread::sleep_for(300ms);
  // While the start reads the database, Bob moves to the head of the line.
  ok("move_singer", R"({"singerId":")" + singer_id("Bob").str() + R"(","toSlot":0})");
  writer.exec("COMMIT");
  const shell::Answer answer = started.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["singer_names"], nlohmann::ordered_json::array({"Bob"}));
  const auto commands = player_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<app::player::Play>(commands[0]).request.song_info->title, "Bicycle");
  EXPECT_FLOAT_EQ(std::get<app::player::Play>(commands[0]).request.pitch, 1.0f);
}

}  // namespace
}  // namespace orv::reqtest
