// orvella: the host's karaoke show application. With a display it opens the desktop windows;
// without one (or with --headless) it runs headless: the operator console is served to a browser
// on the loopback address. Either way only one runs per data folder: a later launch hands over
// to the running one and ends with exit code 0.
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/setup.hpp"
#include "app/ui_folder.hpp"
#include "app/wiring.hpp"
#include "backup/backup_format.hpp"
#include "core/bounded_wait.hpp"
#include "core/files.hpp"
#include "core/json/value.hpp"
#include "core/log.hpp"
#include "core/shell/call.hpp"
#include "core/shell/process_control.hpp"
#include "core/url.hpp"
#include "playback/video_response.hpp"
#include "shell/alsa_midi.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop/scheme.hpp"
#include "shell/headless_windows.hpp"
#include "shell/invoke_key.hpp"
#include "shell/own_files.hpp"
#include "shell/single_instance.hpp"
#include "shell/system_url_opener.hpp"
#include "shell/updater.hpp"

#if ORV_HAVE_DESKTOP
#include "shell/desktop/desktop_shell.hpp"
#include "shell/desktop/host_window_layer.hpp"
#endif

namespace {

constexpr std::string_view kLog = "orvella";

// The exit status when the show's last save failed: the changes since the previous save are
// lost, and whatever started the program should know.
constexpr int kShowNotSavedExit = 1;

// The karaoke video as the windows load it: the desktop's `kjvideo` scheme and the browser
// bridge's /kjvideo/ path both answer with this, over the player's current video.
orv::shell::desktop::SchemeHandler video_scheme_handler(
    std::shared_ptr<orv::playback::AudioState> audio) {
  namespace desktop = orv::shell::desktop;
  return [audio = std::move(audio)](const desktop::SchemeRequest& request) {
    // Copied under its lock; the file is opened with no lock held.
    const std::optional<std::string> current = audio->current_video.lock()->path;
    std::optional<std::string> range;
    if (const std::string* header = request.header("range")) range = *header;
    std::optional<std::filesystem::path> file;
    if (current) file = *current;
    orv::playback::VideoResponse answer =
        orv::playback::answer_video_request(request.path, range, file);
    desktop::SchemeResponse out;
    out.status = answer.status;
    out.headers = std::move(answer.headers);
    if (answer.body) {
      out.body = desktop::FileSegment{answer.body->path, answer.body->offset, answer.body->length};
    } else {
      out.body = std::string();
    }
    return out;
  };
}

struct Options {
  bool headless = false;
  std::uint16_t port = 1430;
  std::optional<std::filesystem::path> ui_dir;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: orvella [--headless] [--console-port N] [--ui-dir PATH]\n"
      "  --headless        serve the operator console to a browser instead of opening windows\n"
      "  --console-port N  port of the console on 127.0.0.1 (default 1430; 0 picks a free one)\n"
      "  --ui-dir PATH     folder of the interface files and of the phones' app in its\n"
      "                    singer-www (default: ui/dist, else ui/placeholder)\n",
      to);
}

// nullopt after printing why the command line is unusable.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
        return a.substr(name.size() + 1);
      }
      if (a == name) {
        if (i + 1 < argc) return std::string_view(argv[++i]);
        orv::logf(kLog, "{} needs a value", name);
        return std::nullopt;
      }
      return std::nullopt;
    };
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (a.starts_with("--console-port")) {
      auto v = value("--console-port");
      if (!v) return std::nullopt;
      unsigned port = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      if (ec != std::errc() || end != v->data() + v->size() || port > 65535) {
        orv::logf(kLog, "--console-port takes a port number from 0 to 65535, not \"{}\"", *v);
        return std::nullopt;
      }
      o.port = static_cast<std::uint16_t>(port);
    } else if (a.starts_with("--ui-dir")) {
      auto v = value("--ui-dir");
      if (!v) return std::nullopt;
      o.ui_dir = std::filesystem::path(std::string(*v));
    } else {
      orv::logf(kLog, "unknown option \"{}\"", a);
      usage(stderr);
      return std::nullopt;
    }
  }
  return o;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// The running instance, or nullopt when this launch has handed over to it and is to end.
