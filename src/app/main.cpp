// orvella: the host's karaoke show application. With a display it opens the desktop windows;
// without one (or with --headless) it runs headless: the operator console is served to a browser
// on the loopback address. Either way only one runs per data folder: a later launch hands over
// to the running one and ends with exit code 0.
#include <cstdlib>
#include <optional>

#include "app/command_line.hpp"
#include "app/desktop_run.hpp"
#include "app/headless_run.hpp"
#include "app/launch.hpp"
#include "app/stop_signals.hpp"
#include "core/allocator_policy.hpp"

int main(int argc, char** argv) {
  // Before any thread runs: the allocator and the audio libraries read these once.
  orv::set_allocator_policy();
  // Listing the audio devices must not start a JACK server (libjack would try, and say so, on
  // every machine without one). A host's own choice stands.
  ::setenv("JACK_NO_START_SERVER", "1", 0);

  auto options = orv::app::parse_command_line(argc, argv);
  if (!options) return options.error();
  const bool desktop = orv::app::opens_desktop(*options);
  // Headless, SIGINT and SIGTERM wake the main thread's wait; every thread started from here
  // inherits them blocked, so none of them is interrupted by them. The desktop shell takes them
  // on its event loop instead.
  if (!desktop) orv::app::take_stop_signals();

  // The data folder, its single instance (a later launch ends here) and the interface files.
  std::optional<orv::app::Launch> launch = orv::app::prepare_launch(*options, argc, argv);
  if (!launch) return 0;

  if (desktop) {
    if (auto code = orv::app::run_desktop(*launch)) return *code;
    orv::app::take_stop_signals();  // no window could open: headless after all
  }
  return orv::app::run_headless(*launch);
}
