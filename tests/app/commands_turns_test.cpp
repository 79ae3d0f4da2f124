// Starting, replaying, resuming and completing turns, with what the player, the break music,
// the interface and the show servers are told.
#include <SQLiteCpp/Database.h>

#include "app/commands/song_prefs.hpp"
#include "app/fade_steps.hpp"
#include "app/request_fixture.hpp"
#include "core/song_key.hpp"
#include "rotation/turns.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class TurnCommands : public RequestFixture {
 protected:
  std::vector<app::PlayRequest> plays(const std::vector<app::PlayerCommand>& commands) {
    std::vector<app::PlayRequest> out;
    for (const auto& c : commands)
      if (const auto* p = std::get_if<app::player::Play>(&c)) out.push_back(p->request);
    return out;
  }
  // Waits for the fade thread to hand the player `count` commands in all.
  std::vector<app::PlayerCommand> wait_for_commands(std::size_t count) {
    std::vector<app::PlayerCommand> got;
    while (got.size() < count) {
      auto next = audio().commands->receive(std::chrono::seconds(10));
      if (!next) break;
      got.push_back(std::move(*next));
    }
    return got;
  }
  void save_pref(std::string_view singer, std::string_view artist, std::string_view title,
                 float pitch, float tempo) {
    auto conn = catalog::open_connection(db_path());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(app::write_song_pref(*conn, singer, artist, title, {pitch, tempo}).has_value());
  }
  bool turn_in_progress() { return show().lock()->line.in_progress.has_value(); }
};

TEST_F(TurnCommands, StartPlayingHandsTheSongToThePlayer) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "Abba", "Waterloo");
  request("Bob", "Queen", "Bicycle");
  save_pref("ann", "ABBA", "waterloo", -2.0f, 0.9f);
  show().lock()->current_applause = 7;
  clear_sent();

  EXPECT_EQ(ok("start_playing").dump(),
            R"({"singer_names":["Ann"],"song_title":"Waterloo","song_artist":"Abba",)"
            R"("is_group":false,"has_file":true})");
  const auto sent_to_player = plays(player_commands());
  ASSERT_EQ(sent_to_player.size(), 1u);
  const app::PlayRequest& play = sent_to_player[0];
  EXPECT_EQ(play.path, (library() / "Abba - Waterloo.zip").string());
  EXPECT_EQ(play.song_info, (app::CompletedSongInfo{"Abba", "Waterloo", {"Ann"}, false}));
  EXPECT_EQ(play.crossfade_secs, 3.0);
  EXPECT_EQ(play.pitch, -2.0f);
  EXPECT_EQ(play.tempo, 0.9f);
  EXPECT_FALSE(play.skip_rotation);
  EXPECT_EQ(break_music_->stops, std::vector<double>{3.0});

  EXPECT_TRUE(turn_in_progress());
  EXPECT_EQ(show().lock()->current_applause, 0u);
  EXPECT_EQ(sent_tags(),
            (std::vector<std::string>{"applause_total", "song_playing", "rotation_update"}));
  EXPECT_EQ(sent_of<link::SongPlaying>().at(0).song_title, "Waterloo");

  // A second call replays the same turn: no new applause reset.
  clear_sent();
  EXPECT_EQ(ok("start_playing")["singer_names"], ordered_json({"Ann"}));
  EXPECT_EQ(plays(player_commands()).size(), 1u);
  EXPECT_EQ(sent_tags(), (std::vector<std::string>{"song_playing", "rotation_update"}));
}