// Without a usable lock the program runs unprotected rather than not at all.
std::optional<std::unique_ptr<orv::shell::PrimaryInstance>> claim_instance(
    const std::filesystem::path& data_dir, int argc, char** argv) {
  orv::shell::Activation self;
  for (int i = 1; i < argc; ++i) self.args.emplace_back(argv[i]);
  std::error_code ec;
  self.cwd = std::filesystem::current_path(ec).string();
  auto claim = orv::shell::claim_single_instance(orv::shell::instance_options_for(data_dir), self);
  if (!claim) {
    orv::logf(kLog, "running without the single-instance guard: {}", claim.error());
    return std::unique_ptr<orv::shell::PrimaryInstance>();
  }
  if (!claim->primary) {
    orv::log_line(kLog, claim->delivered
                            ? "orvella is already running; it was asked to come forward"
                            : "orvella is already running (and not answering); this launch ends");
    return std::nullopt;
  }
  return std::move(claim->primary);
}

std::shared_ptr<orv::shell::UpdateService> make_updater(const std::filesystem::path& data_dir) {
  orv::shell::LinuxUpdaterOptions o;
  o.config = orv::shell::load_updater_config(data_dir);
  o.current_version = orv::backup::kAppVersion;
  o.update_dir = data_dir / std::string(orv::shell::kUpdateFolder);
  std::error_code ec;
  o.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return std::make_shared<orv::shell::LinuxUpdater>(std::move(o));
}

// What every run starts from: where the interface files and the data are, the folder the program
// was started in, the running instance and the command line.
struct Launch {
  Options options;
  // The interface files, and the resource folder: the build puts the singers' phone app in its
  // "singer-www", which the local server hands to phones.
  std::filesystem::path ui_dir;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> data_folder;  // none: the files live in working_dir
  std::filesystem::path working_dir;
  std::unique_ptr<orv::shell::PrimaryInstance> primary;  // none: no single-instance guard
  int argc = 0;
  char** argv = nullptr;
};

// The states every shell lends alike; the shell adds its windows (and, headless, the process
// control).
orv::app::ShellStates common_shell_states(const Launch& launch) {
  orv::app::ShellStates lent;
  lent.url_opener = std::make_shared<orv::shell::SystemUrlOpener>();
  lent.updater = make_updater(launch.data_dir);
  lent.midi = std::make_unique<orv::shell::AlsaMidiSource>();
  return lent;
}

// The shell's own files and folders (the instance lock, the updater's, the web view's) join the
// data folder's as destinations every command that writes a file refuses (app/data_folder.hpp).
orv::app::SetupOptions setup_options(const Launch& launch) {
  orv::app::SetupOptions setup;
  setup.data_dir = launch.data_folder;
  setup.working_dir = launch.working_dir;
  orv::shell::ShellOwnFiles own = orv::shell::shell_own_files(launch.data_dir);
  setup.shell_files = std::move(own.files);
  setup.shell_folders = std::move(own.folders);
  return setup;
}

// A step of the exit that did not finish in time left a thread running that still uses the
// objects main would now destroy: the program ends here instead, with `code`, after saying so.
int end_without_unwinding_if_left_behind(int code) {
  const std::size_t left = orv::left_behind();
  if (left == 0) return code;
  orv::logf(kLog, "exiting with {} shut-down step{} still running", left, left == 1 ? "" : "s");
  std::fflush(nullptr);
  std::_Exit(code);
}

#if ORV_HAVE_DESKTOP
// The desktop tests run the program as a host does, windows and all, and the console starts the
// venue server on its usual port when it opens. With the test hook on, ORVELLA_TEST_VENUE_PORT
// (0 for a free one) starts that server first, before any page runs; the console keeps a server
// that already runs, so a test does not depend on another program holding the usual port.
constexpr const char* kTestVenuePortEnv = "ORVELLA_TEST_VENUE_PORT";

