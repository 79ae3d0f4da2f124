// The window commands through the dispatcher: on the browser bridge's window layer (what the
// interface is asked to do, visibility that follows the pages), on a window layer whose
// operations fail or whose windows are missing, and `open_external` with its address check and
// the real handler program started without a shell.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/commands/windows.hpp"
#include "command_fixture.hpp"
#include "shell/headless_windows.hpp"
#include "shell/system_url_opener.hpp"
#include "shell/windows.hpp"
#include "support/wait.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Stands in for the system's URL opener. It notes the address before it looks at `failure`, so a
// failed attempt is recorded as well.
class RecordingOpener final : public shell::UrlOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) override {
    opened.emplace_back(url);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

class HeadlessWindowCommands : public orv::testing::CommandFixture {
 protected:
  HeadlessWindowCommands() {
    register_window_commands(registry());
    // The commands see this object only as the WindowLayer in the states, while the fixture keeps
    // its real type so that a test can report pages coming and going. The layer sends its events
    // to the fixture's sink, where the two functions below pick them up.
    windows_ = std::make_shared<shell::HeadlessWindows>(events_);
    states().manage<shell::WindowLayer>(windows_);
    states().manage<shell::UrlOpener>(opener_);
  }

  // The window requests sent since the last look, as "target:label:action[:fullscreen]".
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    // take() empties the record, and events of another name are dropped here. A test that wants
    // both requests and announcements for the same steps therefore cannot get them by calling one
    // function after the other.
    for (auto& e : events_.take()) {
      if (e.name != shell::kWindowRequestEvent) continue;
      // The first part is the page the request was sent to, the second the window it is about:
      // "main:lyrics:show" asks the console to open the lyrics window. A star stands for an event
      // sent to every page.
      std::string line = e.window.value_or("*") + ":" + e.payload["label"].get<std::string>() +
                         ":" + e.payload["action"].get<std::string>();
      if (e.payload["action"] == "fullscreen") {
        line += e.payload["fullscreen"].get<bool>() ? ":on" : ":off";
      }
      out.push_back(line);
    }
    return out;
  }

  // The visibility announcements since the last look, as "label:shown" or "label:hidden", all
  // sent to every page.
  std::vector<std::string> announcements() {
    std::vector<std::string> out;
    for (auto& e : events_.take()) {
      if (e.name != shell::kWindowVisibilityEvent) continue;
      out.push_back(e.window.value_or("*") + ":" + e.payload["label"].get<std::string>() +
                    (e.payload["visible"].get<bool>() ? ":shown" : ":hidden"));
    }
    return out;
  }

  std::shared_ptr<shell::HeadlessWindows> windows_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
};

// The request to show goes to the main page, while focus and hide go to the lyrics page itself. No
// page ever reports in this test, so the visibility answered is the layer's own note of what it
// last asked for.
TEST_F(HeadlessWindowCommands, ToggleOpensTheDisplayThroughTheConsoleAndClosesItItself) {
  EXPECT_EQ(ok("get_lyrics_window_visible"), false);
  EXPECT_EQ(ok("toggle_lyrics_window"), true);
  EXPECT_EQ(requests(), (std::vector<std::string>{"main:lyrics:show", "lyrics:lyrics:focus"}));
  EXPECT_EQ(ok("get_lyrics_window_visible"), true);
  EXPECT_EQ(ok("toggle_lyrics_window"), false);
  EXPECT_EQ(requests(), (std::vector<std::string>{"lyrics:lyrics:hide"}));
  EXPECT_EQ(ok("get_lyrics_window_visible"), false);

  EXPECT_EQ(ok("set_lyrics_window_visible", R"({"visible":true})"), nullptr);
  EXPECT_EQ(ok("get_lyrics_window_visible"), true);
  EXPECT_EQ(ok("set_lyrics_window_visible", R"({"visible":false})"), nullptr);
  EXPECT_EQ(ok("get_lyrics_window_visible"), false);
  // One look covers both set commands: showing gives two requests, hiding one.
  EXPECT_EQ(requests(), (std::vector<std::string>{"main:lyrics:show", "lyrics:lyrics:focus",
                                                  "lyrics:lyrics:hide"}));

  EXPECT_EQ(ok("toggle_rotation_window"), true);
  EXPECT_EQ(ok("get_rotation_window_visible"), true);
  EXPECT_EQ(ok("get_lyrics_window_visible"), false);  // each window on its own
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"main:rotation:show", "rotation:rotation:focus"}));
}

