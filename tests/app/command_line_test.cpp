// The program's command line: the options it takes, what it says of one it cannot use, and the
// command line a relaunch passes on.
#include "app/command_line.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using orv::app::Options;
using orv::app::parse_command_line;

// One run of the parser: the options, or else the exit status the program should end with, and
// whatever was printed on each stream.
struct ParsedCommandLine {
  std::expected<Options, int> result;
  std::string out;
  std::string err;
};

// Takes the arguments without the program's name, which is put in front as argv[0]. Unlike main's
// argv, the array has no null pointer after its last element, so the parser has to go by the
// count.
ParsedCommandLine parse_args(std::vector<const char*> args) {
  args.insert(args.begin(), "orvella");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto result = parse_command_line(static_cast<int>(args.size()), args.data());
  // Empties the stdio buffers while both captures still stand, so the text ends up in them.
  std::fflush(stdout);
  std::fflush(stderr);
  ParsedCommandLine p{std::move(result), ::testing::internal::GetCapturedStdout(), ""};
  p.err = ::testing::internal::GetCapturedStderr();
  return p;
}

// Compared as a prefix only, so the option descriptions below the first line can change without
// touching these tests.
constexpr std::string_view kUsageFirstLine =
    "usage: orvella [--headless] [--console-port N] [--ui-dir PATH]\n";

TEST(CommandLine, TakesEachOptionInBothForms) {
  struct Case {
    std::vector<const char*> args;
    bool headless;
    std::uint16_t port;
    std::optional<std::filesystem::path> ui_dir;
  };
  // Covers both ends of the port range, 0 and 65535, and a path with a space, which stays whole
  // because it is a single argument. Where an option is left out, the row shows its default: port
  // 1430 and no folder.
  const std::vector<Case> cases = {
      {{}, false, 1430, std::nullopt},
      {{"--headless"}, true, 1430, std::nullopt},
      {{"--console-port", "0"}, false, 0, std::nullopt},
      {{"--console-port=65535", "--headless"}, true, 65535, std::nullopt},
      {{"--ui-dir", "/srv/ui"}, false, 1430, "/srv/ui"},
      {{"--ui-dir=/srv/ui dist", "--console-port", "8080"}, false, 8080, "/srv/ui dist"},
      // The last of a repeated option counts.
      {{"--console-port", "1", "--console-port=2"}, false, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedCommandLine p = parse_args(c.args);
    ASSERT_TRUE(p.result.has_value()) << p.err;
    EXPECT_EQ(p.result->headless, c.headless);
    EXPECT_EQ(p.result->port, c.port);
    EXPECT_EQ(p.result->ui_dir, c.ui_dir);
    // A command line that can be used prints nothing on either stream.
    EXPECT_EQ(p.out + p.err, "");
  }
}

TEST(CommandLine, SaysWhyACommandLineCannotBeUsedAndEndsWithTwo) {
  struct Case {
    std::vector<const char*> args;
    std::string said;
  };
  // The rows separate a value that is missing from one that is empty: a trailing "--console-port"
  // needs a value, while "--console-port=" has one that is no port number. 65536 is one past the
  // range, and "12x" shows that leading digits are not enough.
  const std::vector<Case> cases = {
      {{"--console-port"}, "orvella: --console-port needs a value\n"},
      {{"--headless", "--ui-dir"}, "orvella: --ui-dir needs a value\n"},
      {{"--console-port", "65536"},
       "orvella: --console-port takes a port number from 0 to 65535, not \"65536\"\n"},
      {{"--console-port=-1"},
       "orvella: --console-port takes a port number from 0 to 65535, not \"-1\"\n"},
      {{"--console-port=12x"},
       "orvella: --console-port takes a port number from 0 to 65535, not \"12x\"\n"},
      {{"--console-port="},
       "orvella: --console-port takes a port number from 0 to 65535, not \"\"\n"},
      // A value that looks like an option is still taken as the value.
      {{"--console-port", "--headless"},
       "orvella: --console-port takes a port number from 0 to 65535, not \"--headless\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedCommandLine p = parse_args(c.args);
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error(), orv::app::kUsageExit);
    EXPECT_EQ(p.err, c.said);
    EXPECT_EQ(p.out, "");
  }
}

// An option's name runs into its value only with "=": "--console-port5" is no option at all.
TEST(CommandLine, AnUnknownOptionIsNamedAndTheUsageFollowsOnStderr) {
  // Each name is close to a real option or extends one, so matching by prefix alone would let some
  // of them through.
  for (const char* unknown :
       {"--verbose", "--console-port5", "--ui-dirs=/srv/ui", "--headlessly"}) {
    SCOPED_TRACE(unknown);
    // The unknown option stands between a valid one and "--help". Parsing has to stop at it: if it
    // went on to the help, the status would be 0 and the usage would be on stdout.
    const ParsedCommandLine p = parse_args({"--headless", unknown, "--help"});
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error(), orv::app::kUsageExit);
    const std::string named = fmt::format("orvella: unknown option \"{}\"\n", unknown);
    // Must be an ASSERT: the next line takes a substring starting at named.size(), which throws if
    // the text is shorter than that.
    ASSERT_EQ(p.err.substr(0, named.size()), named) << p.err;
    EXPECT_EQ(p.err.substr(named.size(), kUsageFirstLine.size()), kUsageFirstLine);
    EXPECT_EQ(p.out, "");
  }
}