void start_test_venue_server(orv::app::AppWiring& wiring) {
  const char* hook = std::getenv(orv::shell::desktop::kTestHookEnv);
  const char* port = std::getenv(kTestVenuePortEnv);
  if (hook == nullptr || *hook == '\0' || port == nullptr) return;
  unsigned value = 0;
  const std::string_view text(port);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    orv::logf(kLog, "{} takes a port number from 0 to 65535, not \"{}\"", kTestVenuePortEnv, text);
    return;
  }
  auto args = orv::json::parse(fmt::format(R"({{"port":{}}})", value));
  if (!args) return;
  orv::shell::Call call;
  call.name = "start_local_server";
  call.body = orv::shell::Body::from_json(std::move(*args));
  call.reply = orv::shell::Reply(call.name, [](orv::shell::Answer answer) {
    orv::logf(kLog, "venue server for the tests: {}", answer.value.dump());
  });
  wiring.dispatcher().invoke(std::move(call));
}

// Runs the program in its desktop windows. nullopt when no window can be opened.
std::optional<int> run_desktop(const Launch& launch) {
  orv::shell::desktop::DesktopOptions desktop;
  try {
    desktop.key = orv::shell::InvokeKey::generate();
  } catch (const std::exception& e) {
    orv::logf(kLog, "cannot draw the invocation key: {}", e.what());
    return 1;
  }
  desktop.ui_dir = launch.ui_dir;
  desktop.data_dir = launch.data_dir;
  desktop.argv.assign(launch.argv, launch.argv + launch.argc);
  auto created = orv::shell::desktop::DesktopShell::create(std::move(desktop));
  if (!created) {
    orv::logf(kLog, "{}; running headless", created.error());
    return std::nullopt;
  }
  orv::shell::desktop::DesktopShell& shell = **created;
  orv::app::WiringOptions wiring_options;
  wiring_options.shell = common_shell_states(launch);
  wiring_options.shell.windows = std::make_shared<orv::shell::desktop::HostWindowLayer>(shell);
  wiring_options.resource_dir = launch.ui_dir;
  orv::app::AppWiring wiring(shell, std::move(wiring_options));
  if (const auto& broken = wiring.table_error()) {
    orv::logf(kLog, "cannot start: {}", *broken);
    return 1;
  }
  shell.set_setup([&]() -> std::expected<void, std::string> {
    orv::app::SetupOptions setup = setup_options(launch);
    setup.windows = &shell;
    setup.create_windows = [&shell] { return shell.create_windows(); };
    if (auto started = wiring.start(std::move(setup)); !started) return started;
    // The windows' pages run only once this returns to the main loop.
    start_test_venue_server(wiring);
    shell.set_media_handler(video_scheme_handler(wiring.app()->states().audio));
    return {};
  });
  bool show_lost = false;
  shell.set_main_close_handler([&] {
    if (!wiring.close_show()) show_lost = true;
  });
  orv::shell::PrimaryInstance* primary = launch.primary.get();
  if (primary) {
    primary->set_activate_handler([&shell](orv::shell::Activation) { shell.focus_main_window(); });
  }
  const int code = shell.run();
  wiring.stop([primary] {
    if (primary) primary->set_activate_handler(nullptr);
  });
  return end_without_unwinding_if_left_behind(show_lost && code == 0 ? kShowNotSavedExit : code);
}
#endif

// The headless run ends on SIGINT or SIGTERM. A library loaded with the program may start a
// thread of its own before main runs, with those signals unblocked; the kernel can hand the
// signal to that thread, so a plain sigwait in main would miss it and the default action would
// end the program without closing the show. A handler therefore takes the signal on whichever
// thread receives it and passes its number through a pipe to the waiting main thread.
int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t n = write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

// Blocks `signals` in this thread (and so in every thread it starts later) and sends them, on
// whatever thread takes them, to the stop pipe. Call before the first thread starts.
void take_stop_signals(const sigset_t& signals) {
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  // The writing end never blocks a handler; the main thread sleeps on the reading end.
  fcntl(g_stop_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGINT, SIGTERM}) {
    if (sigismember(&signals, s) == 1) sigaction(s, &action, nullptr);
  }
}

// Waits for the first of `signals` taken since take_stop_signals.
int wait_for_stop_signal(const sigset_t& signals) {
  if (g_stop_pipe[0] < 0) {
    // Without the pipe the plain wait still serves every thread that has them blocked.
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    return signal_number;
  }
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  // poll, unlike read, is never restarted after a handler ran. A runtime that defers handlers
  // to its next intercepted call (ThreadSanitizer) would otherwise leave the main thread asleep
  // in a restarted read with the signal's byte never written.
  unsigned char byte = 0;
  while (true) {
    pollfd ready{g_stop_pipe[0], POLLIN, 0};
    const int n = poll(&ready, 1, -1);
    if (n < 0 && errno != EINTR) return SIGTERM;
    if (n <= 0) continue;
    const ssize_t got = read(g_stop_pipe[0], &byte, 1);
    if (got == 1) return byte;
    if (got == 0 || errno != EINTR) return SIGTERM;
  }
}

