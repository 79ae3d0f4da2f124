// The singer commands driven the way a script drives the headless console: HTTP calls to the
// browser bridge, answered by the dispatcher over the real shared states.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "shell/bridge.hpp"
#include "shell/test_client.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

class ConsoleScript : public CommandFixture {
 protected:
  ConsoleScript() : bridge_(shell::InvokeKey("test-key"), shell::BridgeOptions{.port = 0}) {
    app::register_singer_commands(registry(), clock_);
    bridge_.set_invoke_handler(dispatcher().handler());
    auto port = bridge_.start();
    EXPECT_TRUE(port.has_value()) << port.error();
    port_ = port.value_or(0);
  }
  ~ConsoleScript() override { bridge_.stop(); }

  // One call as a script makes it; the parsed {"ok": ...} or {"error": ...} answer.
  ordered_json invoke(const std::string& command, const ordered_json& args) {
    const auto r = testing::invoke(port_, command, args.dump(), std::string("test-key"));
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return ordered_json::parse(r.body, nullptr, false);
  }
  ordered_json result(const std::string& command,
                      const ordered_json& args = ordered_json::object()) {
    const ordered_json answer = invoke(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", ordered_json());
  }

  shell::Bridge bridge_;
  std::uint16_t port_ = 0;
};

TEST_F(ConsoleScript, AddSetPolicyMovePauseMergeAndReadTheLineBack) {
  const auto ann = result("add_singer", {{"name", "Ann"}}).get<std::string>();
  const auto ben = result("add_singer", {{"name", "Ben"}}).get<std::string>();
  const auto cat = result("add_singer", {{"name", "Cat"}}).get<std::string>();
  EXPECT_EQ(result("set_join_policy", {{"policy", "end-of-lap"}}), "end-of-lap");
  EXPECT_EQ(result("move_singer", {{"singerId", cat}, {"toSlot", 0}}), nullptr);
  EXPECT_EQ(result("pause_singer", {{"singerName", "ben"}}), nullptr);
  EXPECT_EQ(result("merge_singers", {{"survivorId", ann}, {"absorbedId", cat}}), nullptr);

  const ordered_json view = result("get_line_view");
  // Cat was moved to the head and Ann folded into her place; Ben, third when he paused, keeps
  // his place with the flag.
  std::vector<std::string> line;
  for (const auto& row : view["slots"]) line.push_back(row["names"][0]);
  EXPECT_EQ(line, (std::vector<std::string>{"Ann", "Ben"}));
  EXPECT_EQ(view["slots"][0]["singer_ids"][0], ann);
  EXPECT_EQ(view["slots"][1]["singer_ids"][0], ben);
  EXPECT_EQ(view["slots"][1]["paused"], true);
  EXPECT_EQ(view["pause_queue"], ordered_json::array());
  EXPECT_EQ(result("get_join_policy"), "end-of-lap");

  const ordered_json refused = invoke("merge_singers", {{"survivorId", ann}, {"absorbedId", "x"}});
  EXPECT_EQ(refused,
            (ordered_json{{"error", "Invalid absorbed_id: invalid character: found `x` at 1"}}));
}

}  // namespace
}  // namespace orv::testing
