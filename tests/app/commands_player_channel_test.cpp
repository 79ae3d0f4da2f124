// The turn commands with a player that does not take its commands: every call answers at once,
// the player's channel takes every start, a closed one answers with its text, and the show is
// never left locked. The
// file and the database are read with the show released.
#include <SQLiteCpp/Database.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/commands/song_prefs.hpp"
#include "app/request_fixture.hpp"

namespace orv::reqtest {
namespace {

using namespace std::chrono_literals;

// Tells when a file is next opened. The start opens a connection of its own to the catalog to
// read the singer's key, after it has released the show: that open is the moment the start
// reaches the database.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& file) : fd_(::inotify_init1(IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN), 0) << file;
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool opened(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_;
};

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
};

TEST_F(PlayerChannelCommands, APlayerThatTakesNothingStillTakesEveryStartAtOnce) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  set_crossfade(0);
  // The player is busy (nothing takes commands here) and 300 pauses wait before the start.
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(app::send_player_command(audio(), app::player::Pause{}));

  const auto start = call_within("start_playing", 10s);
  ASSERT_TRUE(start) << "start_playing did not answer";
  EXPECT_TRUE(start->ok) << start->value;
  EXPECT_TRUE(show_is_free());
  EXPECT_TRUE(show().lock()->line.in_progress.has_value());
  const auto waiting = player_commands();
  ASSERT_EQ(waiting.size(), 301u);
  EXPECT_EQ(std::get<app::player::Play>(waiting.back()).request.song_info->title, "Waterloo");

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
  // A frozen channel never answers; the bound only has to outlast a busy machine's stalls.
  for (int cycle = 0; cycle < 1000; ++cycle) {
    if (entry("Ann").pocket.empty()) request("Ann", "Abba", "Song " + std::to_string(cycle));
    const auto start = call_within("start_playing", 10s);
    ASSERT_TRUE(start) << "start_playing of cycle " << cycle << " did not answer";
    ASSERT_TRUE(start->ok) << start->value;
    const auto complete = call_within("complete_current", 10s);
    ASSERT_TRUE(complete) << "complete_current of cycle " << cycle << " did not answer";
    EXPECT_TRUE(complete->ok) << complete->value;
  }
  // Nothing took the plays; every one waits, in order, and nothing froze.
  const auto waiting = player_commands();
  ASSERT_EQ(waiting.size(), 1000u);
  EXPECT_EQ(std::get<app::player::Play>(waiting.back()).request.song_info->title, "Song 999");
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
  OpenWatch catalog(db_path());
  auto started = std::async(std::launch::async, [this] { return call("start_playing"); });
  EXPECT_TRUE(catalog.opened(20s)) << "the start never reached the database";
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
  OpenWatch catalog(db_path());
  auto started = std::async(std::launch::async, [this] { return call("start_playing"); });
  EXPECT_TRUE(catalog.opened(20s)) << "the start never reached the database";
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
