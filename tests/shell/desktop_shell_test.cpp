// The desktop shell on a real (virtual) display: pages in its windows call commands through the
// injected API, receive events, are refused what their window may not do; windows hide on
// close, the main window's close ends the loop and keeps the window states; a later launch
// brings the main window forward.
//
// The suite starts its own Xvfb on a free display (-displayfd) and skips when Xvfb or WebKitGTK
// is absent. Nothing else is needed as root in a container: this WebKitGTK API keeps its web
// process sandbox off unless asked, so no sandbox variable is set. GDK is held to X11 and the
// accessibility bus is left out, so a developer's own session (Wayland, D-Bus) is not involved.
#include <gtest/gtest.h>

#if ORV_HAVE_DESKTOP

#include <fmt/format.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/files.hpp"
#include "core/json/any.hpp"
#include "shell/desktop/desktop_shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_state.hpp"
#include "support/wait.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that Xvfb inherits
// the environment.
extern char** environ;

namespace orv::shell::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The X server's process id, or -1 when there is none. It is tested before the kill at the end,
// since kill with -1 would signal each process this user may signal.
pid_t g_xvfb = -1;

// Looks through the PATH folders in order and returns the first match that may be executed.
// Without a PATH it tries /usr/bin and /bin.
std::optional<std::string> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // For the last folder `colon` is npos, and substr then takes all that remains, so that folder
    // needs no case of its own.
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Starts Xvfb on a display it picks itself; the display's name, or none.
std::optional<std::string> start_xvfb() {
  auto xvfb = find_program("Xvfb");
  if (!xvfb) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  // Xvfb gets the number of the pipe's write end and writes the display it chose there. The
  // descriptor stays open across the spawn under the same number.
  const std::string fd_text = std::to_string(fds[1]);
  // With -noreset the server keeps its state when its last client leaves, as happens between
  // tests. AWindowPlacedPartlyOffScreenComesUpInsideIt counts on the screen being 1280 by 1024.
  std::vector<std::string> args = {*xvfb,          "-displayfd", fd_text, "-screen", "0",
                                   "1280x1024x24", "-nolisten",  "tcp",   "-noreset"};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, so that vector must stay unchanged until the
  // spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int rc = posix_spawn(&g_xvfb, xvfb->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // Our copy of the write end is closed by now. If Xvfb dies, the read below therefore sees the
  // end of the pipe and does not wait for the time-out.
  if (rc != 0) {
    ::close(fds[0]);
    // The process id is unspecified after a failed spawn, so it is put back to "none".
    g_xvfb = -1;
    return std::nullopt;
  }
  // The number is read one byte at a time up to the newline, with up to 10 s allowed for each
  // byte. The text "98" and a newline would give ":98".
  std::string number;
  char ch = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(fds[0]);
  // The process id stays set here, so TearDownTestSuite still ends a server that started but said
  // nothing.
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

// One X server serves the whole suite, while each test gets its own interface and data folders.
// GTK is used from the thread that runs the loop, and helper threads go through the shell's own
// methods.
class DesktopShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = start_xvfb();
    // `display_` stays empty in this case, and SetUp then skips each test.
    if (!display) return;
    ::setenv("DISPLAY", display->c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Set after the environment variables, which have to be in place before the first shell opens
    // the display.
    display_ = *display;
  }
  static void TearDownTestSuite() {
    // Web processes WebKit still starts or ends need the display for a moment longer.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
      // FALSE makes the call return at once when nothing is pending, so the deadline is looked at
      // again after each short sleep.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(10ms);
    }
    if (g_xvfb > 0) {
      ::kill(g_xvfb, SIGTERM);
      ::waitpid(g_xvfb, nullptr, 0);
      g_xvfb = -1;
    }
  }

  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "Xvfb is not available";
    base_ = fs::temp_directory_path() /
            ("orv-desktop-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, above all a window
    // state file that would change how windows open.
    fs::remove_all(base_);
    fs::create_directories(base_ / "ui");
    fs::create_directories(base_ / "data");
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped, and then the path was not set.
    if (!base_.empty()) fs::remove_all(base_);
  }

  // The page every window loads: an inline script (admitted by its hash) and the test's own
  // script file.
  void write_page(const std::string& script) {
    // Scripts without defer or async run in document order, so `inlineRan` is set, if the policy
    // admits the inline script, before test.js looks at it. The windows share this page, and the
    // test scripts branch on the window's label.
    std::ofstream(base_ / "ui" / "index.html")
        << "<!doctype html><html><head><meta charset=\"utf-8\"><script>\n"
           "  window.inlineRan = true;\n"
           "</script><script src=\"test.js\"></script></head><body>test</body></html>";
    std::ofstream(base_ / "ui" / "test.js") << script;
  }

  std::unique_ptr<DesktopShell> make_shell() {
    DesktopOptions o;
    o.key = InvokeKey("test-key-0123456789");
    o.ui_dir = base_ / "ui";
    o.data_dir = base_ / "data";
    o.exit_watchdog = false;
    o.handle_stop_signals = false;
    auto shell = DesktopShell::create(std::move(o));
    // The text after << is evaluated when the expectation fails, so error() is not called on a
    // shell that was created. The caller then gets a null pointer and has to check it.
    EXPECT_TRUE(shell.has_value()) << shell.error();
    return shell ? std::move(*shell) : nullptr;
  }

  // Runs the loop until the test ends it, or 60 s pass (then the code is 99).
  static int run_with_timeout(DesktopShell& shell) {
    std::atomic<bool> done{false};
    // run() blocks this thread, so the limit is kept on another one, which looks at `done` every
    // 100 ms. The code 99 differs from the codes the tests expect, 0 and 3.
    std::thread timer([&] {
      if (!orv::testing::wait_until([&] { return done.load(); }, 60s, 100ms)) shell.exit(99);
    });
    const int code = shell.run();
    done = true;
    // The timer thread refers to `done` and the shell, so it must end before this function
    // returns.
    timer.join();
    return code;
  }

  // Filled once for the suite and read by SetUp; empty means there is no X server.
  inline static std::string display_;
  fs::path base_;
};

