// The hotspot command: argument checks, the request and answer forms, and the script runner
// with stand-in scripts.
#include "server/hotspot.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orv::server {
namespace {

using namespace std::chrono_literals;

// Stands in for the script process: it keeps the request texts and answers with a fixed status, so
// a test can tell whether hotspot_control got as far as running anything and what it sent.
class RecordingRunner final : public HotspotScriptRunner {
 public:
  std::expected<HotspotStatus, std::string> run(const std::string& request) override {
    requests.push_back(request);
    // The request is stored before the throw, so a failing run is still counted.
    if (throws) throw std::runtime_error("boom");
    return HotspotStatus{true, false, "Enabled", "ok", "Net", "", ""};
  }
  std::vector<std::string> requests;
  bool throws = false;
};

HotspotArgs start(std::optional<std::string> ssid, std::optional<std::string> password,
                  std::optional<std::string> ip = std::nullopt) {
  // The address is the second field of HotspotArgs but the last parameter here, so that most cases
  // can leave it out.
  return HotspotArgs{"start", std::move(ip), std::move(ssid), std::move(password)};
}

TEST(HotspotControl, ChecksArgumentsBeforeRunningAnything) {
  const std::string name_text =
      "Enter a Wi-Fi name of 1\u201332 UTF-8 bytes, without control characters.";
  const std::string pass_text = "Use a hotspot password of 8\u201363 printable ASCII characters.";
  const std::string ip_text = "Select a valid IPv4 network.";
  struct Case {
    HotspotArgs args;
    std::string error;  // empty: passes
  };
  // Eleven euro signs of three bytes make 33 bytes. The case fails although it has few characters,
  // which shows that the limit of 32 counts bytes.
  const std::string three_byte_11 = [] {
    std::string s;
    for (int i = 0; i < 11; ++i) s += "\xe2\x82\xac";
    return s;
  }();
  // The pairs sit on both sides of a limit: 32 and 33 bytes for the name, 63 and 64 characters for
  // the password. The padded " Venue " gets the password error, so its spaces are accepted in the
  // name. An empty address counts as no choice, while a leading zero, a leading space, an IPv6
  // address or a part above 255 is refused.
  const std::vector<Case> cases = {
      {HotspotArgs{"Start"}, "Unknown hotspot action."},
      {start(std::nullopt, std::nullopt), name_text},
      {start(std::string(32, 'a'), "12345678"), ""},
      {start(std::string(33, 'a'), "12345678"), name_text},
      {start(three_byte_11, "12345678"), name_text},
      {start("   ", "12345678"), name_text},
      {start("a\x01", "12345678"), name_text},
      {start("a\xc2\x85", "12345678"), name_text},  // U+0085 is a control character
      {start(" Venue ", "1234567"), pass_text},
      {start("Venue", std::string(64, 'p')), pass_text},
      {start("Venue", std::string(63, 'p')), ""},
      {start("Venue", "pass word"), ""},
      {start("Venue", "pass\tword"), pass_text},
      {start("Venue", "pa\xc3\xa9ssword"), pass_text},
      {HotspotArgs{"stop", std::string("192.168.1.20")}, ""},
      {HotspotArgs{"status", std::string("")}, ""},
      {HotspotArgs{"status", std::string("192.168.01.20")}, ip_text},
      {HotspotArgs{"stop", std::string(" 192.168.1.20")}, ip_text},
      {HotspotArgs{"status", std::string("fe80::1")}, ip_text},
      {start("Venue", "12345678", "192.168.1.256"), ip_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.action + " " + c.args.ssid.value_or("-") + " " +
                 c.args.password.value_or("-"));
    // A new runner for each case keeps the request counts independent.
    RecordingRunner runner;
    auto r = hotspot_control(c.args, runner);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value());
      EXPECT_EQ(runner.requests.size(), 1u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      // Refused arguments must not reach the runner, since a real one would start a process with
      // them.
      EXPECT_TRUE(runner.requests.empty());
    }
  }
  RecordingRunner broken;
  broken.throws = true;
  // An exception from the runner must not escape hotspot_control; it comes back as an ordinary
  // error.
  EXPECT_EQ(hotspot_control(HotspotArgs{"status"}, broken).error(),
            "Hotspot worker stopped unexpectedly.");
}

TEST(HotspotControl, AFailedWorkerIsLoggedWithItsReason) {
  RecordingRunner broken;
  broken.throws = true;
  ::testing::internal::CaptureStderr();
  const auto r = hotspot_control(HotspotArgs{"stop"}, broken);
  // The exception's own text goes to the log, while the caller gets the general sentence below.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "hotspot: the hotspot worker failed: boom\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Hotspot worker stopped unexpectedly.");
}

TEST(HotspotControl, RequestIsCompactWithKeysInOrderAndNamesUntrimmed) {
  RecordingRunner runner;
  ASSERT_TRUE(hotspot_control(start(" Venue \"1\" ", "secret123", "10.0.0.2"), runner));
  EXPECT_EQ(
      runner.requests[0],
      R"({"action":"start","password":"secret123","preferred_ip":"10.0.0.2","ssid":" Venue \"1\" "})");
  // Missing values are written as null, but an empty address stays an empty string, so the two
  // remain distinct in the request.
  EXPECT_EQ(hotspot_request_json(HotspotArgs{"status", std::string("")}),
            R"({"action":"status","password":null,"preferred_ip":"","ssid":null})");
}

