/*
 * Runs one helper process from start to reaping, over three pipes that become its input, output
 * and error streams. After the spawn the parent closes the child's ends, writes the whole input,
 * closes that pipe too, and then alternates between a non-blocking waitpid and reading output
 * until the child ends or the deadline passes. The closes matter: a reader meets end of file only
 * once no write end is left open anywhere.
 */
#include "server/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orv::server {

namespace {

// Owns one descriptor and closes it once; -1 means none. Copying is deleted because two owners
// would close the same number twice, the second time perhaps hitting a descriptor opened since.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  // Close-on-exec keeps the helper from inheriting the parent's ends; holding its own copy of the
  // input's write end, it would never see end of input. The dup2 copies on 0, 1 and 2 lose the
  // flag and stay open.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// Writes everything, repeating interrupted writes. SIGPIPE is held back for this thread while
// writing, so a helper that closes its input early fails the write instead of the process.
bool write_all(int fd, const std::string& data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!ok && errno == EPIPE) {
    // The blocked signal would be delivered as soon as the old mask returns, so it is taken out
    // first. The zero timeout makes this return at once when none is pending.
    timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);  // consume the pending SIGPIPE
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void drain(Fd& fd, std::string& into) {
  if (fd.fd < 0) return;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Setting the descriptor to -1 records the end: poll skips negative descriptors and later
    // drains return at once.
    if (n == 0) fd.reset();  // end of output
    return;                  // EAGAIN: nothing more for now
  }
}

}  // namespace

std::expected<ProcessOutput, ProcessError> run_process(const std::vector<std::string>& argv,
                                                       const std::string& input,
                                                       std::chrono::milliseconds deadline,
                                                       std::chrono::milliseconds poll_every) {
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return std::unexpected(ProcessError{ProcessFailure::spawn, std::strerror(errno)});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv.empty() ? "" : argv[0].c_str(), &actions, nullptr,
                             args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(ProcessError{ProcessFailure::spawn, std::strerror(rc)});
  // With in_r still open here, writing to a helper that has gone would not fail with EPIPE.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  auto kill_and_reap = [&] {
    ::kill(pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  };

  if (in_w.fd < 0) {
    kill_and_reap();
    return std::unexpected(ProcessError{ProcessFailure::no_input, {}});
  }
  if (!write_all(in_w.fd, input)) {
    kill_and_reap();
    return std::unexpected(ProcessError{ProcessFailure::input_write, std::strerror(errno)});
  }
  in_w.reset();
  ::fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.fd, F_SETFL, O_NONBLOCK);

  ProcessOutput result;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (true) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno != EINTR) {
      const std::string text = std::strerror(errno);
      kill_and_reap();
      return std::unexpected(ProcessError{ProcessFailure::wait, text});
    }
    if (w == pid) break;
    if (std::chrono::steady_clock::now() >= end) {
      kill_and_reap();
      return std::unexpected(ProcessError{ProcessFailure::timed_out, {}});
    }
    // Reading while waiting keeps a helper with much to say from blocking on a full pipe.
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(poll_every.count()));
    drain(out_r, result.out);
    drain(err_r, result.err);
  }
  // The rest of the output, up to its end (a grandchild holding the pipe open is not waited for).
  for (int i = 0; i < 50 && (out_r.fd >= 0 || err_r.fd >= 0); ++i) {
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    // Twenty milliseconds of silence end the collecting; the 50 passes bound it even if output
    // keeps coming.
    if (::poll(fds, 2, 20) == 0) break;
    drain(out_r, result.out);
    drain(err_r, result.err);
  }
  // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace orv::server
