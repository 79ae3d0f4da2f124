#include "app/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace orv::app {

namespace {

// What a relaunch writes to the stop pipe: no signal's number.
constexpr unsigned char kRelaunchByte = 0xFF;

int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t n = write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

sigset_t stop_signal_set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

int wait_for_stop_byte(const sigset_t& signals) {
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

}  // namespace

void take_stop_signals() {
  const sigset_t signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  // The writing end never blocks a handler; the main thread sleeps on the reading end.
  fcntl(g_stop_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGINT, SIGTERM}) sigaction(s, &action, nullptr);
}

StopCause wait_for_stop() {
  const int got = wait_for_stop_byte(stop_signal_set());
  if (got == kRelaunchByte) return StopCause::relaunch;
  return got == SIGINT ? StopCause::interrupt : StopCause::terminate;
}

bool request_relaunch() {
  const unsigned char byte = kRelaunchByte;
  return g_stop_pipe[1] >= 0 && write(g_stop_pipe[1], &byte, 1) == 1;
}

void release_stop_signals() {
  const sigset_t signals = stop_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace orv::app
