#pragma once
// The operator console of a running program, as the interface drives it: calls over the
// console's WebSocket answered by id, with the events that arrive meanwhile kept in order.
//
//   Child c = spawn_orvella({"--headless", "--console-port", "0"}, home);
//   auto console = read_console_line(c.out);
//   ConsoleSession s(*console);
//   s.ok("add_singer", {{"name", "Alice"}});
//   stop_orvella(c);
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/orvella_child.hpp"
#include "shell/test_client.hpp"

namespace orv::testing {

class ConsoleSession {
 public:
  explicit ConsoleSession(const Console& console) : ws_(console.port, "/ipc?key=" + console.key) {}

  bool open() const { return ws_.open(); }

  // The answer of one call: {"ok": ...} or {"error": ...}. Events that arrive meanwhile are kept.
  nlohmann::json call(const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object()) {
    const int id = ++next_id_;
    ws_.send(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    while (true) {
      auto text = ws_.read();
      if (!text) return nlohmann::json{{"error", "test: no answer to " + command}};
      nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
      if (message.contains("event")) {
        events_.push_back(std::move(message));
        continue;
      }
      if (message.value("id", -1) != id) continue;
      message.erase("id");
      return message;
    }
  }
  // The value of a call that must succeed (a failed expectation otherwise).
  nlohmann::json ok(const std::string& command,
                    const nlohmann::json& args = nlohmann::json::object()) {
    nlohmann::json answer = call(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", nlohmann::json());
  }

  // The events received so far, and forgets them.
  std::vector<nlohmann::json> take_events() { return std::exchange(events_, {}); }

 private:
  WsClient ws_;
  int next_id_ = 0;
  std::vector<nlohmann::json> events_;
};

// Ends the program as the system would at shut-down and expects a clean exit.
inline void stop_orvella(Child& c) {
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(c.pid), 0) << read_all(c.err);
  ::close(c.out);
  ::close(c.err);
}

inline std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orv::testing