// Reports that pages send through the "report" command, by step (and window for "hello").
struct Reports {
  std::mutex mutex;
  std::map<std::string, ordered_json> steps;

  void add(const std::string& step, ordered_json data) {
    std::lock_guard<std::mutex> g(mutex);
    // A later report for the same step replaces the earlier one.
    steps[step] = std::move(data);
  }
  bool has_all(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> g(mutex);
    // Presence is enough, whatever the data says. A step that reported an error thus lets the run
    // finish, and the comparison afterwards shows the error.
    for (const auto& n : names) {
      if (!steps.contains(n)) return false;
    }
    return true;
  }
};

TEST_F(DesktopShellTest, PagesCallCommandsAndReceiveEventsWithinTheirWindowsGrants) {
  // Each call reports both its success and its failure, so a refusal shows up as wrong content and
  // not as a step that is missing. "ping" is sent after "echo" has been reported, by which time
  // the event listener has been asked for.
  write_page(R"js(
const api = window.__ORVELLA__;
const report = (step, data) => api.invoke("report", { step, data });
report("hello", { label: api.window.label, inline: window.inlineRan === true });
if (api.window.label === "main") {
  api.listen("test-event", (payload, name) => report("event", { payload, name }));
  api.invoke("echo", { a: 1, b: [true, null] })
    .then((r) => report("echo", r), (e) => report("echo", { error: e }))
    .then(() => api.invoke("ping"));
  api.invoke("bytes", new Uint8Array([0, 1, 127, 128, 254, 255]))
    .then((r) => report("bytes", { buffer: r instanceof ArrayBuffer, values: Array.from(new Uint8Array(r)) }),
          (e) => report("bytes", { error: e }));
  api.invoke("no_such_command", {}).then((r) => report("unknown", { ok: r }),
                                         (e) => report("unknown", { error: e }));
  window.webkit.messageHandlers.orvella.postMessage(JSON.stringify({ key: "wrong", cmd: "echo" }))
    .then((text) => report("badkey", JSON.parse(text)));
  api.window.current().hide().then(() => report("hide-main", { ok: true }),
                                   (e) => report("hide-main", { error: e }));
  const ws = new WebSocket("ws://" + location.host + "/ipc?key=unused");
  ws.onopen = () => ws.send(JSON.stringify({ id: 7, cmd: "echo", args: { via: "socket" } }));
  ws.onmessage = (m) => { const d = JSON.parse(m.data); if ("id" in d) report("socket", d); };
}
if (api.window.label === "lyrics") {
  api.window.get("main").then((m) => m.show())
    .then(() => report("show-main", { ok: true }), (e) => report("show-main", { error: e }));
}
)js");
  auto shell = make_shell();
  ASSERT_NE(shell, nullptr);
  Reports reports;
  std::mutex hello_mutex;
  // Comparing the two labels shows that the shell attributes a call to the window it came from.
  std::map<std::string, std::string> hello_windows;  // page's label -> the shell's label
  // These arrive in no fixed order. "hello" counts as one step and is added when five different
  // windows have reported.
  const std::vector<std::string> expected = {
      "hello", "echo", "event", "unknown", "badkey", "hide-main", "show-main", "socket", "bytes"};
  shell->set_invoke_handler([&](Call&& call) {
    if (call.name == "bytes") {  // a byte answer, as a stem is answered
      const std::string_view in = call.body.bytes();
      call.reply.ok(ordered_json::binary(std::vector<std::uint8_t>(in.begin(), in.end())));
      return true;
    }
    // Read after the "bytes" branch, because that call carries raw bytes and not JSON.
    ordered_json args = json::to_ordered_nlohmann(call.body.json());
    if (call.name == "echo") {
      call.reply.ok(ordered_json{{"args", args}, {"window", call.window}});
      return true;
    }
    if (call.name == "ping") {
      // The page in main listens for this event and the one in lyrics does not. If the second
      // event strayed into main, it would report 8 instead of 7.
      shell->emit_to("main", "test-event", ordered_json{{"n", 7}});
      shell->emit_to("lyrics", "test-event", ordered_json{{"n", 8}});  // not main's
      call.reply.ok(nullptr);
      return true;
    }
    if (call.name == "report") {
      const std::string step = args["step"];
      if (step == "hello") {
        std::lock_guard<std::mutex> g(hello_mutex);
        hello_windows[args["data"]["label"]] = call.window;
        EXPECT_TRUE(args["data"]["inline"].get<bool>()) << call.window;
        // The map is keyed by the page's label, so a second "hello" from the same window would not
        // raise the count.
        if (hello_windows.size() == 5) reports.add("hello", nullptr);
      } else {
        reports.add(step, args["data"]);
      }
      // The reply goes out before the shell may be told to exit, so the last report is answered as
      // well.
      call.reply.ok(nullptr);
      if (reports.has_all(expected)) shell->exit(0);
      return true;
    }
    return false;
  });
  // The checks below read the reports by name, so they make sense after a complete run and the
  // test stops here otherwise.
  ASSERT_EQ(run_with_timeout(*shell), 0) << "the pages did not report every step in time";

  for (const char* label : {"main", "lyrics", "rotation", "preview", "shortcuts"}) {
    EXPECT_EQ(hello_windows[label], label);
  }
  auto& s = reports.steps;
  EXPECT_EQ(s["echo"].dump(), R"({"args":{"a":1,"b":[true,null]},"window":"main"})");
  EXPECT_EQ(s["event"].dump(), R"({"payload":{"n":7},"name":"test-event"})");
  EXPECT_EQ(s["unknown"].dump(), R"({"error":"Command no_such_command not found"})");
  // This message was posted straight to WebKit's message handler with a wrong key, past the
  // injected API that supplies the right one.
  EXPECT_EQ(s["badkey"].dump(), R"({"error":"invalid or missing invoke key"})");
  EXPECT_EQ(s["hide-main"].dump(),
            R"({"error":"window.hide is not allowed in the \"main\" window"})");
  EXPECT_EQ(s["show-main"].dump(),
            R"({"error":"window.show is not allowed in the \"lyrics\" window"})");
  // The page opened this socket with a key that is not the shell's and still got its answer, in
  // the same envelope with the id first that the bridge writes.
  EXPECT_EQ(s["socket"].dump(), R"({"id":7,"ok":{"args":{"via":"socket"},"window":"main"}})");
  // The page received an ArrayBuffer. Values on both sides of 127 would show bytes changed by a
  // signed or text conversion.
  EXPECT_EQ(s["bytes"].dump(), R"({"buffer":true,"values":[0,1,127,128,254,255]})");
}