// In the second row "-h" comes before an unknown option and wins, the mirror image of the test
// above: the first argument that ends the parsing decides.
TEST(CommandLine, HelpPrintsTheUsageOnStdoutAndEndsWithZeroAtOnce) {
  for (const auto& args : std::vector<std::vector<const char*>>{{"--help"}, {"-h", "--bogus"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParsedCommandLine p = parse_args(args);
    ASSERT_FALSE(p.result.has_value());
    // The error side carries an exit status, not necessarily a failure; after the help it is 0.
    EXPECT_EQ(p.result.error(), 0);
    EXPECT_EQ(p.out.substr(0, kUsageFirstLine.size()), kUsageFirstLine);
    EXPECT_NE(p.out.find("  --console-port N  port of the console on 127.0.0.1 (default 1430; 0 "
                         "picks a free one)\n"),
              std::string::npos)
        << p.out;
    EXPECT_EQ(p.err, "");
  }
}

// The relaunched run keeps every other option and serves the console where the pages left it.
TEST(CommandLine, ARelaunchPassesTheArgumentsOnWithTheConsolesPort) {
  // Here the rows include the program's name, since they go straight to the functions and not
  // through parse_args.
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> relaunched;
  };
  // Every earlier port option is dropped, in both forms and together with its separate value, and
  // a single one is added at the end. In the third row "--console-port=0" and "--console-port",
  // "7" both go, and "--ui-dir", "/srv/ui" stays between them.
  const std::vector<Case> cases = {
      {{"/opt/orvella"}, {"/opt/orvella", "--console-port", "4242"}},
      {{"/opt/orvella", "--headless", "--console-port", "0"},
       {"/opt/orvella", "--headless", "--console-port", "4242"}},
      {{"orvella", "--console-port=0", "--ui-dir", "/srv/ui", "--console-port", "7"},
       {"orvella", "--ui-dir", "/srv/ui", "--console-port", "4242"}},
      {{"orvella", "--ui-dir=/srv/ui", "--headless"},
       {"orvella", "--ui-dir=/srv/ui", "--headless", "--console-port", "4242"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto relaunched =
        orv::app::relaunch_command_line(static_cast<int>(c.args.size()), c.args.data(), 4242);
    EXPECT_EQ(relaunched, c.relaunched);

    // Holds pointers into the strings of `relaunched`, so the loop must take each string by
    // reference; pointers into copies would dangle.
    std::vector<const char*> again;
    for (const auto& a : relaunched) again.push_back(a.c_str());
    // Parses both command lines to show that the new one means the same apart from the port, which
    // becomes 4242 whatever it was before.
    const auto before = parse_command_line(static_cast<int>(c.args.size()), c.args.data());
    const auto after = parse_command_line(static_cast<int>(again.size()), again.data());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->port, 4242);
    EXPECT_EQ(after->headless, before->headless);
    EXPECT_EQ(after->ui_dir, before->ui_dir);
  }
}

}  // namespace
