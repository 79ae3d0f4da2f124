// Phones against the real program, headless: its local server started from the console, a
// singer banned by the operator whose phone opens with browsing, and what reaches the operator.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/console_session.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orv::testing;
using namespace std::chrono_literals;

// The next frame of the phone whose "type" is `type`, skipping others; none when it has not come
// within 10 s (the line's snapshots keep arriving meanwhile) or the connection ends.
std::optional<json> next_of(WsClient& phone, const std::string& type) {
  return phone.read_json_until<json>(
      [&](const json& frame) { return frame.value("type", "") == type; }, 10s);
}

class PhonesConsole : public ::testing::Test {
 protected:
  PhonesConsole()
      : home_(fs::temp_directory_path() / ("orv-phones-console-" + std::to_string(::getpid()))) {
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  ~PhonesConsole() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(PhonesConsole, ABannedPhoneThatOpensWithBrowsingIsRefusedWhatItSends) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  ConsoleSession s(*console);
  ASSERT_TRUE(s.open());
  const json info = s.ok("start_local_server", {{"port", 0}});
  const auto port = info.value("port", std::uint16_t{0});
  ASSERT_NE(port, 0);
  s.ok("ban_singer", {{"name", "Bob"}});

  // The ban travels to the server over the host link: once it is there, Bob cannot join.
  bool opened = true;
  const bool refused = wait_until(
      [&] {
        WsClient joining(port, "/singer");
        opened = joining.open();
        if (!opened) return true;
        joining.send(R"({"type":"connect_to_show","name":"Bob","device_id":"bobs-phone"})");
        auto text = joining.read();
        return text && text->find("\"type\":\"connection_rejected\"") != std::string::npos;
      },
      20s, 100ms);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(refused);

  // Bob's phone opens with browsing: it may browse, and nothing it sends as Bob gets through.
  WsClient bob(port, "/singer");
  ASSERT_TRUE(bob.open());
  bob.send(R"({"type":"browse_library","query":"any","page":1,"page_size":10,"request_id":"b1"})");
  ASSERT_TRUE(next_of(bob, "show_connected"));
  auto page = next_of(bob, "library_results");
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["request_id"], "b1");
  bob.send(R"({"type":"submit_request","song_id":1,"artist":"ABBA","title":"Waterloo",)"
           R"("singer_name":"Bob","singer_count":1,"singer_names":["Bob"]})");
  auto rejected = next_of(bob, "request_rejected");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(*rejected, (json{{"type", "request_rejected"},
                             {"singer_name", "Bob"},
                             {"reason", "Connection rejected"}}));
  bob.send(R"({"type":"send_message_to_host","singer_name":"Bob","text":"let me in"})");
  auto turned = next_of(bob, "connection_rejected");
  ASSERT_TRUE(turned);
  EXPECT_EQ((*turned)["singer_name"], "Bob");

  // A free singer's request and message reach the operator after Bob's; Bob's never do.
  WsClient carl(port, "/singer");
  ASSERT_TRUE(carl.open());
  carl.send(R"({"type":"connect_to_show","name":"Carl","device_id":"carls-phone"})");
  ASSERT_TRUE(next_of(carl, "show_connected"));
  carl.send(R"({"type":"submit_request","song_id":1,"artist":"ABBA","title":"Waterloo",)"
            R"("singer_name":"Carl","singer_count":1,"singer_names":["Carl"]})");
  carl.send(R"({"type":"send_message_to_host","singer_name":"Carl","text":"hello"})");
  std::vector<std::string> senders;
  wait_until(
      [&] {
        s.ok("get_persisted_pending_requests");  // events arrive meanwhile
        for (const auto& e : s.take_events()) {
          if (e["event"] == "singer-message-received")
            senders.push_back(e["payload"]["singer_name"]);
          if (e["event"] == "singer-request") {
            EXPECT_EQ(e["payload"]["singer_name"], "Carl") << e.dump();
          }
        }
        return !senders.empty();
      },
      20s, 50ms);
  EXPECT_EQ(senders, std::vector<std::string>{"Carl"});
  const json pending = s.ok("get_persisted_pending_requests");
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending[0]["singer_name"], "Carl");

  stop_orvella(c);
}

}  // namespace
