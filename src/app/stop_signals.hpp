#pragma once
// How the headless run learns that it is to end: SIGINT or SIGTERM, or a relaunch asked for by
// the console, each wakes the main thread waiting in wait_for_stop.
//
// A library loaded with the program may start a thread of its own before main runs, with those
// signals unblocked; the kernel can hand the signal to that thread, so a plain sigwait in main
// would miss it and the default action would end the program without closing the show. A
// handler therefore takes the signal on whichever thread receives it and passes it through a
// pipe to the waiting main thread; a relaunch writes to the same pipe.
namespace orv::app {

enum class StopCause { interrupt, terminate, relaunch };

// Blocks SIGINT and SIGTERM in this thread (and so in every thread it starts later) and sends
// them, on whatever thread takes them, to the stop pipe. Call before the first thread starts.
void take_stop_signals();

// Waits for the first stop since take_stop_signals.
StopCause wait_for_stop();

// Wakes wait_for_stop with StopCause::relaunch; false when the stop pipe is not open.
bool request_relaunch();

// Unblocks SIGINT and SIGTERM in this thread, as a program it execs should find them.
void release_stop_signals();

}  // namespace orv::app
