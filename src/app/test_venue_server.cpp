/*
 * Turns two environment variables into one start_local_server call and sends it through the
 * dispatcher that also serves the pages, so the server starts by the ordinary command. The outcome
 * only reaches the log.
 */
#include "app/test_venue_server.hpp"

#if ORV_HAVE_DESKTOP
#include <fmt/format.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "app/command_line.hpp"
#include "app/wiring.hpp"
#include "core/json/value.hpp"
#include "core/log.hpp"
#include "core/shell/call.hpp"
#include "shell/desktop/desktop_shell.hpp"

namespace orv::app {

namespace {

constexpr std::string_view kLog = "orvella";

constexpr const char* kTestVenuePortEnv = "ORVELLA_TEST_VENUE_PORT";

}  // namespace

void start_test_venue_server(AppWiring& wiring) {
  const char* hook = std::getenv(shell::desktop::kTestHookEnv);
  const char* port = std::getenv(kTestVenuePortEnv);
  // An empty hook counts as off. The port is only tested for presence here, and parse_port judges
  // its text.
  if (hook == nullptr || *hook == '\0' || port == nullptr) return;
  const std::string_view text(port);
  const auto value = parse_port(text);
  if (!value) {
    orv::logf(kLog, "{} takes a port number from 0 to 65535, not \"{}\"", kTestVenuePortEnv, text);
    return;
  }
  // Built from the parsed number, not the raw text, so the argument is a plain JSON number: 0
  // gives {"port":0}.
  auto args = orv::json::parse(fmt::format(R"({{"port":{}}})", *value));
  if (!args) return;
  shell::Call call;
  call.name = "start_local_server";
  call.body = shell::Body::from_json(std::move(*args));
  call.reply = shell::Reply(call.name, [](shell::Answer answer) {
    orv::logf(kLog, "venue server for the tests: {}", answer.value.dump());
  });
  wiring.dispatcher().invoke(std::move(call));
}

}  // namespace orv::app
#endif
