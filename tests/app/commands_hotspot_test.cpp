// hotspot_control through the console: its argument checks and texts, the request the script
// receives, and the answer of a machine that has no hotspot to control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_fixture.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/server.hpp"
#include "server/hotspot.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Keeps each request and answers a running access point; "boom" in the request throws.
struct ScriptLog {
  // Guards requests, which the script appends to and the fixture copies out.
  std::mutex mutex;
  std::vector<std::string> requests;
};

class FakeScript final : public server::HotspotScriptRunner {
 public:
  // The log is shared because the command makes its own runner; the test keeps the other reference
  // and can read the requests after the runner is gone.
  explicit FakeScript(std::shared_ptr<ScriptLog> log) : log_(std::move(log)) {}
  std::expected<server::HotspotStatus, std::string> run(const std::string& request) override {
    {
      // The lock covers just the append. The request is recorded before the throw below, so even a
      // crashing run leaves its trace.
      std::lock_guard g(log_->mutex);
      log_->requests.push_back(request);
    }
    // Throws instead of returning std::unexpected, to reach the path where a runner fails outside
    // its declared error type.
    if (request.find("boom") != std::string::npos) throw std::runtime_error("script crashed");
    // The same answer for every action, so a test learns what was asked from the log and not from
    // the status.
    return server::HotspotStatus{
        true, true, "Enabled", "Access point is running.", "Sing", "192.168.137.1", "10.0.0.5"};
  }

 private:
  std::shared_ptr<ScriptLog> log_;
};

class HotspotCommand : public CommandFixture {
 protected:
  HotspotCommand() {
    app::HostCommandOptions options;
    // Captures a copy of the shared pointer, not the fixture, and builds a new runner on each
    // call. The options must be filled before they are handed to the registration below.
    options.hotspot_runner = [log = log_] { return std::make_unique<FakeScript>(log); };
    app::register_hotspot_commands(registry(), options);
  }
  std::vector<std::string> requests() {
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::lock_guard g(log_->mutex);
    return log_->requests;
  }
  // The initializer here runs before the constructor body, which already copies the pointer into
  // the runner factory.
  std::shared_ptr<ScriptLog> log_ = std::make_shared<ScriptLog>();
};

TEST_F(HotspotCommand, StartsWithTheCheckedSettingsAndAnswersTheStatus) {
  const auto status = ok("hotspot_control", R"({"action":"start","preferredIp":"10.0.0.5",)"
                                            R"("ssid":"Sing","password":"karaoke-night"})");
  // The status is compared as text, so the order of the keys counts too. The password is not part
  // of the answer.
  EXPECT_EQ(status.dump(),
            R"({"supported":true,"active":true,"reason":"Enabled","message":"Access point is )"
            R"(running.","ssid":"Sing","ip":"192.168.137.1","source_ip":"10.0.0.5"})");
  ok("hotspot_control", R"({"action":"status","preferredIp":null,"ssid":null,"password":null})");
  // The script gets its own spelling, preferred_ip for preferredIp, with the keys in alphabetical
  // order. Settings left out of a status request arrive as null and are not dropped.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{
                R"({"action":"start","password":"karaoke-night","preferred_ip":"10.0.0.5",)"
                R"("ssid":"Sing"})",
                R"({"action":"status","password":null,"preferred_ip":null,"ssid":null})"}));
}

TEST_F(HotspotCommand, RefusalsAreAnsweredWithTheirTextsAndRunNothing) {
  struct Case {
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {R"({"action":"Start"})", "Unknown hotspot action."},
      {R"({"action":"start","password":"karaoke-night"})",
       "Enter a Wi-Fi name of 1\u201332 UTF-8 bytes, without control characters."},
      {R"({"action":"start","ssid":"Sing","password":"short"})",
       "Use a hotspot password of 8\u201363 printable ASCII characters."},
      {R"({"action":"status","preferredIp":"10.0.0.05"})", "Select a valid IPv4 network."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(error("hotspot_control", c.args), c.text);
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(error("hotspot_control", "{}"), "command hotspot_control missing required key action");
}

TEST_F(HotspotCommand, AScriptThatFailsBadlyIsAnsweredAsAStoppedWorker) {
  ::testing::internal::CaptureStderr();
  // The name and the 8-character password pass the checks, so the request reaches the script,
  // which throws on "boom". The exception's own text must not show in the answer.
  EXPECT_EQ(error("hotspot_control", R"({"action":"start","ssid":"boom","password":"12345678"})"),
            "Hotspot worker stopped unexpectedly.");
  ::testing::internal::GetCapturedStderr();
}

// The program's own driver, on a PATH without NetworkManager's client.
class HotspotCommandHere : public CommandFixture {
 protected:
  HotspotCommandHere() {
    // The value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", "/nonexistent-orvella-test-dir", 1);
    app::register_hotspot_commands(registry(), {});
  }
  // The environment belongs to the whole process, so without this later tests would run with the
  // empty test PATH.
  ~HotspotCommandHere() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string saved_path_;
};

TEST_F(HotspotCommandHere, AMachineWithoutNetworkManagerAnswersThatItHasNoHotspotToControl) {
  for (const char* args :
       {R"({"action":"status"})", R"({"action":"start","ssid":"Sing","password":"12345678"})"}) {
    SCOPED_TRACE(args);
    // A missing NetworkManager is a normal answer with supported false, not a command error, and a
    // start gets the same answer as a status.
    const auto status = ok("hotspot_control", args);
    EXPECT_EQ(status["supported"], false);
    EXPECT_EQ(status["active"], false);
    EXPECT_EQ(status["reason"], "no_network_manager");
    EXPECT_NE(status["message"].get<std::string>().find("no NetworkManager"), std::string::npos);
  }
  // The program's own command table has it too.
  app::CommandRegistry table;
  // Uses a fresh registry, because the fixture's own holds just the hotspot command and could not
  // show that the full table includes it.
  ASSERT_TRUE(app::register_commands(table));
  EXPECT_NE(table.find("hotspot_control"), nullptr);
  EXPECT_NE(table.find("list_break_track_dir_cmd"), nullptr);
  EXPECT_NE(table.find("search_break_track_library_cmd"), nullptr);
}

}  // namespace
}  // namespace orv::testing