TEST_F(DesktopShellTest, ClosingHidesSecondaryWindowsAndTheMainWindowEndsTheLoop) {
  write_page("");
  // Declared outside the block below because they are checked after the shell is gone.
  std::vector<std::string> labels_at_close;
  int close_calls = 0;
  std::thread checker;
  {
    // The block ends this shell before the second one is made on the same data folder.
    auto shell = make_shell();
    ASSERT_NE(shell, nullptr);
    // The setup runs from within run(). A failure of create_windows is handed back as the setup's
    // own error.
    shell->set_setup([&]() -> std::expected<void, std::string> {
      if (auto r = shell->create_windows(); !r) return r;
      EXPECT_EQ(shell->window_labels(),
                (std::vector<std::string>{"main", "lyrics", "rotation", "preview", "shortcuts"}));
      EXPECT_EQ(shell->is_visible("main"), true);
      EXPECT_EQ(shell->is_visible("lyrics"), false);
      EXPECT_TRUE(shell->show("lyrics").has_value());
      EXPECT_TRUE(shell->show("rotation").has_value());
      EXPECT_TRUE(shell->show("preview").has_value());
      shell->request_close("rotation");
      // The close request arrives through the loop; watch for its effect from outside it.
      checker = std::thread([&] {
        // A result that holds an error does not compare equal to false, so a window that was
        // destroyed would not pass for a hidden one.
        const bool hidden = orv::testing::wait_until(
            [&] { return shell->is_visible("rotation") == false; }, 2s, 20ms);
        EXPECT_TRUE(hidden) << "a closed secondary window hides";
        EXPECT_EQ(shell->window_labels().size(), 5u) << "and is not destroyed";
        EXPECT_EQ(shell->is_visible("nowhere").error(), "window not found: nowhere");
        // Closing the main window ends the loop, so this comes last in the checker.
        shell->request_close("main");
      });
      return {};
    });
    shell->set_main_close_handler([&] {
      ++close_calls;
      // The other windows are already gone when this handler runs, which leaves "main" as the
      // single label.
      labels_at_close = shell->window_labels();
    });
    EXPECT_EQ(run_with_timeout(*shell), 0);
    // The checker uses the shell, so it has to end before the block destroys it.
    checker.join();
  }
  EXPECT_EQ(close_calls, 1);
  EXPECT_EQ(labels_at_close, std::vector<std::string>{"main"});

  // Kept for the windows that are remembered, as they were just before the close.
  auto text = read_file(base_ / "data" / std::string(kWindowStateFile));
  ASSERT_TRUE(text.has_value()) << text.error();
  auto parsed = parse_window_states(*text);
  ASSERT_TRUE(parsed.has_value());
  const auto& states = parsed->states;
  // The three are main, lyrics and rotation. The preview and shortcuts windows are not written to
  // the file.
  EXPECT_EQ(states.size(), 3u) << *text;
  // An assertion, because at() throws for a label that is missing.
  ASSERT_TRUE(states.contains("main") && states.contains("lyrics") && states.contains("rotation"));
  EXPECT_TRUE(states.at("main").visible);
  // Lyrics no longer existed when the close handler ran, yet it is stored as visible. The states
  // must therefore be taken before the windows are destroyed.
  EXPECT_TRUE(states.at("lyrics").visible);
  EXPECT_FALSE(states.at("rotation").visible);
  EXPECT_EQ(states.at("lyrics").width, 800u);

  // The next run opens the lyrics window again, and the others as configured.
  auto next = make_shell();
  ASSERT_NE(next, nullptr);
  next->set_setup([&]() -> std::expected<void, std::string> {
    if (auto r = next->create_windows(); !r) return r;
    EXPECT_EQ(next->is_visible("main"), true);
    EXPECT_EQ(next->is_visible("lyrics"), true);
    EXPECT_EQ(next->is_visible("rotation"), false);
    EXPECT_EQ(next->is_visible("preview"), false) << "the preview is never remembered";
    // Asked for during the setup, the exit still makes run() return this code.
    next->exit(0);
    return {};
  });
  EXPECT_EQ(run_with_timeout(*next), 0);
}

