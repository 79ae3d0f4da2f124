/*
 * Runs shut-down steps on threads of their own and stops waiting for them when their time is up.
 * The limit given to finish_within is first cut to what is left before the shared exit deadline,
 * if that clock has started. Worker and waiter then meet in a shared Done record, and a step that
 * misses its limit is detached and counted for left_behind.
 */
#include "core/bounded_wait.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace orv {

namespace {

std::atomic<std::size_t> g_left_behind{0};

// The end's deadline, in steady-clock ticks; zero until the clock starts.
std::atomic<std::chrono::steady_clock::rep> g_exit_deadline{0};

struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// An exception leaving a thread's function would terminate the process, so both kinds end here as
// a log line, and a step that failed still counts as finished.
void run_step(std::string_view what, std::move_only_function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    logf("shutdown", "{} failed: {}", what, e.what());
  } catch (...) {
    logf("shutdown", "{} failed", what);
  }
}

}  // namespace

void start_exit_clock(std::chrono::milliseconds total) {
  const auto deadline = std::chrono::steady_clock::now() + total;
  std::chrono::steady_clock::rep none = 0;
  // Swaps only from zero, so the first call fixes the deadline and later ones cannot extend it.
  g_exit_deadline.compare_exchange_strong(none, deadline.time_since_epoch().count());
}

std::chrono::milliseconds within_exit_time(std::chrono::milliseconds limit,
                                           std::chrono::milliseconds keep) {
  const auto ticks = g_exit_deadline.load();
  if (ticks == 0) return limit;
  const std::chrono::steady_clock::time_point deadline{std::chrono::steady_clock::duration{ticks}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now() - keep);
  // With 1500 ms to the deadline and a `keep` of 200, a limit of 5000 becomes 1300; past the
  // deadline the negative rest becomes 0.
  return std::clamp(left, std::chrono::milliseconds{0}, limit);
}

bool finish_within(std::string_view what, std::chrono::milliseconds limit,
                   std::move_only_function<void()> step) {
  limit = within_exit_time(limit);
  auto done = std::make_shared<Done>();
  // Shared, so that the step is still here to run if creating the thread throws.
  auto owned = std::make_shared<std::move_only_function<void()>>(std::move(step));
  std::thread worker;
  try {
    worker = std::thread([done, owned, name = std::string(what)] {
      run_step(name, *owned);
      *owned = nullptr;  // what the step owns goes with it, on this thread
      std::lock_guard g(done->mutex);
      done->done = true;
      done->cv.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to wait on: the step runs here, as it did before there was a bound.
    run_step(what, *owned);
    return true;
  }
  std::unique_lock l(done->mutex);
  // The predicate catches a step that finished before this wait began, and ignores spurious
  // wake-ups.
  if (done->cv.wait_for(l, limit, [&] { return done->done; })) {
    l.unlock();
    worker.join();
    return true;
  }
  l.unlock();
  // The worker's own references keep the record and the step alive after this function returns.
  worker.detach();
  g_left_behind.fetch_add(1);
  logf("shutdown", "{} did not finish within {} s; the exit goes on without it", what,
       std::chrono::duration<double>(limit).count());
  return false;
}

std::size_t left_behind() {
  return g_left_behind.load();
}

}  // namespace orv
