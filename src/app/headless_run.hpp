#pragma once
// The headless run: the operator console served on the loopback address until SIGINT, SIGTERM or
// a relaunch asked for by the console, then the show closed and the whole end bounded in time.
namespace orv::app {

struct Launch;

// Runs headless until the stop (take_stop_signals must have run before the first thread); the
// exit status. A relaunch returns only when the new run could not be started.
int run_headless(Launch& launch);

}  // namespace orv::app