// The automatic start after a completion asks for a fresh start only: when another client got
// there first, its turn keeps playing untouched instead of starting its song over.
TEST_F(TurnCommands, FreshOnlyStartLeavesATurnInProgressAlone) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "Abba", "Waterloo");
  request("Bob", "Queen", "Bicycle");
  EXPECT_EQ(ok("start_playing", R"({"freshOnly":true})")["singer_names"], ordered_json({"Ann"}));
  EXPECT_EQ(plays(player_commands()).size(), 1u);
  const auto line = show().lock()->line;
  show().lock()->current_applause = 4;
  clear_sent();

  EXPECT_EQ(error("start_playing", R"({"freshOnly":true})"), "A turn is already in progress");
  EXPECT_TRUE(player_commands().empty());
  EXPECT_EQ(break_music_->stops.size(), 1u);  // only the first start's
  EXPECT_EQ(show().lock()->line, line);
  EXPECT_EQ(show().lock()->current_applause, 4u);
  EXPECT_TRUE(sent_tags().empty());

  // Once that turn is over, the next one starts as usual.
  ok("complete_current");
  EXPECT_EQ(ok("start_playing", R"({"freshOnly":true})")["singer_names"], ordered_json({"Bob"}));
  EXPECT_EQ(plays(player_commands()).size(), 1u);
}

// The host's Stop during the countdown after a song holds for every console: an automatic start
// is refused until the host starts a turn or another turn completes.
TEST_F(TurnCommands, HeldAutoAdvanceRefusesAutomaticStartsUntilTheNextCompletion) {
  add_singer("Ann");
  add_singer("Bob");
  add_singer("Cy");
  request("Ann", "Abba", "Waterloo");
  request("Bob", "Queen", "Bicycle");
  request("Cy", "Toto", "Africa");
  request("Ann", "Europe", "The Final Countdown");
  ok("start_playing");
  ok("complete_current");
  clear_sent();
  (void)player_commands();

  EXPECT_TRUE(ok("hold_auto_advance").is_null());
  EXPECT_EQ(event_names().back(), "auto-advance-held");
  const auto line = show().lock()->line;
  for (int i = 0; i < 2; ++i)  // each console's countdown
    EXPECT_EQ(error("start_playing", R"({"freshOnly":true})"),
              "Auto-advance was stopped by the host");
  EXPECT_FALSE(turn_in_progress());
  EXPECT_EQ(show().lock()->line, line);
  EXPECT_TRUE(player_commands().empty());
  EXPECT_TRUE(sent_tags().empty());

  // The host's own start goes ahead, and the countdown after that turn runs as usual.
  EXPECT_EQ(ok("start_playing")["singer_names"], ordered_json({"Bob"}));
  ok("complete_current");
  EXPECT_EQ(ok("start_playing", R"({"freshOnly":true})")["singer_names"], ordered_json({"Cy"}));

  // A hold lasts for its completion only: after the next one the countdown starts the singer.
  ok("complete_current");
  ok("hold_auto_advance");
  show().lock()->line.turns_completed += 1;  // another song ended by itself
  EXPECT_EQ(ok("start_playing", R"({"freshOnly":true})")["singer_names"], ordered_json({"Ann"}));
}

// A hold names a completed turn by the line's count, which a new show starts over from: the old
// show's hold must not stop the new show's countdown when its count comes round to the same number.
TEST_F(TurnCommands, ANewShowKeepsNoHoldOfTheOldShow) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  ok("start_playing");
  ok("complete_current");
  ok("hold_auto_advance");
  ok("reset_session");

  add_singer("Bob");
  add_singer("Cy");
  request("Bob", "Queen", "Bicycle");
  request("Cy", "Toto", "Africa");
  // The new show's first turn is started by play-now, which leaves a hold as it stands.
  const std::string bob = entry("Bob").pocket.at(0).request_id.str();
  ok("play_request_now", ordered_json{{"requestId", bob}}.dump());
  ok("complete_current");
  EXPECT_EQ(ok("start_playing", R"({"freshOnly":true})")["singer_names"], ordered_json({"Cy"}));
}

TEST_F(TurnCommands, SongWithoutAFileStartsTheTurnWithoutThePlayer) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  song_files().lock()->clear();
  break_music_->playing = true;
  clear_sent();
  EXPECT_EQ(ok("start_playing").dump(),
            R"({"singer_names":["Ann"],"song_title":"Abba - Waterloo","song_artist":"",)"
            R"("is_group":false,"has_file":false})");
  EXPECT_TRUE(player_commands().empty());
  EXPECT_TRUE(break_music_->stops.empty());
  EXPECT_TRUE(turn_in_progress());
  EXPECT_EQ(sent_of<link::SongPlaying>().at(0).song_title, "Unknown");
}