TEST_F(DesktopShellTest, ExitFromThePageEndsTheShowInOrderAndOnlyTheConsoleMayAsk) {
  // The lyrics page tries to exit with 5 and must be refused; the main page exits with 3 once it
  // hears "go". The code from run() thus tells which request took effect.
  write_page(R"js(
const api = window.__ORVELLA__;
if (api.window.label === "lyrics") {
  api.process.exit(5).then(() => api.invoke("report", { step: "lyrics", data: "exited" }),
                           (e) => api.invoke("report", { step: "lyrics", data: e }));
}
if (api.window.label === "main") {
  api.listen("go", () => api.process.exit(3))
    .then(() => api.invoke("report", { step: "main", data: "listening" }));
}
)js");
  auto shell = make_shell();
  ASSERT_NE(shell, nullptr);
  std::map<std::string, std::string> answers;
  int close_calls = 0;
  shell->set_invoke_handler([&](Call&& call) {
    if (call.name != "report") return false;
    auto args = json::to_ordered_nlohmann(call.body.json());
    answers[args["step"]] = args["data"];
    call.reply.ok(nullptr);
    // Both pages have reported by now: lyrics has its refusal and main is listening. Sent earlier,
    // "go" could miss the listener or end the run before the refusal arrived.
    if (answers.size() == 2) shell->emit_to("main", "go", nullptr);
    return true;
  });
  shell->set_main_close_handler([&] { ++close_calls; });
  EXPECT_EQ(run_with_timeout(*shell), 3);
  EXPECT_EQ(answers["lyrics"], "process.exit is not allowed in the \"lyrics\" window");
  // Leaving through the page's request takes the same path as closing the main window: the close
  // handler runs once and the window states are written.
  EXPECT_EQ(close_calls, 1);
  EXPECT_TRUE(fs::exists(base_ / "data" / std::string(kWindowStateFile)));
}