// A relaunch asked for by the console: the byte that wakes the main thread like a stop signal.
constexpr unsigned char kRelaunchByte = 0xFF;

class HeadlessProcess final : public orv::shell::ProcessControl {
 public:
  void relaunch() override {
    const unsigned char byte = kRelaunchByte;
    if (g_stop_pipe[1] < 0 || write(g_stop_pipe[1], &byte, 1) != 1) {
      orv::log_line(kLog, "cannot relaunch: the stop pipe is not open");
    }
  }
};

// The console's key and port travel to the relaunched program, so the open pages reconnect to
// the same address. The key goes in the environment (seen only by this user) and is removed
// from it at once by the new process.
constexpr const char* kRelaunchKeyEnv = "ORVELLA_RELAUNCH_CONSOLE_KEY";

std::optional<orv::shell::InvokeKey> take_relaunch_key() {
  const char* v = std::getenv(kRelaunchKeyEnv);
  if (v == nullptr || *v == '\0') return std::nullopt;
  orv::shell::InvokeKey key{std::string(v)};
  unsetenv(kRelaunchKeyEnv);
  return key;
}

// Replaces this process with a fresh run of the same program and arguments (the console on
// `port`). Answers only when that fails.
void exec_relaunch(int argc, char** argv, std::uint16_t port, const std::string& key) {
  std::vector<std::string> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--console-port") {
      ++i;
      continue;
    }
    if (a.starts_with("--console-port=")) continue;
    args.emplace_back(a);
  }
  args.emplace_back("--console-port");
  args.emplace_back(std::to_string(port));
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  setenv(orv::shell::kRelaunchEnv, "1", 1);
  setenv(kRelaunchKeyEnv, key.c_str(), 1);
  execv("/proc/self/exe", arg_ptrs.data());
  orv::logf(kLog, "cannot relaunch: {}", std::error_code(errno, std::generic_category()).message());
  unsetenv(kRelaunchKeyEnv);
}

// Runs the program headless: the operator console is served on the loopback address until
// SIGINT, SIGTERM or a relaunch asked for by the console.
int run_headless(Launch& launch, const sigset_t& stop_signals) {
  // Nothing to bring forward without windows; the later launch still ends after telling us.
  if (launch.primary) {
    launch.primary->set_activate_handler([](orv::shell::Activation) {
      orv::log_line(kLog, "another launch asked for the console; it keeps running here");
    });
  }

  std::optional<orv::shell::InvokeKey> key = take_relaunch_key();
  try {
    if (!key) key.emplace(orv::shell::InvokeKey::generate());
  } catch (const std::exception& e) {
    orv::logf(kLog, "cannot draw the invocation key: {}", e.what());
    return 1;
  }

  orv::shell::BridgeOptions bridge_options;
  bridge_options.port = launch.options.port;
  bridge_options.ui_dir = launch.ui_dir;
  orv::shell::Bridge bridge(*key, bridge_options);
  auto windows = std::make_shared<orv::shell::HeadlessWindows>(bridge);
  bridge.set_page_presence_handler([windows](const std::string& label, bool connected) {
    windows->page_presence(label, connected);
  });
  orv::app::WiringOptions wiring_options;
  wiring_options.shell = common_shell_states(launch);
  wiring_options.shell.windows = windows;
  wiring_options.shell.process = std::make_shared<HeadlessProcess>();
  wiring_options.resource_dir = launch.ui_dir;
  orv::app::AppWiring wiring(bridge, std::move(wiring_options));
  if (const auto& broken = wiring.table_error()) {
    orv::logf(kLog, "cannot start: {}", *broken);
    return 1;
  }

  // Every state is registered before the console takes its first call.
  if (auto started = wiring.start(setup_options(launch)); !started) {
    orv::logf(kLog, "Failed to setup app: {}", started.error());
    return 101;
  }
  bridge.set_media_handler(video_scheme_handler(wiring.app()->states().audio));

  auto port = bridge.start();
  if (!port) {
    orv::logf(kLog, "cannot serve the operator console on {}", port.error());
    return 1;
  }

  std::string line = fmt::format("Operator console: http://127.0.0.1:{}/?key={}\n", *port,
                                 orv::percent_encode(key->str()));
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  const int signal_number = wait_for_stop_signal(stop_signals);
  const bool relaunching = signal_number == kRelaunchByte;
  if (relaunching) {
    orv::log_line(kLog, "relaunch asked for; closing the show first");
  } else {
    orv::logf(kLog, "{} received; shutting down", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    // The whole end is bounded from here: a command or a step that does not finish in time is
    // left behind, and the program still ends within kExitLimit.
    orv::start_exit_clock();
  }

  const bool saved = wiring.close_show().has_value();
  // Every step that waits for a thread is bounded (core/bounded_wait.hpp): a thread stuck in a
  // read holds the exit for kShutdownStepLimit at most (what is left of kExitLimit after a stop
  // signal), and stderr names it.
  wiring.stop([&bridge] {
    orv::finish_within("The operator console", orv::kShutdownStepLimit,
                       [&bridge] { bridge.stop(); });
  });
  if (relaunching) {
    launch.primary.reset();  // the next run takes the single-instance lock
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    exec_relaunch(launch.argc, launch.argv, *port, key->str());
    return 1;
  }
  return end_without_unwinding_if_left_behind(saved ? 0 : kShowNotSavedExit);
}

}  // namespace

