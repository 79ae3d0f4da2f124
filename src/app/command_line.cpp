/*
 * Turns the arguments into Options and builds the argument list for a relaunch. parse_command_line
 * goes through argv once, and its two lambdas handle both spellings of an option with a value. It
 * does not exit by itself: --help and errors come back as the exit status for the caller to use.
 */
#include "app/command_line.hpp"

#include <charconv>
#include <system_error>

#include "core/log.hpp"

namespace orv::app {

void print_usage(std::FILE* to) {
  std::fputs(
      "usage: orvella [--headless] [--console-port N] [--ui-dir PATH]\n"
      "  --headless        serve the operator console to a browser instead of opening windows\n"
      "  --console-port N  port of the console on 127.0.0.1 (default 1430; 0 picks a free one)\n"
      "  --ui-dir PATH     folder of the interface files and of the phones' app in its\n"
      "                    singer-www (default: ui/dist, else ui/placeholder)\n",
      to);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit, so "80x" is caught by the `end`
  // test. Empty text, a sign or a leading space gives an error code, and "65536" parses but fails
  // the range test.
  if (ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::expected<Options, int> parse_command_line(int argc, const char* const* argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // An option with a value is the name alone (the value follows) or "name=value".
    auto is = [&](std::string_view name) {
      // The '=' has to follow the name directly, so "--ui-dirs" is not taken for "--ui-dir".
      return a == name || (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=');
    };
    // The value of the option `is` took; nullopt after saying it is missing.
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (a != name) return a.substr(name.size() + 1);
      // Moves the outer loop past the value. The next argument is taken whatever it looks like,
      // even if it starts with "--".
      if (i + 1 < argc) return std::string_view(argv[++i]);
      orv::logf("orvella", "{} needs a value", name);
      return std::nullopt;
    };
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--help" || a == "-h") {
      print_usage(stdout);
      return std::unexpected(0);
    } else if (is("--console-port")) {
      auto v = value("--console-port");
      if (!v) return std::unexpected(kUsageExit);
      auto port = parse_port(*v);
      if (!port) {
        orv::logf("orvella", "--console-port takes a port number from 0 to 65535, not \"{}\"", *v);
        return std::unexpected(kUsageExit);
      }
      o.port = *port;
    } else if (is("--ui-dir")) {
      auto v = value("--ui-dir");
      if (!v) return std::unexpected(kUsageExit);
      o.ui_dir = std::filesystem::path(std::string(*v));
    } else {
      orv::logf("orvella", "unknown option \"{}\"", a);
      print_usage(stderr);
      return std::unexpected(kUsageExit);
    }
  }
  // For a repeated option the last value has overwritten the earlier ones.
  return o;
}

std::vector<std::string> relaunch_command_line(int argc, const char* const* argv,
                                               std::uint16_t port) {
  // argv[0] is read without looking at argc, so the caller must pass at least the program's name.
  std::vector<std::string> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--console-port") {
      // Drops the old port along with its option: "orvella --console-port 0 --headless" with port
      // 5000 becomes "orvella --headless --console-port 5000".
      ++i;
      continue;
    }
    if (a.starts_with("--console-port=")) continue;
    args.emplace_back(a);
  }
  args.emplace_back("--console-port");
  args.emplace_back(std::to_string(port));
  return args;
}

}  // namespace orv::app