TEST_F(DesktopShellTest, RelaunchStartsTheProgramAgainAfterAnOrderlyClose) {
  write_page(R"js(
const api = window.__ORVELLA__;
if (api.window.label === "main") api.process.relaunch();
)js");
  // The program started again is this test program, asked only to list its tests into a file.
  const fs::path listed = base_ / "relaunched.json";
  // The options are written out here because `argv` has to be set before the shell is created, and
  // make_shell() does not take it.
  DesktopOptions o;
  o.key = InvokeKey("test-key-0123456789");
  o.ui_dir = base_ / "ui";
  o.data_dir = base_ / "data";
  o.exit_watchdog = false;
  o.handle_stop_signals = false;
  // With these arguments the new process lists its tests and ends. Run without them it would start
  // the tests again, this one included.
  o.argv = {"orv_shell_tests", "--gtest_list_tests", "--gtest_output=json:" + listed.string()};
  auto shell = DesktopShell::create(std::move(o));
  ASSERT_TRUE(shell.has_value()) << shell.error();
  int close_calls = 0;
  (*shell)->set_main_close_handler([&] { ++close_calls; });
  EXPECT_EQ(run_with_timeout(**shell), 0);
  EXPECT_EQ(close_calls, 1);
  // The new process goes on by itself after run() has returned, so its file may take a moment. The
  // result is not needed, since the next line looks for the file again and carries the message.
  orv::testing::wait_until([&] { return fs::exists(listed); }, 10s, 50ms);
  EXPECT_TRUE(fs::exists(listed)) << "the program was not started again";
}

TEST_F(DesktopShellTest, ALaterLaunchBringsTheMainWindowForward) {
  write_page("");
  InstanceOptions instance;
  instance.socket_path = base_ / "data" / "com.orvella.host.sock";
  // The first claim on the socket becomes the primary instance and has nothing to pass on.
  auto claim = claim_single_instance(instance, {});
  // A claim can succeed without being primary, and then there is no error to print, hence the
  // choice of message.
  ASSERT_TRUE(claim.has_value() && claim->primary) << (claim ? "" : claim.error());

  auto shell = make_shell();
  ASSERT_NE(shell, nullptr);
  claim->primary->set_activate_handler([&](Activation) { shell->focus_main_window(); });
  std::thread later;
  std::atomic<bool> delivered{false};
  std::atomic<bool> shown{false};
  shell->set_setup([&]() -> std::expected<void, std::string> {
    if (auto r = shell->create_windows(); !r) return r;
    // The window is hidden first, so that its coming forward can be seen as a change.
    EXPECT_TRUE(shell->hide("main").has_value());
    // Runs on its own thread so that the setup can return and the loop can carry out the
    // activation.
    later = std::thread([&] {
      auto second = claim_single_instance(instance, Activation{{"--ignored"}, "/"});
      // The second claim must find the first: it is not primary, and it reports that its
      // activation was delivered.
      delivered = second.has_value() && !second->primary && second->delivered;
      shown = orv::testing::wait_until([&] { return shell->is_visible("main").value_or(false); },
                                       5s, 50ms);
      // Called whatever the outcome, so a failure shows in the expectations below and not as a
      // time-out.
      shell->exit(0);
    });
    return {};
  });
  EXPECT_EQ(run_with_timeout(*shell), 0);
  later.join();
  // The handler refers to the shell, which is destroyed before `claim`. Clearing it keeps a late
  // activation from reaching a shell that is gone.
  claim->primary->set_activate_handler(nullptr);
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(shown) << "the main window was not shown again";
}

