// The preview commands, the cue device rule, and placing the preview window on a fake window
// layer.
#include <gmock/gmock.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/commands/audio.hpp"
#include "app/commands/library_parts.hpp"
#include "app/request_fixture.hpp"
#include "catalog/host_tables.hpp"
#include "library/library_setting.hpp"
#include "playback/fixtures.hpp"
#include "playback/output/null_host.hpp"

namespace orv::reqtest {
namespace {

using namespace std::chrono_literals;
using shell::desktop::Position;
using shell::desktop::Size;
using shell::desktop::WorkArea;

// Windows by label with settable geometry and failures; records the calls that change them.
class FakeWindowHost final : public shell::desktop::WindowHost {
 public:
  // The defaults describe a readable, hidden window. Clearing position or size makes the matching
  // getter fail, and without a monitor current_monitor() answers none.
  struct Window {
    std::optional<Position> position = Position{0, 0};
    std::optional<Size> size = Size{384, 320};
    bool minimized = false;
    bool visible = false;
    std::optional<WorkArea> monitor;
  };
  // The transparent std::less<> lets a string_view be looked up without building a string. A
  // window must be entered here before a method that reads its state is called for it.
  std::map<std::string, Window, std::less<>> windows;
  std::optional<WorkArea> primary;
  // Only operations that ask fail() look here; an entry for "hide", for example, changes nothing.
  std::map<std::string, std::string, std::less<>> failing;  // operation -> error text
  std::vector<std::string> calls;
  // Makes show() report success while the window stays hidden, which is a different case from a
  // show() that fails.
  bool refuse_to_show = false;

  Result<void> create_windows() override { return {}; }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (auto& [label, w] : windows) out.push_back(label);
    return out;
  }
  Result<bool> is_visible(std::string_view label) override {
    if (auto f = fail("is_visible")) return std::unexpected(*f);
    return at(label).visible;
  }
  Result<bool> is_minimized(std::string_view label) override {
    if (auto f = fail("is_minimized")) return std::unexpected(*f);
    return at(label).minimized;
  }
  Result<bool> is_fullscreen(std::string_view) override { return false; }
  // The call is recorded before the failure check, so a failed show still appears in calls.
  // unminimize() and set_position() are not recorded at all.
  Result<void> show(std::string_view label) override {
    calls.push_back("show " + std::string(label));
    if (auto f = fail("show")) return std::unexpected(*f);
    at(label).visible = !refuse_to_show;
    return {};
  }
  Result<void> hide(std::string_view label) override {
    calls.push_back("hide " + std::string(label));
    at(label).visible = false;
    return {};
  }
  Result<void> unminimize(std::string_view label) override {
    if (auto f = fail("unminimize")) return std::unexpected(*f);
    at(label).minimized = false;
    return {};
  }
  Result<void> set_focus(std::string_view label) override {
    calls.push_back("focus " + std::string(label));
    if (auto f = fail("set_focus")) return std::unexpected(*f);
    return {};
  }
  Result<void> set_fullscreen(std::string_view, bool) override { return {}; }
  Result<void> set_always_on_top(std::string_view label, bool) override {
    calls.push_back("on top " + std::string(label));
    if (auto f = fail("set_always_on_top")) return std::unexpected(*f);
    return {};
  }
  // A missing position is how a test plays a window whose geometry cannot be read; outer_size()
  // works the same way.
  Result<Position> outer_position(std::string_view label) override {
    auto& w = at(label);
    if (!w.position) return std::unexpected(std::string("no position"));
    return *w.position;
  }
  Result<Size> outer_size(std::string_view label) override {
    auto& w = at(label);
    if (!w.size) return std::unexpected(std::string("no size"));
    return *w.size;
  }
  Result<void> set_position(std::string_view label, Position p) override {
    if (auto f = fail("set_position")) return std::unexpected(*f);
    at(label).position = p;
    return {};
  }
  Result<void> destroy(std::string_view) override { return {}; }
  std::optional<WorkArea> current_monitor(std::string_view label) override {
    return at(label).monitor;
  }
  std::optional<WorkArea> primary_monitor() override { return primary; }
  // Runs the task at once on the calling thread, so posted work is finished when post() returns
  // and a test needs no event loop.
  void post(std::function<void()> task) override { task(); }
  void exit(int) override {}