TEST_F(HeadlessWindowCommands, VisibilityFollowsThePagesOfTheLabel) {
  // The host opened the lyrics address by hand, twice, then closed both browser windows.
  windows_->page_presence("lyrics", true);
  // The pages of a label are counted, here 1, 2, 1, 0. The window counts as visible until the last
  // one leaves, and only the steps from 0 to 1 and from 1 to 0 are announced. That makes one shown
  // and one hidden for the four reports, followed by the same pair from the two toggles.
  windows_->page_presence("lyrics", true);
  EXPECT_EQ(ok("get_lyrics_window_visible"), true);
  windows_->page_presence("lyrics", false);
  EXPECT_EQ(ok("get_lyrics_window_visible"), true);
  windows_->page_presence("lyrics", false);
  EXPECT_EQ(ok("get_lyrics_window_visible"), false);
  // So the next toggle opens it again rather than "hiding" a window that is gone.
  EXPECT_EQ(ok("toggle_lyrics_window"), true);
  EXPECT_EQ(ok("toggle_lyrics_window"), false);
  // The console hears the host's closing of the browser window as it hears its own hiding.
  EXPECT_EQ(announcements(), (std::vector<std::string>{"*:lyrics:shown", "*:lyrics:hidden",
                                                       "*:lyrics:shown", "*:lyrics:hidden"}));
}

TEST_F(HeadlessWindowCommands, FullScreenTogglesPerLabelAndNamesAMissingLabel) {
  // Full screen is kept per label: turning it on for main between the two lyrics toggles does not
  // disturb the lyrics state, so the third call answers false. The lyrics window need not have
  // been shown first.
  EXPECT_EQ(ok("toggle_window_fullscreen", R"({"label":"lyrics"})"), true);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"lyrics:lyrics:fullscreen:on", "lyrics:lyrics:focus"}));
  EXPECT_EQ(ok("toggle_window_fullscreen", R"({"label":"main"})"), true);
  EXPECT_EQ(ok("toggle_window_fullscreen", R"({"label":"lyrics"})"), false);
  // Leaving full screen does not take the focus.
  EXPECT_EQ(requests(), (std::vector<std::string>{"main:main:fullscreen:on", "main:main:focus",
                                                  "lyrics:lyrics:fullscreen:off"}));
  EXPECT_EQ(error("toggle_window_fullscreen", R"({"label":"stage"})"), "stage window not found");
  // The message is the label followed by the fixed text, so an empty label leaves a leading space.
  EXPECT_EQ(error("toggle_window_fullscreen", R"({"label":""})"), " window not found");
  // A label echoed in an error is cut: of 500 letters 80 remain, followed by an ellipsis.
  EXPECT_EQ(error("toggle_window_fullscreen", R"({"label":")" + std::string(500, 'w') + R"("})"),
            std::string(80, 'w') + "\u2026 window not found");
  EXPECT_EQ(error("toggle_window_fullscreen", "{}"),
            "command toggle_window_fullscreen missing required key label");
}

TEST_F(HeadlessWindowCommands, OpenExternalAcceptsOnlyHttpAndHttpsAsWritten) {
  const std::map<std::string, bool> cases = {
      {"https://orvella.example/help", true}, {"http://", true},
      {"HTTPS://orvella.example", false},     {"Http://orvella.example", false},
      {"ftp://orvella.example", false},       {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},         {"/help", false},
      {" https://orvella.example", false},    {"", false},
  };
  std::vector<std::string> expected_opened;
  for (const auto& [url, accepted] : cases) {
    // Built as JSON so that whatever the address contains is escaped.
    const std::string args = ordered_json{{"url", url}}.dump();
    if (accepted) {
      EXPECT_EQ(ok("open_external", args), nullptr) << url;
      expected_opened.push_back(url);
    } else {
      EXPECT_EQ(error("open_external", args), "Only http(s) URLs can be opened") << url;
    }
  }
  // Both lists are sorted, so the order does not matter but the number does: a refused address
  // that still reached the opener, or one opened twice, would show up here.
  std::sort(expected_opened.begin(), expected_opened.end());
  auto opened = opener_->opened;
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, expected_opened);

  // The opener's own text is passed on behind a fixed beginning.
  opener_->failure = "No such file or directory";
  EXPECT_EQ(error("open_external", R"({"url":"https://orvella.example"})"),
            "Failed to open browser: No such file or directory");
}

