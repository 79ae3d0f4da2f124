// Playing a chosen request at once: the line's reshuffle, the turn it completes first, the
// player and break music, and the refusals that leave no song playing for no turn.
#include "app/fade_steps.hpp"
#include "app/request_fixture.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

// Plays a chosen request at once and checks the effects together: the order of the line, the turn
// on stage, the player's commands, the break music and the messages sent. Each test fills the line
// with line_of, which also throws away the traffic of that setup, and then calls play_request_now.
// The order of steps inside the command shows in its refusals: some come before anything has
// changed, others after the turn on stage was completed or a pocket reordered. In none of the
// refusals is a new turn left on stage.
class PlayNowCommand : public RequestFixture {
 protected:
  // One singer per name, each with one song titled after them.
  void line_of(std::vector<std::string> names) {
    for (const auto& n : names) {
      add_singer(n);
      request(n, "Band", "Song of " + n);
    }
    clear_sent();
    // Reading the player's commands also takes them out, so this call drops what the setup
    // produced.
    player_commands();
  }
  // at throws when the singer has fewer songs than asked for, which stops the test instead of
  // using a wrong id.
  std::string request_of(std::string_view name, std::size_t at = 0) {
    return entry(name).pocket.at(at).request_id.str();
  }
  shell::Answer play_now(const std::string& request) {
    return call("play_request_now", ordered_json{{"requestId", request}}.dump());
  }
  // Empties the player's queue and keeps the order of the commands. Kinds other than these three
  // are skipped and do not show up in a comparison.
  std::vector<std::string> player_tags() {
    std::vector<std::string> tags;
    for (const auto& c : player_commands()) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, app::player::Play>) tags.push_back("Play");
            if constexpr (std::is_same_v<T, app::player::Stop>) tags.push_back("Stop");
            if constexpr (std::is_same_v<T, app::player::SetVolume>) tags.push_back("SetVolume");
          },
          c);
    }
    return tags;
  }
  std::optional<Uuid> on_stage() {
    auto s = show().lock();
    if (!s->line.in_progress) return std::nullopt;
    return s->line.in_progress->song.request_id;
  }
};

