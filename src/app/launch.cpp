/*
 * Decides how a run starts and gathers what the shells need from it. prepare_launch settles the
 * folders and claims the instance; the Launch it returns feeds common_shell_states and
 * setup_options, so it has to come first. Two folder values travel side by side: when no data
 * folder can be settled, data_dir falls back to the working directory while data_folder stays
 * empty.
 */
#include "app/launch.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "app/ui_folder.hpp"
#include "app/updater.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "shell/alsa_midi.hpp"
#include "shell/own_files.hpp"
#include "shell/system_url_opener.hpp"

namespace orv::app {

namespace {

constexpr std::string_view kLog = "orvella";

// A variable that is set but empty counts as no display, so DISPLAY="" alone gives false.
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// The running instance, or nullopt when this launch has handed over to it and is to end.
// Without a usable lock the program runs unprotected rather than not at all.
std::optional<std::unique_ptr<shell::PrimaryInstance>> claim_instance(
    const std::filesystem::path& data_dir, int argc, const char* const* argv) {
  // The arguments start at 1, leaving out the program name. A failed lookup of the current
  // directory leaves cwd empty instead of throwing.
  shell::Activation self;
  for (int i = 1; i < argc; ++i) self.args.emplace_back(argv[i]);
  std::error_code ec;
  self.cwd = std::filesystem::current_path(ec).string();
  auto claim = shell::claim_single_instance(shell::instance_options_for(data_dir), self);
  if (!claim) {
    orv::logf(kLog, "running without the single-instance guard: {}", claim.error());
    // A null pointer inside a filled optional: prepare_launch goes on without a guard. Returning
    // nullopt here would end the launch instead.
    return std::unique_ptr<shell::PrimaryInstance>();
  }
  if (!claim->primary) {
    orv::log_line(kLog, claim->delivered
                            ? "orvella is already running; it was asked to come forward"
                            : "orvella is already running (and not answering); this launch ends");
    return std::nullopt;
  }
  return std::move(claim->primary);
}

}  // namespace

bool opens_desktop(const Options& options) {
  if (options.headless) return false;
  if (!has_display()) {
    orv::log_line(kLog, "no display found; running headless");
    return false;
  }
#if ORV_HAVE_DESKTOP
  return true;
#else
  orv::log_line(kLog, "the desktop window is not available in this build; running headless");
  return false;
#endif
}

std::optional<Launch> prepare_launch(Options options, int argc, const char* const* argv) {
  std::error_code cwd_error;
  const std::filesystem::path working_dir = std::filesystem::current_path(cwd_error);
  const auto data_folder = orv::settle_data_folder(orv::name_data_folder());
  const std::filesystem::path data_dir = data_folder.value_or(working_dir);
  // Claimed before the interface folder is looked up, so a launch that hands over stops here
  // having only settled its folders.
  auto primary = claim_instance(data_dir, argc, argv);
  if (!primary) return std::nullopt;
  orv::logf(kLog, "data folder {}", data_dir.string());

  std::filesystem::path ui_dir = options.ui_dir.value_or(default_ui_dir());
  std::error_code ec;
  if (!std::filesystem::is_directory(ui_dir, ec)) {
    orv::logf(kLog, "no interface files in {}; only the command channel is served",
              ui_dir.string());
  }

  Launch launch;
  // ui_dir was copied out of options above; after this move options must not be read again.
  launch.options = std::move(options);
  launch.ui_dir = std::move(ui_dir);
  launch.data_dir = data_dir;
  launch.data_folder = data_folder;
  launch.working_dir = working_dir;
  launch.primary = std::move(*primary);
  launch.argc = argc;
  launch.argv = argv;
  return launch;
}

ShellStates common_shell_states(const Launch& launch) {
  ShellStates lent;
  lent.url_opener = std::make_shared<shell::SystemUrlOpener>();
  lent.updater = make_updater(launch.data_dir);
  lent.midi = std::make_unique<shell::AlsaMidiSource>();
  return lent;
}

SetupOptions setup_options(const Launch& launch) {
  SetupOptions setup;
  // Passes the optional folder, not data_dir, so setup can still tell that the fallback to
  // working_dir is in use.
  setup.data_dir = launch.data_folder;
  setup.working_dir = launch.working_dir;
  shell::ShellOwnFiles own = shell::shell_own_files(launch.data_dir);
  setup.shell_files = std::move(own.files);
  setup.shell_folders = std::move(own.folders);
  return setup;
}

}  // namespace orv::app