TEST_F(DesktopShellTest, TheVideoSchemeAnswers404UntilItsHandlerIsSet) {
  // The first load happens while no media handler is set. The second waits for "retry", which the
  // test sends after setting one.
  write_page(R"js(
const api = window.__ORVELLA__;
if (api.window.label === "main") {
  const load = (gen, step) => {
    const audio = new Audio();
    audio.onerror = () => api.invoke("report", { step, data: "error" });
    audio.onloadedmetadata = () => api.invoke("report", { step, data: "loaded" });
    audio.src = "kjvideo://localhost/current?gen=" + gen;
    audio.load();
  };
  load(1, "first");
  api.listen("retry", () => load(2, "second"));
}
)js");
  auto shell = make_shell();
  ASSERT_NE(shell, nullptr);
  std::mutex mutex;
  std::vector<SchemeRequest> seen;
  shell->set_invoke_handler([&](Call&& call) {
    if (call.name != "report") return false;
    ordered_json args = json::to_ordered_nlohmann(call.body.json());
    call.reply.ok(nullptr);
    if (args["step"] == "first") {
      EXPECT_EQ(args["data"], "error");
      // The handler is set while the loop is running. It answers 404 too, because the test asks
      // whether the request arrives and not whether something plays.
      shell->set_media_handler([&](const SchemeRequest& r) {
        std::lock_guard<std::mutex> g(mutex);
        seen.push_back(r);
        return SchemeResponse{404, {}, std::string()};
      });
      shell->emit_to("main", "retry", nullptr);
    } else {
      // Any report after the first ends the run, whether the second load failed or succeeded.
      shell->exit(0);
    }
    return true;
  });
  EXPECT_EQ(run_with_timeout(*shell), 0);
  std::lock_guard<std::mutex> g(mutex);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].path, "/current");
  // The query comes without its question mark. Generation 2 as the first request seen shows that
  // the earlier one was not kept back for the new handler.
  EXPECT_EQ(seen[0].query, "gen=2");
}

// Runs `check` on the loop every 50 ms until it answers true (then the loop ends with 0) or
// the time-out ends the run.
void poll_on_loop(DesktopShell& shell, std::function<bool()> check) {
  // GLib passes a single pointer to its callbacks, so the shell and the check travel together in
  // this struct.
  struct Poll {
    DesktopShell* shell;
    std::function<bool()> check;
  };
  // The full form takes a function that deletes the Poll when GLib drops the source, so the
  // callback does not free it. The check runs on the loop's thread, where it may call GTK.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        if (!p->check()) return G_SOURCE_CONTINUE;
        p->shell->exit(0);
        return G_SOURCE_REMOVE;
      },
      new Poll{&shell, std::move(check)}, [](gpointer data) { delete static_cast<Poll*>(data); });
}

// Hidden windows are left out. GTK keeps its windows, so the pointers are for use right away on
// the loop's thread and are not to be freed.
std::vector<GtkWindow*> toplevels_on_screen() {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) out.push_back(GTK_WINDOW(l->data));
  }
  // Frees the list itself; the windows in it belong to GTK.
  g_list_free(all);
  return out;
}

