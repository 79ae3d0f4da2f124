#pragma once
// Bounded waits for the end of the process. A step of the shut-down that joins a thread (the
// karaoke player's, the preview's, the DJ host's, the runtime's pools) waits for whatever that
// thread is doing; a thread stuck in a read that never ends (a file on a hung network share, a
// device) would hold the exit for good. `finish_within` runs such a step on a thread of its own
// and waits for it at most a while: when the step does not finish in time, one stderr line says
// what was left behind and the exit goes on without it. The step keeps running (or stays stuck)
// on its own thread, which owns everything the step owns.
//
// Once anything has been left behind, the objects such a step still uses must not be destroyed
// under it: the program ends with `_Exit` instead of unwinding (`left_behind()` tells).
//
// The end as a whole is bounded too: once `start_exit_clock` has run (the stop signal), each
// wait of the end lasts at most what is left of kExitLimit, so a few stuck steps in a row still
// end the program in time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace orv {

// How long one step of the shut-down may take before the exit goes on without it.
inline constexpr std::chrono::milliseconds kShutdownStepLimit{5000};

// How long the whole end may take, from the stop signal to the exit.
inline constexpr std::chrono::milliseconds kExitLimit{2500};

// Starts the clock of the end: from now on, the waits of the end (finish_within's among them)
// last at most what is left of `total`.
void start_exit_clock(std::chrono::milliseconds total = kExitLimit);

// `limit`, or what is left of the end's time but `keep` (kept for the steps after this wait)
// when that is less, zero once it is over; `limit` itself before start_exit_clock.
std::chrono::milliseconds within_exit_time(std::chrono::milliseconds limit,
                                           std::chrono::milliseconds keep = {});

// Runs `step` and waits at most `limit` (within_exit_time) for it; true when it finished in time.
// When no thread can be created the step runs on the calling thread, unbounded.
bool finish_within(std::string_view what, std::chrono::milliseconds limit,
                   std::move_only_function<void()> step);

// How many steps finish_within has left running in this process.
std::size_t left_behind();

}  // namespace orv
