// The duplicate policy, direct messages, tip thanks and the reset to a fresh show.
#include <fstream>

#include "app/request_fixture.hpp"
#include "show/session_file.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;
using rotation::DuplicatePolicy;

// Runs the session commands against the fixture's shared state and checks what each leaves behind:
// the policy and line in the show, the messages sent over the lan and cloud links, and the
// commands queued for the player. Tests that expect an exact list of messages or player commands
// clear the earlier ones first. Time for the cooldown comes from the fixture's clock, while the
// fade test waits in real time.
class SessionCommands : public RequestFixture {};

TEST_F(SessionCommands, DuplicatePolicyModes) {
  struct Case {
    const char* args;
    std::optional<DuplicatePolicy> stored;  // none: refused, the policy unchanged
  };
  // Off ignores its minutes, a cooldown of 0 is raised to 1, and null minutes become 120. Mode
  // words are matched exactly, so "Off" and "session_ban" are refused.
  const Case cases[] = {
      {R"({"mode":"off","minutes":5})", DuplicatePolicy::off()},
      {R"({"mode":"session"})", DuplicatePolicy::session_ban()},
      {R"({"mode":"cooldown","minutes":45})", DuplicatePolicy::cooldown(45)},
      {R"({"mode":"cooldown","minutes":0})", DuplicatePolicy::cooldown(1)},
      {R"({"mode":"cooldown","minutes":null})", DuplicatePolicy::cooldown(120)},
      {R"({"mode":"session_ban"})", std::nullopt},
      {R"({"mode":"Off"})", std::nullopt},
      {R"({"mode":""})", std::nullopt},
  };
  for (const auto& c : cases) {
    // No case stores 7 minutes, so starting from it each time shows both that an accepted mode
    // replaced the policy and that a refused one left it alone.
    show().lock()->duplicate_policy = DuplicatePolicy::cooldown(7);
    auto answer = call("set_duplicate_policy", c.args);
    const auto mode = ordered_json::parse(c.args)["mode"].get<std::string>();
    if (c.stored) {
      EXPECT_TRUE(answer.ok && answer.value.is_null()) << c.args;
      EXPECT_EQ(show().lock()->duplicate_policy, *c.stored) << c.args;
    } else {
      EXPECT_EQ(answer.value, "Unknown duplicate policy mode: " + mode);
      EXPECT_EQ(show().lock()->duplicate_policy, DuplicatePolicy::cooldown(7)) << c.args;
    }
  }
  // A negative number is refused while the arguments are read, so it is not raised to 1 as zero
  // is.
  EXPECT_TRUE(error("set_duplicate_policy", R"({"mode":"cooldown","minutes":-1})")
                  .starts_with("invalid args `minutes`"));
}

TEST_F(SessionCommands, CooldownLetsASongBackAfterItsTime) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "Abba", "Waterloo");
  ok("set_duplicate_policy", R"({"mode":"cooldown","minutes":30})");
  ok("start_playing");
  ok("complete_current");
  const ordered_json args{{"singerName", "Bob"},
                          {"songFilepath", "Abba - Waterloo.zip"},
                          {"songTitle", "Waterloo"},
                          {"songArtist", "Abba"}};
  EXPECT_EQ(error("add_song_request", args.dump()),
            "\"Abba - Waterloo\" has already been performed or is queued tonight (duplicate "
            "policy)");
  // 31 minutes is just past the 30-minute cooldown, so the same arguments that were refused above
  // now pass.
  clock_.advance(std::chrono::minutes(31));
  EXPECT_TRUE(call("add_song_request", args.dump()).ok);
}

TEST_F(SessionCommands, DirectMessagesAndTipThanks) {
  // An empty text is still sent, and leaving out allowReply means replies are allowed.
  ok("send_direct_message_cmd", R"({"singerName":"Ann","text":""})");
  ok("send_direct_message_cmd", R"({"singerName":"Ann","text":"Up next!","allowReply":false})");
  const auto lan = sent_of<link::DirectMessageToSinger>("lan");
  const auto cloud = sent_of<link::DirectMessageToSinger>("cloud");
  ASSERT_EQ(lan.size(), 2u);
  ASSERT_EQ(cloud.size(), 2u);
  EXPECT_TRUE(lan[0].allow_reply);
  EXPECT_FALSE(lan[1].allow_reply);
  EXPECT_EQ(lan[1].text, "Up next!");
  // One command uses one message id on both links, and the next command gets a new one.
  EXPECT_EQ(lan[0].message_id, cloud[0].message_id);
  EXPECT_NE(lan[0].message_id, lan[1].message_id);
  EXPECT_TRUE(lan[0].message_id.starts_with("msg-"));
  // Four characters for "msg-" leave 36, the length of a UUID written with hyphens.
  EXPECT_EQ(lan[0].message_id.size(), 40u);

  clear_sent();
  ok("broadcast_tip_thank_you_cmd", R"({"singerName":"Bob","amount":"$5.00 "})");
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].link, "lan");
  // The amount goes out as given, with its trailing space.
  EXPECT_EQ(std::get<link::BroadcastTipThankYou>(all[1].message),
            (link::BroadcastTipThankYou{"Bob", "$5.00 "}));

  // Having no link to send on is not an error for the command.
  disconnect_links();
  EXPECT_TRUE(ok("send_direct_message_cmd", R"({"singerName":"Ann","text":"x"})").is_null());
}