// A window layer with chosen windows, failures and a log of what was done.
class ScriptedLayer final : public shell::WindowLayer {
 public:
  // A window exists when its label is a key of the map. The other functions use operator[], which
  // would add a missing label, so the layer relies on has_window being asked first.
  bool has_window(std::string_view label) override { return windows.contains(std::string(label)); }
  Result<bool> is_visible(std::string_view label) override {
    // `fail` names the one operation that is to fail, and an empty string lets everything succeed.
    // hide and is_fullscreen do not look at it.
    if (fail == "is_visible") return std::unexpected("the window system is busy");
    return windows[std::string(label)].first;
  }
  Result<void> show(std::string_view label) override {
    log.push_back("show " + std::string(label));
    // The window is marked visible even when show then reports a failure, so a test that needs it
    // hidden afterwards has to reset it.
    windows[std::string(label)].first = true;
    if (fail == "show") return std::unexpected("cannot map the window");
    return {};
  }
  Result<void> hide(std::string_view label) override {
    log.push_back("hide " + std::string(label));
    windows[std::string(label)].first = false;
    return {};
  }
  Result<void> set_focus(std::string_view label) override {
    log.push_back("focus " + std::string(label));
    if (fail == "set_focus") return std::unexpected("focus refused");
    return {};
  }
  Result<bool> is_fullscreen(std::string_view label) override {
    return windows[std::string(label)].second;
  }
  Result<void> set_fullscreen(std::string_view label, bool on) override {
    log.push_back(std::string(on ? "fullscreen " : "window ") + std::string(label));
    // Unlike show, a refused full screen leaves the state as it was; the attempt is still in the
    // log.
    if (fail == "set_fullscreen") return std::unexpected("full screen refused");
    windows[std::string(label)].second = on;
    return {};
  }

  std::map<std::string, std::pair<bool, bool>> windows;  // visible, full screen
  std::string fail;
  std::vector<std::string> log;
};

class ScriptedWindowCommands : public orv::testing::CommandFixture {
 protected:
  // The layer already exists here, because member initializers run before the constructor's body.
  // No URL opener is registered, so these tests keep to the window commands.
  ScriptedWindowCommands() {
    register_window_commands(registry());
    states().manage<shell::WindowLayer>(layer_);
  }
  std::shared_ptr<ScriptedLayer> layer_ = std::make_shared<ScriptedLayer>();
};

TEST_F(ScriptedWindowCommands, MissingDisplayWindowsAreNotVisibleButCannotBeToggled) {
  // Only the main window exists. Asking for visibility answers false for a missing window, while
  // changing it is an error that names the window with a capital letter.
  layer_->windows["main"] = {true, false};
  EXPECT_EQ(ok("get_rotation_window_visible"), false);
  EXPECT_EQ(ok("get_lyrics_window_visible"), false);
  EXPECT_EQ(error("toggle_rotation_window"), "Rotation window not found");
  EXPECT_EQ(error("toggle_lyrics_window"), "Lyrics window not found");
  EXPECT_EQ(error("set_lyrics_window_visible", R"({"visible":true})"), "Lyrics window not found");
  // The missing window is noticed before any operation on the layer, so not even a show was tried.
  EXPECT_TRUE(layer_->log.empty());
}

TEST_F(ScriptedWindowCommands, AFailingStepAnswersItsOwnText) {
  layer_->windows["lyrics"] = {false, false};
  layer_->windows["rotation"] = {false, false};

  // Reading the visibility is also the first step of a toggle, so the same text comes back from
  // both commands.
  layer_->fail = "is_visible";
  EXPECT_EQ(error("get_lyrics_window_visible"), "the window system is busy");
  EXPECT_EQ(error("toggle_rotation_window"), "the window system is busy");

  layer_->fail = "set_focus";  // the show already happened and stays
  EXPECT_EQ(error("toggle_lyrics_window"), "focus refused");
  EXPECT_TRUE(layer_->windows["lyrics"].first);

  layer_->fail = "show";
  // Starting from hidden makes the toggle choose show, the operation set to fail.
  layer_->windows["rotation"].first = false;
  EXPECT_EQ(error("toggle_rotation_window"), "cannot map the window");

  layer_->fail = "set_fullscreen";
  EXPECT_EQ(error("toggle_window_fullscreen", R"({"label":"lyrics"})"), "full screen refused");
  // Still windowed after the refusal, so the next toggle enters full screen once more.
  EXPECT_FALSE(layer_->windows["lyrics"].second);

  // Entering full screen answers true even when the focus that follows is refused.
  layer_->fail = "set_focus";
  EXPECT_EQ(ok("toggle_window_fullscreen", R"({"label":"lyrics"})"), true);
  // Clears the entries of the earlier steps, so the log shows leaving full screen alone: one
  // change and no focus after it.
  layer_->log.clear();
  layer_->fail.clear();
  EXPECT_EQ(ok("toggle_window_fullscreen", R"({"label":"lyrics"})"), false);
  EXPECT_EQ(layer_->log, (std::vector<std::string>{"window lyrics"}));
}