TEST_F(TurnCommands, NothingToStart) {
  EXPECT_EQ(error("start_playing"), "no more singers in the rotation");
  add_singer("Ann");  // nothing queued
  EXPECT_EQ(error("start_playing"), "no more singers in the rotation");
  EXPECT_TRUE(player_commands().empty());
  EXPECT_TRUE(entry("Ann").pocket.empty());
  EXPECT_FALSE(entry("Ann").flagged_no_show);  // a refused start leaves the line as it was
}

TEST_F(TurnCommands, RefusedStartsChangeNothing) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  *resume().lock() = show::ResumableTurn{{"Ann"}, "Waterloo", "Abba", true, 12.0, 0.0f, 1.0f};
  audio().commands->close();
  const auto before = show().lock()->line;
  EXPECT_EQ(error("start_playing"), "Audio thread unavailable: sending on a closed channel");
  EXPECT_EQ(show().lock()->line, before);
  EXPECT_TRUE(break_music_->stops.empty());
  EXPECT_FALSE(resume().lock()->has_value());  // discarded whatever the outcome

  std::filesystem::remove(library() / "Abba - Waterloo.zip");
  EXPECT_EQ(error("start_playing"),
            "Song file not found: " + (library() / "Abba - Waterloo.zip").string() +
                ". Browse/scan the exact karaoke library folder that contains this file.");
  EXPECT_EQ(show().lock()->line, before);
}

TEST_F(TurnCommands, CrossfadeOverBreakMusicFadesTheSongIn) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  set_crossfade(0.03);
  break_music_->playing = true;
  *audio().volume->lock() = 0.8f;
  ok("start_playing");
  // SetVolume 0, Play without crossfade, then the fade's steps up to the old level.
  const auto got = take_while_fading(audio());
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], app::PlayerCommand(app::player::SetVolume{0.0f}));
  ASSERT_TRUE(std::holds_alternative<app::player::Play>(got[1]));
  EXPECT_EQ(std::get<app::player::Play>(got[1]).request.crossfade_secs, 0.0);
  std::vector<float> steps;
  for (std::size_t i = 2; i < got.size(); ++i)
    steps.push_back(std::get<app::player::SetVolume>(got[i]).volume);
  // The fade's own last SetVolume repeats its last step's level.
  if (steps.size() >= 2 && steps[steps.size() - 2] == steps.back()) steps.pop_back();
  EXPECT_TRUE(on_fade_curve(steps, 0.8f, false));
  EXPECT_EQ(steps.back(), 0.8f);
  EXPECT_EQ(break_music_->stops, std::vector<double>{0.03});
}

TEST_F(TurnCommands, GroupTurnAndSkippedSingers) {
  add_singer("Sam");  // nothing queued: skipped on the way
  for (auto* n : {"Ann", "Bob", "Cat"}) add_singer(n);
  write_zip("Queen - Bicycle.zip");
  ok("add_group_song_request_by_names", ordered_json{{"singerNames", {"Ann", "Bob", "Cat"}},
                                                     {"songFilepath", "Queen - Bicycle.zip"},
                                                     {"songTitle", "Bicycle"},
                                                     {"songArtist", "Queen"}}
                                            .dump());
  clear_sent();
  auto view = ok("start_playing");
  EXPECT_EQ(view["singer_names"], ordered_json({"Ann", "Bob", "Cat"}));
  EXPECT_EQ(view["is_group"], true);
  EXPECT_EQ(sent_of<link::SongPlaying>().at(0).singer_name, "Ann + Bob + Cat");
  bool skip_event = false;
  for (const auto& e : events_.events()) {
    if (e.name != "line-skip-events") continue;
    skip_event = true;
    EXPECT_EQ(e.payload["skipped"].at(0)["kind"], "flagged");
    EXPECT_EQ(e.payload["skipped"].at(0)["name"], "Sam");
    EXPECT_EQ(e.payload["skipped"].at(0)["singer_id"], singer_id("Sam").str());
  }
  EXPECT_TRUE(skip_event);
}