TEST_F(DesktopShellTest, APageOpensAWindowOfItsOwnThatItWritesIntoAndPrints) {
  // A window for another site must come back as null, while one with an empty address opens and
  // can be written to. Text, title and print request are all set by the opening page.
  write_page(R"js(
const api = window.__ORVELLA__;
const report = (step, data) => api.invoke("report", { step, data });
if (api.window.label === "main") {
  const elsewhere = window.open("https://example.com/", "_blank");
  const w = window.open("", "_blank");
  report("opened", { report: w !== null, elsewhere: elsewhere !== null });
  w.document.write("<!doctype html><title>Venue analytics report</title><pre>Total singers: 3</pre>");
  w.document.close();
  w.focus();
  w.print();
  report("printed", { text: w.document.body.innerText });
  api.listen("close-report", () => w.close());
}
)js");
  auto shell = make_shell();
  ASSERT_NE(shell, nullptr);
  Reports reports;
  shell->set_invoke_handler([&](Call&& call) {
    if (call.name != "report") return false;
    ordered_json args = json::to_ordered_nlohmann(call.body.json());
    reports.add(args["step"], args["data"]);
    call.reply.ok(nullptr);
    return true;
  });
  // The windows on screen besides the shell's five and the print dialog.
  std::vector<GtkWindow*> shell_windows;
  shell->set_setup([&]() -> std::expected<void, std::string> {
    if (auto r = shell->create_windows(); !r) return r;
    GList* all = gtk_window_list_toplevels();
    // Hidden windows are taken as well, so a shell window shown later is not mistaken for one the
    // page opened.
    for (GList* l = all; l != nullptr; l = l->next) shell_windows.push_back(GTK_WINDOW(l->data));
    g_list_free(all);
    return {};
  });
  auto others = [&] {
    std::vector<GtkWindow*> out;
    for (GtkWindow* w : toplevels_on_screen()) {
      // The print dialog is recognised by its GTK type name and is no report window, so it is left
      // out.
      if (std::find(shell_windows.begin(), shell_windows.end(), w) == shell_windows.end() &&
          std::string_view(G_OBJECT_TYPE_NAME(w)) != "GtkPrintUnixDialog") {
        out.push_back(w);
      }
    }
    return out;
  };
  bool print_dialog_over_report = false;
  std::string report_title;
  bool close_asked = false;
  // Each pass does what is possible at that moment: it cancels a print dialog, waits for
  // "printed", looks for the title, asks the page to close its window, and ends once no such
  // window is left.
  poll_on_loop(*shell, [&] {
    for (GtkWindow* w : toplevels_on_screen()) {
      if (std::string_view(G_OBJECT_TYPE_NAME(w)) != "GtkPrintUnixDialog") continue;
      GtkWindow* parent = gtk_window_get_transient_for(w);
      // Over the report, not over the console that opened it.
      const auto over = others();
      print_dialog_over_report =
          parent != nullptr && std::find(over.begin(), over.end(), parent) != over.end();
      // The answer comes from this poll because no user is there to press the button, and nothing
      // is sent to a printer.
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);  // the host cancels
    }
    if (!reports.has_all({"printed"})) return false;
    if (!close_asked) {
      // The report window takes its page's title, then the page closes it.
      for (GtkWindow* w : others()) {
        if (std::string_view(gtk_window_get_title(w)) == "Venue analytics report") {
          report_title = gtk_window_get_title(w);
        }
      }
      // The title may reach the window after the page has reported, so the next pass looks again.
      if (report_title.empty()) return false;
      shell->emit_to("main", "close-report", nullptr);
      // Closing can take several passes, and the flag keeps the event from being sent again in
      // each of them.
      close_asked = true;
    }
    return others().empty();
  });
  EXPECT_EQ(run_with_timeout(*shell), 0) << "the report window did not print and close";
  EXPECT_EQ(reports.steps["opened"].dump(), R"({"report":true,"elsewhere":false})")
      << "a window for the page's own report opens; one for another site does not";
  EXPECT_TRUE(print_dialog_over_report) << "window.print() shows the print dialog over it";
  EXPECT_EQ(reports.steps["printed"].dump(), R"({"text":"Total singers: 3"})");
  EXPECT_EQ(report_title, "Venue analytics report");
}

