#pragma once
// The program's command line: its options, the usage text, the messages for a command line that
// cannot be used, and the command line a relaunch passes on.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::app {

struct Options {
  bool headless = false;
  std::uint16_t port = 1430;
  std::optional<std::filesystem::path> ui_dir;
};

// The exit status of a command line that cannot be used.
inline constexpr int kUsageExit = 2;

void print_usage(std::FILE* to);

// The options of this run, or the status the program ends with at once: 0 once --help has
// printed the usage, kUsageExit after saying on stderr why the command line cannot be used.
std::expected<Options, int> parse_command_line(int argc, const char* const* argv);

// `text` as a port number from 0 to 65535; nullopt for anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The command line of a relaunch: the program and its arguments as they were, but the console's
// port, which becomes `port` (so the pages find the new run where they left the old one).
std::vector<std::string> relaunch_command_line(int argc, const char* const* argv,
                                               std::uint16_t port);

}  // namespace orv::app