  // Needs a preview window with a position; neither is checked.
  Position preview_at() { return *at("preview").position; }

 private:
  // Dereferences the lookup without checking it, so an unknown label is undefined behaviour. Tests
  // that leave a window out rely on the code under test asking window_labels() or stopping first.
  Window& at(std::string_view label) { return windows.find(label)->second; }
  // Gives the configured error text, or none when the operation is to succeed. Callers ask before
  // they touch the window, so a failed operation leaves its state unchanged.
  std::optional<std::string> fail(std::string_view op) {
    auto it = failing.find(op);
    if (it == failing.end()) return std::nullopt;
    return it->second;
  }
};

constexpr WorkArea kLargeMonitor{{0, 0}, {3840, 2160}};

// Each case places a preview on a fresh host, so no position carries over. The expected corner
// keeps 24 pixels from main's right and bottom edges.
TEST(PreviewWindow, GoesIntoTheMainWindowsCornerOrTheMonitorsCentre) {
  struct Case {
    const char* what;
    std::optional<FakeWindowHost::Window> main;
    std::optional<WorkArea> monitor;
    std::optional<Size> preview_size;
    Position expected;
  };
  FakeWindowHost::Window main;
  main.position = Position{100, 50};
  main.size = Size{1200, 800};
  main.monitor = kLargeMonitor;
  FakeWindowHost::Window minimized = main;
  minimized.minimized = true;
  minimized.monitor = WorkArea{{1920, 0}, {1920, 1080}};
  FakeWindowHost::Window off_screen = main;
  off_screen.position = Position{3500, 1900};
  // Inside main: x = 100 + 1200 - 384 - 24 = 892 and y = 50 + 800 - 320 - 24 = 506. Minimised,
  // main's monitor counts instead: 1920 + (1920 - 384) / 2 = 2688 and (1080 - 320) / 2 = 380. Off
  // screen, the corner would be 4292, 2356 and is pulled back to 3840 - 384 = 3456 and 2160 - 320
  // = 1840. An unreadable size counts as 384 by 320, and a preview larger than the screen starts
  // at the screen's own origin.
  const Case cases[] = {
      {"inside main", main, std::nullopt, Size{384, 320}, {892, 506}},
      {"main minimised", minimized, std::nullopt, Size{384, 320}, {1920 + 768, 380}},
      {"pulled back", off_screen, std::nullopt, Size{384, 320}, {3456, 1840}},
      {"nothing known", std::nullopt, std::nullopt, Size{384, 320}, {24, 24}},
      {"primary only", std::nullopt, WorkArea{{0, 0}, {1000, 800}}, Size{384, 320}, {308, 240}},
      {"unreadable size", main, std::nullopt, std::nullopt, {892, 506}},
      {"larger than the screen",
       std::nullopt,
       WorkArea{{10, 20}, {300, 200}},
       Size{384, 320},
       {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindowHost host;
    // Indexing creates the preview with its defaults; only the size differs between cases.
    host.windows["preview"].size = c.preview_size;
    if (c.main) host.windows["main"] = *c.main;
    // Set only in the cases without a main window, where it is the one screen known; with neither,
    // the preview goes to 24, 24.
    host.primary = c.monitor;
    ASSERT_TRUE(app::place_preview_window(host).has_value());
    EXPECT_EQ(host.preview_at().x, c.expected.x);
    EXPECT_EQ(host.preview_at().y, c.expected.y);
    EXPECT_TRUE(host.windows["preview"].visible);
    if (c.main) {
      // Showing the preview can take the focus, so handing it back to main has to be the last
      // recorded call.
      EXPECT_EQ(host.calls.back(), "focus main");
    }
  }
}

TEST(PreviewWindow, FailuresAnswerTheirTexts) {
  {
    FakeWindowHost host;
    EXPECT_EQ(app::place_preview_window(host).error(),
              "the preview popup window is missing from this build");
  }
  // Each of these steps ends the placement with its own text. The window is not minimised here, so
  // the first entry also shows that unminimize is called whatever the window's state.
  const std::pair<const char*, const char*> failures[] = {
      {"unminimize", "could not restore the preview window: boom"},
      {"set_position", "could not position the preview window: boom"},
      {"show", "could not show the preview window: boom"},
  };
  for (auto [op, text] : failures) {
    FakeWindowHost host;
    // Naming the key is enough to create a default preview window.
    host.windows["preview"];
    host.failing[op] = "boom";
    EXPECT_EQ(app::place_preview_window(host).error(), text);
  }
  FakeWindowHost refused;
  refused.windows["preview"];
  refused.windows["main"];
  // show() succeeds but is_visible() then answers false, so the refusal is found only by asking
  // again after the show.
  refused.refuse_to_show = true;
  EXPECT_EQ(app::place_preview_window(refused).error(),
            "the preview window did not appear (the OS refused to show it)");
  // The focus stays where it is when no preview appeared.
  EXPECT_THAT(refused.calls, ::testing::Not(::testing::Contains("focus main")));

  // Lesser failures are only written down.
  FakeWindowHost lenient;
  lenient.windows["preview"];
  lenient.windows["main"];
  // An is_visible that fails is not taken for a window that did not appear: only a clear false is
  // an error.
  for (const char* op : {"set_always_on_top", "is_visible", "set_focus"}) lenient.failing[op] = "x";
  ::testing::internal::CaptureStderr();
  // Capturing has to begin before this call, as the messages are written during it.
  EXPECT_TRUE(app::place_preview_window(lenient).has_value());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("preview: set_always_on_top failed: x\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("preview: is_visible failed: x\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("preview: returning focus to main failed: x\n"));
}

// Names are trimmed and compared without regard to case, and a blank one counts as unset. The cue
// device is chosen only if it differs from both the karaoke and the DJ output.
TEST(PreviewDevice, TheCueDeviceOnlyWhenItIsAnOutputOfItsOwn) {
  using O = std::optional<std::string>;
  struct Case {
    O cue, karaoke, dj, chosen;
  };
  // " Headphones " comes back trimmed, "headphones" is refused because karaoke already uses "
  // HEADPHONES ", and "Cue" stands when the other two are empty or blank.
  const Case cases[] = {
      {std::nullopt, O("Speakers"), std::nullopt, std::nullopt},
      {O("  "), std::nullopt, std::nullopt, std::nullopt},
      {O(" Headphones "), O("Speakers"), O("Main Out"), O("Headphones")},
      {O("headphones"), O(" HEADPHONES "), std::nullopt, std::nullopt},
      {O("Cue"), std::nullopt, O("cue"), std::nullopt},
      {O("Cue"), O(""), O("  "), O("Cue")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::choose_preview_device(c.cue, c.karaoke, c.dj), c.chosen)
        << c.cue.value_or("(unset)");
}

// Runs the preview commands against a null audio host with two named devices, so no sound hardware
// is needed. The tests keep the same PreviewPlayerState the commands use and can read its status
// or stop it directly.
class PreviewCommands : public RequestFixture {
 protected:
  PreviewCommands() {
    app::register_playback_commands(registry());
    playback::output::NullDeviceSpec main, cue;
    main.name = "Main";
    cue.name = "Cue";
    host_ = std::make_shared<playback::output::NullAudioHost>(
        std::vector<playback::output::NullDeviceSpec>{main, cue}, 0);
    preview_ = std::make_shared<app::PreviewPlayerState>(host_, &events_, nullptr, 10ms);
    states().manage(preview_);
  }
  // Opens a connection for this one write and closes it on return. A failed ASSERT leaves only
  // this helper: the test is marked as failed but its next lines still run.
  void set_setting(std::string_view key, std::string_view value) {
    auto conn = catalog::open_connection(db_path());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(catalog::write_app_setting(*conn, key, value).has_value());
  }
  // Waits for the player to report a file, not for a particular one: if an earlier preview is
  // still loaded it returns at once.
  bool wait_for_file() {
    return orv::testing::wait_until([&] { return preview_->status().file.has_value(); }, 10s);
  }

  std::shared_ptr<playback::output::NullAudioHost> host_;
  std::shared_ptr<app::PreviewPlayerState> preview_;
};

TEST_F(PreviewCommands, StartsSilentlyWithoutACueDeviceAndOnItOtherwise) {
  namespace fx = playback::fixtures;
  fx::write_file(library() / "Abba - Waterloo.mp3",
                 fx::sine_mp3(fx::Sine{440, 0.5, 44100, 2, 2.0}, 64000));
  // The bare file name is resolved against the library folder, as the status below shows. The
  // answer is the silent flag: true while no cue device is set.
  EXPECT_EQ(ok("preview_start", R"({"filePath":"Abba - Waterloo.mp3","pitch":2})"), true);
  ASSERT_TRUE(wait_for_file());
  auto status = ok("preview_status");
  EXPECT_EQ(status["silent"], true);
  EXPECT_EQ(status["file"], (library() / "Abba - Waterloo.mp3").string());
  EXPECT_EQ(status["pitch"], 2.0);
  // The key shift shown is limited to six semitones either way, and a pitch too large for a
  // 32-bit float (infinite once it is one) shows 0.
  for (const auto& [pitch, shown] : {std::pair{"9", 6.0}, std::pair{"1e39", 0.0},
                                     std::pair{"-9", -6.0}, std::pair{"-1e39", 0.0}}) {
    SCOPED_TRACE(pitch);
    EXPECT_EQ(ok("preview_start",
                 std::string(R"({"filePath":"Abba - Waterloo.mp3","pitch":)") + pitch + "}"),
              true);
    // The earlier preview already reports a file, so wait_for_file() would not wait for the new
    // start; polling the pitch itself does.
    EXPECT_TRUE(orv::testing::wait_until(
        [&, shown = shown] { return ok("preview_status")["pitch"] == shown; }, 10s));
  }
  EXPECT_TRUE(ok("preview_stop").is_null());

  // Written after the player was built and used, so the next start has to read the settings
  // afresh. "Cue" differs from "Main" and is therefore chosen, and the answer turns to false.
  set_setting("dj_cue_device", "Cue");
  set_setting("karaoke_output_device", "Main");
  EXPECT_EQ(ok("preview_start", R"({"filePath":"Abba - Waterloo.mp3","pitch":0})"), false);
  ASSERT_TRUE(wait_for_file());
  EXPECT_EQ(ok("preview_status")["device"], "Cue");
  // Without any windows there is none to show.
  EXPECT_EQ(error("preview_show_window"), "the preview popup window is missing from this build");

  // The text names the full path the file was looked for at, not the name that was passed.
  EXPECT_EQ(error("preview_start", R"({"filePath":"Missing.zip","pitch":0})"),
            "Song file not found: " + (library() / "Missing.zip").string() +
                ". Browse/scan the exact karaoke library folder that contains this file.");
  // The pitch is a 32-bit float, whatever range it is taken in.
  EXPECT_EQ(error("preview_start", R"({"filePath":"Abba - Waterloo.mp3","pitch":"2"})"),
            "invalid args `pitch` for command `preview_start`: invalid type: string \"2\", "
            "expected f32");
}

TEST_F(PreviewCommands, ACatalogPathResolvesFromTheSavedFolderOnceTheWatcherStopped) {
  namespace fx = playback::fixtures;
  fx::write_file(library() / "Abba - Waterloo.mp3",
                 fx::sine_mp3(fx::Sine{440, 0.5, 44100, 2, 2.0}, 64000));
  {
    // The block closes this connection before the commands below use the database.
    auto conn = catalog::open_connection(db_path());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(library::save_library_path_setting(*conn, library()).has_value());
  }
  app::register_library_folder_commands(registry());
  // Dumping the path as JSON adds the quotes and escapes it, so it can be joined into the
  // arguments as it is.
  const std::string folder = nlohmann::json(library().string()).dump();
  ASSERT_EQ(ok("start_library_watcher", R"({"libraryPath":)" + folder + "}"), nullptr);
  ASSERT_EQ(ok("stop_library_watcher"), nullptr);
  // The watcher no longer records a folder; the saved one still answers.
  ASSERT_FALSE(watcher().lock()->library_path.has_value());
  ASSERT_EQ(ok("get_library_path_cmd"), library().string());
  // True again because this test saves no cue device; what matters is that the relative name is
  // found.
  EXPECT_EQ(ok("preview_start", R"({"filePath":"Abba - Waterloo.mp3","pitch":0})"), true);
  ASSERT_TRUE(wait_for_file());
  EXPECT_EQ(ok("preview_status")["file"], (library() / "Abba - Waterloo.mp3").string());
}

// The browser console's windows as the preview sees them: what was asked, in order.
class FakeBrowserWindows final : public shell::WindowLayer {
 public:
  // Accepts any label but "missing", so the preview window exists here without being set up.
  bool has_window(std::string_view label) override { return label != "missing"; }
  // Answers from the set that show() and hide() keep, which is how a second request can tell that
  // the window is already open.
  Result<bool> is_visible(std::string_view label) override { return visible.contains(label); }
  Result<void> show(std::string_view label) override {
    calls.push_back("show " + std::string(label));
    visible.emplace(label);
    return {};
  }
  Result<void> hide(std::string_view label) override {
    calls.push_back("hide " + std::string(label));
    visible.erase(std::string(label));
    return {};
  }
  // Only recorded: the focus changes nothing in visible.
  Result<void> set_focus(std::string_view label) override {
    calls.push_back("focus " + std::string(label));
    return {};
  }
  Result<bool> is_fullscreen(std::string_view) override { return false; }
  Result<void> set_fullscreen(std::string_view, bool) override { return {}; }
  std::set<std::string, std::less<>> visible;
  std::vector<std::string> calls;
};

TEST_F(PreviewCommands, HeadlessThePreviewWindowOpensInTheBrowserAndClosesAtTheStop) {
  namespace fx = playback::fixtures;
  auto windows = std::make_shared<FakeBrowserWindows>();
  // Registered under the base type, which the window command looks up; the test keeps its own
  // pointer to read the calls.
  states().manage<shell::WindowLayer>(windows);
  fx::write_file(library() / "Abba - Waterloo.mp3",
                 fx::sine_mp3(fx::Sine{440, 0.5, 44100, 2, 2.0}, 64000));
  ASSERT_EQ(ok("preview_start", R"({"filePath":"Abba - Waterloo.mp3","pitch":0})"), true);
  ASSERT_TRUE(wait_for_file());
  // Asked twice (the interface asks after every start): opened once, then only brought forward.
  EXPECT_EQ(ok("preview_show_window"), true);
  EXPECT_EQ(ok("preview_show_window"), true);
  EXPECT_THAT(windows->calls, ::testing::ElementsAre("show preview", "focus preview"));

  // The preview thread's own requests: after a start, and at the stop.
  windows->calls.clear();
  // Clearing the calls alone would leave the preview marked visible, and the first request below
  // would then focus it instead of showing it.
  windows->visible.clear();
  // Uses the same fake without going through a command, so both ways of opening the window are
  // held to one rule: show it when hidden, focus it when visible.
  app::LayerPreviewWindows requests(windows);
  ASSERT_TRUE(requests.open_window());
  ASSERT_TRUE(requests.open_window());
  requests.hide_window();
  EXPECT_THAT(windows->calls,
              ::testing::ElementsAre("show preview", "focus preview", "hide preview"));
}

TEST_F(PreviewCommands, TheWindowIsShownOnlyForAFileAndAGoneThreadIsReported) {
  // No window layer is registered here, yet the answer is false and not the missing window text:
  // the file is checked first.
  EXPECT_EQ(ok("preview_show_window"), false);
  // Ends the preview thread while its state stays registered, so the commands still find the
  // player but can no longer send to it.
  preview_->stop();
  EXPECT_EQ(error("preview_stop"), "Preview thread unavailable: sending on a closed channel");
  // The song has to exist, or the start would answer that the file was not found before it tried
  // the closed channel.
  write_zip("Abba - Waterloo.zip");
  EXPECT_EQ(error("preview_start", R"({"filePath":"Abba - Waterloo.zip","pitch":0})"),
            "Preview thread unavailable: sending on a closed channel");
}

}  // namespace
}  // namespace orv::reqtest