TEST_F(DesktopShellTest, ClosingADisplayWindowIsAnnouncedAsHidingItIs) {
  write_page(R"js(
const api = window.__ORVELLA__;
if (api.window.label === "main") {
  api.listen("window-visibility-changed", (p) => api.invoke("report", { step: "seen", data: p }))
    .then(() => api.invoke("report", { step: "listening", data: null }));
}
)js");
  auto shell = make_shell();
  ASSERT_NE(shell, nullptr);
  std::vector<std::string> seen;
  // An empty entry marks a failed query, so it cannot be confused with a hidden window.
  std::vector<std::optional<bool>> visible_after;
  // Each step waits for the announcement of the one before.
  std::vector<std::function<void()>> steps = {
      [&] { (void)shell->show("lyrics"); },
      [&] { shell->request_close("lyrics"); },  // its close button, or the window manager's close
      [&] { (void)shell->show("lyrics"); },
      [&] { (void)shell->hide("lyrics"); },  // the interface's own hiding
  };
  // The "listening" report starts step 0 and each announcement starts the next. After four
  // announcements `next` is 4 and the fifth report ends the run.
  std::size_t next = 0;
  shell->set_invoke_handler([&](Call&& call) {
    if (call.name != "report") return false;
    ordered_json args = json::to_ordered_nlohmann(call.body.json());
    call.reply.ok(nullptr);
    if (args["step"] == "seen") {
      seen.push_back(args["data"].dump());
      // Read while the announcement is being handled, which shows that the window had already
      // changed when the page was told.
      auto v = shell->is_visible("lyrics");
      visible_after.push_back(v ? std::optional<bool>(*v) : std::nullopt);
    }
    if (next < steps.size()) {
      // The index moves on before the step runs, so a report that arrived during the step would
      // not repeat it.
      steps[next++]();
    } else {
      shell->exit(0);
    }
    return true;
  });
  EXPECT_EQ(run_with_timeout(*shell), 0);
  const std::string shown = R"({"label":"lyrics","visible":true})";
  const std::string hidden = R"({"label":"lyrics","visible":false})";
  // A close request and a call to hide give the same announcement, so a page need not tell them
  // apart.
  EXPECT_EQ(seen, (std::vector<std::string>{shown, hidden, shown, hidden}));
  EXPECT_EQ(visible_after, (std::vector<std::optional<bool>>{true, false, true, false}));
}

TEST_F(DesktopShellTest, AWindowPlacedPartlyOffScreenComesUpInsideIt) {
  write_page("");
  // The screen is 1280 x 1024; there is no window manager, so a frame is the window itself.
  WindowStates saved;
  saved["main"] = WindowState{100, 50, 2000, 1500, false, true, true, false};   // too large
  saved["lyrics"] = WindowState{900, 700, 800, 600, false, true, true, false};  // below right
  saved["rotation"] = WindowState{-500, -100, 800, 600, false, true, true, false};
  // Written before the shell is created, so the states are in place whenever it reads them.
  ASSERT_TRUE(
      write_file_atomic(base_ / "data" / std::string(kWindowStateFile), window_states_json(saved))
          .has_value());
  auto shell = make_shell();
  ASSERT_NE(shell, nullptr);
  struct Expected {
    const char* label;
    int x, y, width, height;
  };
  // A window is shrunk to the screen, then moved back by what sticks out. Lyrics would end at 900
  // + 800 = 1700, so x becomes 1280 - 800 = 480, and y becomes 1024 - 600 = 424. Negative
  // positions become 0. The preview gets 1280 - 384 = 896 and 1024 - 320 = 704.
  const std::vector<Expected> expected = {{"main", 0, 0, 1280, 1024},
                                          {"lyrics", 480, 424, 800, 600},
                                          {"rotation", 0, 0, 800, 600},
                                          {"preview", 896, 704, 384, 320}};
  std::map<std::string, std::string> last;
  auto place_of = [&](const char* label) {
    auto p = shell->outer_position(label);
    auto s = shell->outer_size(label);
    // A window that cannot be measured yields a text that matches no expected place, so the
    // polling goes on.
    if (!p || !s) return std::string("none");
    return fmt::format("{},{} {}x{}", p->x, p->y, s->width, s->height);
  };
  shell->set_setup([&]() -> std::expected<void, std::string> {
    if (auto r = shell->create_windows(); !r) return r;
    // Where the core puts the preview before showing it, half off the corner.
    (void)shell->set_position("preview", Position{1200, 1000});
    (void)shell->show("preview");
    return {};
  });
  // The X server applies moves and sizes with a delay, so the places are polled. `last` is filled
  // for each window before the comparison, and after a time-out it shows where each one ended up.
  poll_on_loop(*shell, [&] {
    bool all = true;
    for (const auto& e : expected) {
      last[e.label] = place_of(e.label);
      all = all && last[e.label] == fmt::format("{},{} {}x{}", e.x, e.y, e.width, e.height);
    }
    return all;
  });
  EXPECT_EQ(run_with_timeout(*shell), 0) << "the windows did not come up inside the screen";
  for (const auto& e : expected) {
    EXPECT_EQ(last[e.label], fmt::format("{},{} {}x{}", e.x, e.y, e.width, e.height)) << e.label;
  }
}

}  // namespace
}  // namespace orv::shell::desktop

#else

// Stands in for the suite when WebKitGTK is absent at build time, so the test run shows a skip and
// not silence.
TEST(DesktopShellTest, NeedsWebKitGtk) {
  GTEST_SKIP() << "built without WebKitGTK";
}

#endif