TEST_F(PlayNowCommand, ChosenSingerTakesTheHeadAndThePreviousHeadTheThirdPlace) {
  struct Case {
    std::vector<std::string> line;
    std::vector<std::string> after;
  };
  // The chosen singer moves to the head and the old head goes to third place, so A B C D becomes D
  // B A C. In a line of two, A can only go second, and a singer who is already at the head changes
  // nothing.
  const Case cases[] = {
      {{"A", "B", "C", "D"}, {"D", "B", "A", "C"}},
      {{"A", "B", "D"}, {"D", "B", "A"}},
      {{"A", "D"}, {"D", "A"}},
      {{"D", "A", "B"}, {"D", "A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.size());
    // Clears the turn and the singers of the previous case, which would otherwise still be there.
    ok("reset_session");
    line_of(c.line);
    const std::string chosen = request_of("D");
    auto view = ok("play_request_now", ordered_json{{"requestId", chosen}}.dump());
    EXPECT_EQ(line_names(), c.after);
    EXPECT_EQ(on_stage(), Uuid::parse(chosen).value());
    EXPECT_EQ(view.dump(), R"({"singer_names":["D"],"song_title":"Song of D","song_artist":"Band",)"
                           R"("is_group":false,"has_file":true})");
  }
  // line_of clears the traffic for each case, so these two checks after the loop cover the last
  // case alone.
  EXPECT_EQ(sent_tags(), (std::vector<std::string>{"song_playing", "rotation_update"}));
  EXPECT_EQ(player_tags(), std::vector<std::string>{"Play"});
}

TEST_F(PlayNowCommand, ARequestDeeperInThePocketComesToTheFront) {
  line_of({"A", "B"});
  request("B", "Band", "Second");
  request("B", "Band", "Third");
  const std::string third = request_of("B", 2);
  ASSERT_TRUE(play_now(third).ok);
  EXPECT_EQ(on_stage(), Uuid::parse(third).value());
  const auto pocket = entry("B").pocket;
  // The third song was taken out of the pocket for the turn, and the other two keep their order.
  ASSERT_EQ(pocket.size(), 2u);
  EXPECT_EQ(pocket[0].label, "Band - Song of B");
  EXPECT_EQ(pocket[1].label, "Band - Second");
}

TEST_F(PlayNowCommand, TheTurnOnStageIsCompletedFirst) {
  line_of({"A", "B"});
  ok("start_playing");
  player_commands();
  clear_sent();
  const std::string missing = Uuid::v4().str();
  // The id is well formed but unknown. The turn on stage is completed before the lookup, so the
  // refusal still leaves A's turn ended and logged.
  EXPECT_EQ(play_now(missing).value, "Request not found");
  EXPECT_FALSE(on_stage());
  EXPECT_EQ(show().lock()->performed_log.entries.size(), 1u);
  EXPECT_EQ(sent_tags(), (std::vector<std::string>{"song_completed", "applause_total"}));
  // The finished turn's track does not play on for no turn.
  EXPECT_EQ(player_tags(), std::vector<std::string>{"Stop"});
}

TEST_F(PlayNowCommand, Refusals) {
  line_of({"A", "B"});
  *resume().lock() = show::ResumableTurn{{"A"}, "t", "a", true, 1.0, 0.0f, 1.0f};
  EXPECT_EQ(play_now("12345").value, "Invalid request_id: invalid length: found 5");
  // An id that cannot be parsed is refused before anything changes, so the resumable turn is still
  // there. The group refusal below comes later, after it has been cleared.
  EXPECT_TRUE(resume().lock()->has_value());

  ok("add_group_song_request_by_names", ordered_json{{"singerNames", {"A", "B"}},
                                                     {"songFilepath", "Band - Song of A.zip"},
                                                     {"songTitle", "Duet"},
                                                     {"songArtist", "Band"}}
                                            .dump());
  // The group request's id is taken from its confirmation message, as it is not in the answer used
  // here.
  const std::string group = sent_of<link::RequestConfirmed>().back().request_id;
  EXPECT_EQ(play_now(group).value,
            "Group songs can't jump the line directly \u2014 move the singers up instead");
  EXPECT_FALSE(resume().lock()->has_value());
  EXPECT_FALSE(on_stage());
  EXPECT_TRUE(player_commands().empty());
}

TEST_F(PlayNowCommand, PausedSingersRequestMovesToTheFrontButCannotJump) {
  line_of({"A", "B", "C"});
  request("C", "Band", "Second");
  const std::string second = request_of("C", 1);
  {
    auto s = show().lock();
    auto& line = s->line;
    // C pauses and steps into the pause queue.
    line.slots.back().lone()->paused = true;
    // The slot is moved out and the emptied one popped before it joins the pause queue, so C is
    // never in both places.
    auto slot = std::move(line.slots.back());
    line.slots.pop_back();
    line.pause_queue.push_back(std::move(slot));
  }
  EXPECT_EQ(play_now(second).value, "singer is not in the line");
  // The song was brought to the front of the pocket before the jump was refused, and that change
  // stays.
  EXPECT_EQ(entry("C").pocket.front().request_id.str(), second);
  EXPECT_FALSE(on_stage());
}

TEST_F(PlayNowCommand, WithoutAFileThePlayerIsStoppedAndBreakMusicLeftAlone) {
  line_of({"A", "B"});
  // Without the registered files the request is still valid but has nothing to play.
  song_files().lock()->clear();
  break_music_->playing = true;
  auto view = ok("play_request_now", ordered_json{{"requestId", request_of("B")}}.dump());
  EXPECT_EQ(view.dump(),
            R"({"singer_names":["B"],"song_title":"","song_artist":"","is_group":false,)"
            R"("has_file":false})");
  EXPECT_EQ(player_tags(), std::vector<std::string>{"Stop"});
  EXPECT_TRUE(break_music_->stops.empty());
  // The message to the link uses "Unknown" for the missing title, while the command's own answer
  // leaves it empty.
  EXPECT_EQ(sent_of<link::SongPlaying>().at(0).song_title, "Unknown");
}

TEST_F(PlayNowCommand, CrossfadeOverAPlayingTrack) {
  line_of({"A", "B"});
  set_crossfade(0.03);
  set_player_playing();
  *audio().volume->lock() = 0.5f;
  ASSERT_TRUE(play_now(request_of("B")).ok);
  // The old track fades out on its own thread: its steps, the volume restored, then the song.
  const auto got = take_while_fading(audio());
  // At least one fade step, the restored volume and the Play command must be there, which also
  // keeps the n - 2 and n - 1 indexes below in range.
  ASSERT_GE(got.size(), 3u);
  const std::size_t n = got.size();
  std::vector<float> steps;
  // Everything but the last two commands is a fade step. Writing i + 2 < n avoids subtracting from
  // an unsigned size.
  for (std::size_t i = 0; i + 2 < n; ++i)
    steps.push_back(std::get<app::player::SetVolume>(got[i]).volume);
  EXPECT_TRUE(on_fade_curve(steps, 0.5f, true));
  EXPECT_EQ(got[n - 2], app::PlayerCommand(app::player::SetVolume{0.5f}));
  const auto& play = std::get<app::player::Play>(got[n - 1]).request;
  // The old track has already faded out through the volume steps, so the new one starts without a
  // crossfade of its own.
  EXPECT_EQ(play.crossfade_secs, 0.0);
  EXPECT_EQ(play.song_info->singer_names, std::vector<std::string>{"B"});
}

TEST_F(PlayNowCommand, AClosedPlayerStartsNoTurn) {
  line_of({"A", "B"});
  audio().commands->close();
  EXPECT_EQ(play_now(request_of("B")).value,
            "Audio thread unavailable: sending on a closed channel");
  // The send to the player fails before the turn is committed, so B keeps the song, the break
  // music is not stopped and no message goes out.
  EXPECT_FALSE(on_stage());
  EXPECT_EQ(entry("B").pocket.size(), 1u);
  EXPECT_TRUE(break_music_->stops.empty());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace orv::reqtest