TEST_F(SessionCommands, ResetStartsAFreshShowKeepingHowTheLineLetsPeopleIn) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");
  ok("start_playing");
  {
    // Each value set here differs from what a fresh show has, so the checks after the reset can
    // tell kept from restored. The block releases the lock before the command needs the same
    // state.
    auto s = show().lock();
    s->line.guest_tax = 0;
    s->line.join_policy = rotation::JoinPolicy::EndOfLap;
    s->line.alternation = rotation::Alternation{7, false};
    s->duplicate_policy = DuplicatePolicy::off();
    s->blocked_songs["k"] = "A - B";
  }
  pending().lock()->push_back(nlohmann::json{{"key", "x"}});
  *resume().lock() = show::ResumableTurn{};
  // The file's place is derived from the catalog path. The braces around the stream below close
  // it, so the file is on disk before the reset has to delete it.
  const auto session_file = show::session_file_path(db_path());
  { std::ofstream(session_file) << "{}"; }
  const auto generation = states().try_get<app::SessionGenerationState>()->current();
  const auto fades = audio().fade_generation->load();
  // Takes out what the player was sent so far, so that the list compared after the reset holds
  // only the reset's own Stop.
  player_commands();
  clear_sent();

  EXPECT_TRUE(ok("reset_session").is_null());
  {
    auto s = show().lock();
    EXPECT_TRUE(s->line.slots.empty());
    EXPECT_FALSE(s->line.in_progress);
    // The guest tax goes from 0 back to 1 and the alternation from 7 to 4, while the join policy
    // stays at EndOfLap.
    EXPECT_EQ(s->line.guest_tax, 1);
    EXPECT_EQ(s->line.join_policy, rotation::JoinPolicy::EndOfLap);
    EXPECT_EQ(s->line.alternation, (rotation::Alternation{4, false}));
    EXPECT_EQ(s->duplicate_policy, DuplicatePolicy::session_ban());
    EXPECT_TRUE(s->blocked_songs.empty());
  }
  EXPECT_TRUE(song_files().lock()->empty());
  EXPECT_TRUE(pending().lock()->empty());
  EXPECT_FALSE(resume().lock()->has_value());
  EXPECT_EQ(states().try_get<app::SessionGenerationState>()->current(), generation + 1);
  EXPECT_GT(audio().fade_generation->load(), fades);
  EXPECT_EQ(player_commands(), std::vector<app::PlayerCommand>{app::player::Stop{}});
  // The emptied line goes out before the ban list, in the same order on both links.
  EXPECT_EQ(sent_tags("lan"), (std::vector<std::string>{"rotation_update", "set_banned_singers"}));
  EXPECT_EQ(sent_tags("cloud"), sent_tags("lan"));
  EXPECT_TRUE(sent_of<link::SetBannedSingers>().at(0).banned.empty());
  EXPECT_EQ(event_names().back(), "session-reset");
  EXPECT_FALSE(std::filesystem::exists(session_file));

  // Again, with no session file and no host link.
  disconnect_links();
  EXPECT_TRUE(ok("reset_session").is_null());
}

TEST_F(SessionCommands, AResetEndsARunningFadeBeforeItStartsTheOldSong) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "Abba", "Waterloo");
  request("Bob", "Queen", "Bicycle");
  // The crossfade length and a player that is already playing are both set before the request, so
  // that it begins a fade and the reset lands in the middle of it.
  set_crossfade(1.5);
  set_player_playing();
  ASSERT_TRUE(call("play_request_now",
                   ordered_json{{"requestId", entry("Bob").pocket[0].request_id.str()}}.dump())
                  .ok);
  ok("reset_session");
  // The fade would have started the song after 1.5 s; give it time to prove it never does.
  std::vector<app::PlayerCommand> later;
  // Each wait lasts up to 2.5 s, longer than the 1.5 s fade, and starts again after every command
  // received, so a late Play would still be caught.
  while (auto next = audio().commands->receive(std::chrono::milliseconds(2500)))
    later.push_back(std::move(*next));
  // Other player commands may arrive, such as the reset's Stop; only a Play would mean the fade
  // outlived the reset.
  for (const auto& c : later) EXPECT_FALSE(std::holds_alternative<app::player::Play>(c));
}

}  // namespace
}  // namespace orv::reqtest