// The real handler: a stand-in program that writes down the arguments it was started with.
TEST(SystemUrlOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  const fs::path dir = fs::temp_directory_path() / ("orv-opener-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path program = dir / "open-url";
  const fs::path record = dir / "args.txt";
  const fs::path planted = dir / "planted";
  {
    // The script writes the number of its arguments and the first of them to a temporary file,
    // then renames it. The record therefore appears complete, and waiting for its existence is
    // enough. The stream closes at the end of the statement, which matters because Linux refuses
    // to run a program that is still open for writing.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << record.string()
                           << ".tmp\"\nmv \"" << record.string() << ".tmp\" \"" << record.string()
                           << "\"\n";
  }
  // Adds the execute permission, without which the script could not be started.
  fs::permissions(program, fs::perms::owner_all);

  // Holds a space, &, $(...), backticks, a semicolon and a pipe. A shell would split it or run one
  // of the touch commands, so either the argument count would differ from 1 or the planted file
  // would exist.
  const std::string url = "https://orvella.example/a b?x=1&y=$(touch " + planted.string() +
                          ");`touch " + planted.string() + "` | true";
  shell::SystemUrlOpener opener(program.string());
  ASSERT_TRUE(opener.open(url).has_value());

  // open returns without waiting for the handler to finish. If the record never comes, the text
  // stays empty and the comparison below fails.
  orv::testing::wait_until([&] { return fs::exists(record); }, 20s, 20ms);
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(planted));

  // A program that cannot be started is reported by open itself, with the system's text for the
  // error.
  shell::SystemUrlOpener missing((dir / "no-such-program").string());
  auto r = missing.open("https://orvella.example");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory");
  fs::remove_all(dir);
}

// A stand-in handler that writes down its process id and then sleeps for as many seconds as the
// address says.
TEST(SystemUrlOpener, ReapsEndedHandlersAndLeavesRunningOnesToTheSystemAtItsEnd) {
  const fs::path dir = fs::temp_directory_path() / ("orv-reaper-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path program = dir / "open-url";
  {
    // $$ is the script's process id, and exec replaces the shell with sleep under that same id, so
    // the file names the process that really sleeps. The address doubles as file suffix and
    // duration: "30" gives pid-30 and 30 seconds.
    std::ofstream(program) << "#!/bin/sh\necho $$ > \"" << dir.string() << "/pid-$1.tmp\"\nmv \""
                           << dir.string() << "/pid-$1.tmp\" \"" << dir.string()
                           << "/pid-$1\"\nexec sleep \"$1\"\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  // Answers 0 when no file appears in time. The callers assert an id above 0 before going on,
  // because kill with 0 would signal the test's own process group.
  auto pid_of = [&](const std::string& seconds) -> pid_t {
    const fs::path file = dir / ("pid-" + seconds);
    if (!orv::testing::wait_until([&] { return fs::exists(file); }, 20s, 20ms)) return 0;
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
  };
  // A child that has ended but was not reaped still answers kill(pid, 0).
  auto gone = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };

  // Declared outside the block because it is needed after the opener has been destroyed.
  pid_t running = 0;
  {
    shell::SystemUrlOpener opener(program.string());
    ASSERT_TRUE(opener.open("0").has_value());
    const pid_t ended = pid_of("0");
    ASSERT_GT(ended, 0);
    // The handler for "0" ends at once, and it must be reaped without a further call to open that
    // might do the collecting.
    EXPECT_TRUE(orv::testing::wait_until([&] { return gone(ended); }, 20s, 20ms));
    ASSERT_TRUE(opener.open("30").has_value());
    running = pid_of("30");
    ASSERT_GT(running, 0);
  }
  // The opener is gone by now, and the handler with its 30 seconds must still be running: the
  // destructor neither waited for it nor killed it. The test then kills and reaps that process
  // itself, so it does not outlive the test.
  EXPECT_FALSE(gone(running)) << "the opener's end waited for the handler";
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orv::app