TEST(HotspotStatusParse, AnswersErrorsAndIncompleteStatus) {
  // The line ending after the object and the unknown key "x" must not make the answer invalid.
  auto full = parse_hotspot_status(
      "{\"supported\":true,\"active\":true,\"reason\":\"Enabled\",\"message\":\"Access point is "
      "running.\",\"ssid\":\"V\",\"ip\":\"192.168.137.1\",\"source_ip\":\"10.0.0.2\",\"x\":1}\r\n");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (HotspotStatus{true, true, "Enabled", "Access point is running.", "V",
                                  "192.168.137.1", "10.0.0.2"}));
  EXPECT_EQ(
      hotspot_status_json(*full).dump(),
      R"({"supported":true,"active":true,"reason":"Enabled","message":"Access point is running.","ssid":"V","ip":"192.168.137.1","source_ip":"10.0.0.2"})");

  auto unsupported = parse_hotspot_status(
      R"({"supported":false,"active":false,"reason":"no_wifi","message":"m","ssid":"","ip":""})");
  ASSERT_TRUE(unsupported.has_value());
  // A status without source_ip is still complete; the field is simply left empty.
  EXPECT_EQ(unsupported->source_ip, "");

  // Two failures are kept apart: text that is not one JSON document, and valid JSON that lacks a
  // needed field or has it in the wrong type.
  const std::string not_json =
      "Windows could not report hotspot status. Check the Mobile hotspot page in Windows Settings.";
  const std::string incomplete = "Windows returned an incomplete hotspot status.";
  EXPECT_EQ(parse_hotspot_status(R"({"error":"Access denied"})").error(), "Access denied");
  EXPECT_EQ(parse_hotspot_status("").error(), not_json);
  // The first line alone would parse, but text after the object spoils the whole answer.
  EXPECT_EQ(parse_hotspot_status("{\"error\":\"x\"}\nmore").error(), not_json);
  EXPECT_EQ(parse_hotspot_status(
                R"({"supported":true,"active":false,"reason":"Enabled","message":"m","ssid":""})")
                .error(),
            incomplete);
  EXPECT_EQ(parse_hotspot_status(
                R"({"supported":"yes","active":false,"reason":"","message":"","ssid":"","ip":""})")
                .error(),
            incomplete);
  // An array is valid JSON, so it is reported as incomplete and not as unreadable.
  EXPECT_EQ(parse_hotspot_status("[1]").error(), incomplete);
}

TEST(HotspotRunner, RunsTheScriptWithTheRequestOnItsInput) {
  // A stand-in script that answers with a status built from the request it read.
  ProcessHotspotRunner echo({"/bin/sh", "-c",
                             "read -r req; echo \"progress\" >&2; "
                             "printf '{\"supported\":true,\"active\":false,\"reason\":\"Enabled\","
                             "\"message\":\"%s\",\"ssid\":\"\",\"ip\":\"\"}\\n' "
                             "\"$(printf %s \"$req\" | tr -d '\\\"{}')\""});
  auto r = echo.run(R"({"action":"status"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  // tr removes the quotes and braces from {"action":"status"}, which leaves action:status. The
  // word "progress" went to the error stream and must not mix with the answer.
  EXPECT_EQ(r->message, "action:status");

  ProcessHotspotRunner failing(
      {"/bin/sh", "-c", "cat >/dev/null; echo '{\"error\":\"No tethering\"}'; exit 1"});
  // The script exits with 1, yet its own error text is preferred to a message about the exit code.
  EXPECT_EQ(failing.run("{}").error(), "No tethering");

  ProcessHotspotRunner missing({"/nonexistent/powershell.exe", "-Command", "x"});
  EXPECT_EQ(missing.run("{}").error(),
            "Could not check Windows hotspot: No such file or directory");

  // exec replaces the shell with sleep, so killing the started process ends the sleep too, and no
  // child is left holding the output pipe open.
  ProcessHotspotRunner hangs({"/bin/sh", "-c", "exec sleep 30"}, 300ms, 20ms);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(hangs.run("{}").error(),
            "Windows hotspot timed out. Refresh its status before trying again.");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // it was killed, not waited out

  // A script that says a lot is read while it runs.
  ProcessHotspotRunner chatty(
      {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' ' '; echo '{\"error\":\"e\"}'"});
  // 300000 spaces are more than a pipe normally holds, so the script would block if its output
  // were read after its exit. Leading spaces are legal in JSON, so the error object still parses.
  EXPECT_EQ(chatty.run("{}").error(), "e");
}

TEST(HotspotRunner, TheWindowsScriptRunsInPowerShell) {
  const auto cmd = powershell_command();
  ASSERT_EQ(cmd.size(), 5u);
  EXPECT_TRUE(cmd[0].ends_with("/System32/WindowsPowerShell/v1.0/powershell.exe"));
  EXPECT_EQ(cmd[3], "-Command");
  // The whole script travels as a single argument after -Command.
  EXPECT_EQ(cmd[4], hotspot_script());
  EXPECT_NE(hotspot_script().find("StartTetheringAsync"), std::string_view::npos);
}

}  // namespace
}  // namespace orv::server
