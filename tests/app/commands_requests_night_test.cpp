// One night driven the way a script drives the headless console (HTTP calls to the browser
// bridge, answered by the dispatcher over the real shared states): singers and songs (solo and a
// duet), turns started and completed, the line rolling over with the guest tax and the lap, the
// duplicate policy and its override, and a fresh show at the end.
#include "app/request_fixture.hpp"
#include "shell/bridge.hpp"
#include "shell/test_client.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

class ShowNight : public RequestFixture {
 protected:
  ShowNight() : bridge_(shell::InvokeKey("night-key"), shell::BridgeOptions{.port = 0}) {
    bridge_.set_invoke_handler(dispatcher().handler());
    auto port = bridge_.start();
    EXPECT_TRUE(port.has_value()) << port.error();
    port_ = port.value_or(0);
  }
  ~ShowNight() override { bridge_.stop(); }

  // {"ok": ...} or {"error": ...}, as the console answers.
  ordered_json invoke(const std::string& command, const ordered_json& args) {
    const auto r = testing::invoke(port_, command, args.dump(), std::string("night-key"));
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return ordered_json::parse(r.body, nullptr, false);
  }
  ordered_json ok(const std::string& command, const ordered_json& args = ordered_json::object()) {
    const ordered_json answer = invoke(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", ordered_json());
  }
  std::string error(const std::string& command, const ordered_json& args = ordered_json::object()) {
    const ordered_json answer = invoke(command, args);
    EXPECT_TRUE(answer.contains("error")) << command << ": " << answer.dump();
    return answer.value("error", std::string());
  }
  ordered_json song(std::string_view singer, std::string_view title) {
    const std::string file = std::string(title) + ".zip";
    write_zip(file);
    return ordered_json{{"singerName", singer},
                        {"songFilepath", file},
                        {"songTitle", title},
                        {"songArtist", "Band"}};
  }
  bool lap_flags_clear() {
    auto s = show().lock();
    for (const auto& slot : s->line.slots)
      for (const auto& e : slot.entries())
        if (e.had_turn_this_lap) return false;
    return true;
  }

  shell::Bridge bridge_;
  std::uint16_t port_ = 0;
};

TEST_F(ShowNight, ANightAtTheMic) {
  ok("set_guest_tax", {{"percent", 50}});
  for (auto* name : {"Ann", "Bob", "Cat", "Dan"}) ok("add_singer", {{"name", name}});
  ok("add_song_request", song("Bob", "Bob Song"));
  ok("add_song_request", song("Cat", "Cat Song"));
  auto duet = song("", "Duet");
  duet.erase("singerName");
  duet["singerNames"] = {"Ann", "Dan"};
  ok("add_group_song_request_by_names", duet);

  EXPECT_EQ(ok("start_playing")["singer_names"], ordered_json({"Bob"}));
  EXPECT_EQ(ok("complete_current"), "Song completed. Next up: Cat");
  EXPECT_EQ(ok("start_playing")["singer_names"], ordered_json({"Cat"}));
  EXPECT_EQ(ok("complete_current"), "Song completed. Next up: Ann + Dan");

  auto started = ok("start_playing");
  EXPECT_EQ(started["singer_names"], ordered_json({"Ann", "Dan"}));
  EXPECT_EQ(started["is_group"], true);

  // Bob asks for the duet's song: refused tonight, then let through by the host.
  auto again = song("Bob", "Duet");
  EXPECT_EQ(error("add_song_request", again),
            "\"Band - Duet\" has already been performed or is queued tonight (duplicate policy)");
  again["forceDuplicate"] = true;
  ok("add_song_request", again);

  EXPECT_EQ(ok("complete_current"), "Song completed. Next up: Bob");
  // The lead goes to the end; the guest is seated half-way back by the 50 % guest tax.
  EXPECT_EQ(line_names(), (std::vector<std::string>{"Bob", "Dan", "Cat", "Ann"}));
  // Everybody has sung once: the lap rolled over.
  EXPECT_TRUE(lap_flags_clear());
  EXPECT_EQ(show().lock()->performed_log.entries.size(), 3u);
  EXPECT_EQ(ok("start_playing")["singer_names"], ordered_json({"Bob"}));

  EXPECT_TRUE(ok("reset_session").is_null());
  EXPECT_TRUE(line_names().empty());
  EXPECT_EQ(ok("get_guest_tax"), 50);
  EXPECT_EQ(error("start_playing"), "no more singers in the rotation");
}

}  // namespace
}  // namespace orv::reqtest