TEST_F(TurnCommands, ResumeTurn) {
  EXPECT_EQ(error("resume_turn"), "Nothing to resume");
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  *resume().lock() = show::ResumableTurn{{"Ann"}, "Waterloo", "Abba", true, 83.5, -2.0f, 0.9f};
  EXPECT_EQ(ok("get_resumable_turn").dump(),
            R"({"singer_names":["Ann"],"song_title":"Waterloo","song_artist":"Abba",)"
            R"("has_file":true,"position_secs":83.5,"pitch":-2.0,"tempo":0.9})");

  ok("resume_turn");
  const auto commands = player_commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<app::player::Play>(commands[0]));
  EXPECT_EQ(commands[1], app::PlayerCommand(app::player::SetPitch{-2.0f}));
  EXPECT_EQ(commands[2], app::PlayerCommand(app::player::SetTempo{0.9f}));
  EXPECT_EQ(commands[3], app::PlayerCommand(app::player::Seek{83.5}));
  EXPECT_TRUE(ok("get_resumable_turn").is_null());

  // A turn on stage refuses and forgets the saved turn.
  *resume().lock() = show::ResumableTurn{{"Ann"}, "Waterloo", "Abba", true, 1.0, 0.0f, 1.0f};
  EXPECT_EQ(error("resume_turn"), "A turn is already in progress");
  EXPECT_TRUE(ok("get_resumable_turn").is_null());
}

TEST_F(TurnCommands, ResumeAfterTheShowMovedOn) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  *resume().lock() = show::ResumableTurn{{"Bob"}, "Waterloo", "Abba", true, 1.0, 0.0f, 1.0f};
  EXPECT_EQ(error("resume_turn"), "The show has moved on since the crash");
  EXPECT_TRUE(ok("get_resumable_turn").is_null());
  EXPECT_FALSE(turn_in_progress());
  EXPECT_TRUE(ok("dismiss_resumable_turn").is_null());
}

TEST_F(TurnCommands, CompleteCurrentRollsTheLineAndTellsWhoIsNext) {
  EXPECT_EQ(error("complete_current"), "no turn is in progress");
  EXPECT_TRUE(sent().empty());

  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "Abba", "Waterloo");
  request("Bob", "Queen", "Bicycle");
  ok("start_playing");
  show().lock()->current_applause = 5;
  clear_sent();
  EXPECT_EQ(ok("complete_current"), "Song completed. Next up: Bob");
  EXPECT_EQ(sent_tags(),
            (std::vector<std::string>{"song_completed", "applause_total", "rotation_update"}));
  const auto done = sent_of<link::SongCompleted>().at(0);
  EXPECT_EQ(done.singer_names, std::vector<std::string>{"Ann"});
  EXPECT_EQ(done.title, "Waterloo");
  EXPECT_EQ(done.applause, 5u);
  EXPECT_EQ(line_names(), (std::vector<std::string>{"Bob", "Ann"}));
  {
    auto s = show().lock();
    ASSERT_EQ(s->performed_log.entries.size(), 1u);
    EXPECT_EQ(s->performed_log.entries[0].song_id, song_key_uuid("Abba", "Waterloo"));
    EXPECT_EQ(s->performed_log.entries[0].applause, 5u);
  }

  ok("start_playing");
  song_files().lock()->clear();
  clear_sent();
  EXPECT_EQ(ok("complete_current"), "Song completed. No more singers in the rotation.");
  const auto unnamed = sent_of<link::SongCompleted>().at(0);
  EXPECT_EQ(unnamed.title, "");
  EXPECT_EQ(unnamed.artist, "");
}

TEST_F(TurnCommands, SongPrefLookupFallsBackToNeutral) {
  EXPECT_EQ(app::load_singer_song_pref(db_path(), "Nobody", "A", "B"), (app::SongPref{0.0f, 1.0f}));
  ::testing::internal::CaptureStderr();
  const auto pref = app::load_singer_song_pref(root() / "no-such-dir" / "x.db", "Ann", "A", "B");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pref, (app::SongPref{0.0f, 1.0f}));
  EXPECT_TRUE(err.starts_with("Song pref lookup failed: ")) << err;
}

}  // namespace
}  // namespace orv::reqtest