int main(int argc, char** argv) {
  // Listing the audio devices must not start a JACK server (libjack would try, and say so, on
  // every machine without one). Set before any thread runs; a host's own choice stands.
  ::setenv("JACK_NO_START_SERVER", "1", 0);
  // glibc gives each thread that allocates at once its own heap, up to eight per core. The
  // blocking pool's sixteen threads take turns with the search connections, whose caches and
  // orders stay allocated in the heap of whichever thread built them, so each of some forty
  // heap regions kept free pieces of its own: a busy night held 40 MB more after five minutes,
  // where two heaps shared by all hold 12 MB more (each thread's small-block cache still spares the
  // lock). A host's own setting stands.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 2);
  auto options = parse_options(argc, argv);
  if (!options) return 2;

  bool desktop = false;
  if (!options->headless) {
    if (!has_display()) {
      orv::log_line(kLog, "no display found; running headless");
#if ORV_HAVE_DESKTOP
    } else {
      desktop = true;
#else
    } else {
      orv::log_line(kLog, "the desktop window is not available in this build; running headless");
#endif
    }
  }

  // Headless, SIGINT and SIGTERM are taken by wait_for_stop_signal below; every thread started
  // from here inherits the blocked mask, so none of them is interrupted by them. The desktop shell
  // takes them on its event loop instead.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  if (!desktop) take_stop_signals(stop_signals);

  std::error_code cwd_error;
  const std::filesystem::path working_dir = std::filesystem::current_path(cwd_error);
  const auto data_folder = orv::settle_data_folder(orv::name_data_folder());
  const std::filesystem::path data_dir = data_folder.value_or(working_dir);
  auto primary = claim_instance(data_dir, argc, argv);
  if (!primary) return 0;
  orv::logf(kLog, "data folder {}", data_dir.string());

  std::filesystem::path ui_dir = options->ui_dir.value_or(orv::app::default_ui_dir());
  std::error_code ec;
  if (!std::filesystem::is_directory(ui_dir, ec)) {
    orv::logf(kLog, "no interface files in {}; only the command channel is served",
              ui_dir.string());
  }

  Launch launch;
  launch.options = *options;
  launch.ui_dir = ui_dir;
  launch.data_dir = data_dir;
  launch.data_folder = data_folder;
  launch.working_dir = working_dir;
  launch.primary = std::move(*primary);
  launch.argc = argc;
  launch.argv = argv;

#if ORV_HAVE_DESKTOP
  if (desktop) {
    if (auto code = run_desktop(launch)) return *code;
    take_stop_signals(stop_signals);
  }
#endif

  return run_headless(launch, stop_signals);
}
