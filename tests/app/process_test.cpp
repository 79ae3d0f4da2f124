// The real program, started as a user starts it: headless, in a data folder of its own. A second
// launch hands itself to the first and ends with status 0; SIGTERM ends the first cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvella_exe.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One started program with its stdout and stderr collected through pipes.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }
  void signal(int sig) { kill(pid_, sig); }

  // Reads what is there until `needle` shows on stdout or stderr, or `limit` passes.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit) {
    auto shown = [&] {
      return stdout_.find(needle) != std::string::npos || stderr_.find(needle) != std::string::npos;
    };
    bool found = false;
    // Each look waits up to 20 ms for output itself.
    wait_until(
        [&] {
          read_available(20);
          if (shown()) return found = true;
          if (!exited()) return false;
          read_available(0);  // what an ended program wrote last
          found = shown();
          return true;
        },
        limit, 0ms);
    return found;
  }

  // The exit status once the program has ended by itself within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    wait_until(
        [&] {
          if (exited()) return true;
          read_available(20);
          return false;
        },
        limit, 0ms);
    read_available(0);
    if (!status_) return std::nullopt;
    if (!WIFEXITED(*status_)) return 128 + WTERMSIG(*status_);
    return WEXITSTATUS(*status_);
  }

  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  bool exited() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  void read_available(int timeout_ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    char buffer[4096];
    for (auto [fd, text] : {std::pair{out_, &stdout_}, std::pair{err_, &stderr_}}) {
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, std::size_t(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  std::string stdout_;
  std::string stderr_;
};

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    // Short: the instance socket lives under it, and socket paths are limited to 107 bytes.
    root_ = fs::temp_directory_path() / ("orv-proc-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    env_ = {"XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(), "HOME=" + root_.string(),
            "PATH=/usr/bin:/bin"};
  }
  ~ProcessTest() override { fs::remove_all(root_); }

  std::vector<std::string> launch_args() const {
    return {orvella_exe(), "--headless", "--console-port", "0"};
  }

  fs::path root_;
  std::vector<std::string> env_;
};

TEST_F(ProcessTest, ASecondLaunchBringsTheFirstForwardAndEndsWithZero) {
  Program first(launch_args(), env_);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for_output("Operator console: http://127.0.0.1:", 60s))
      << first.out() << first.err();

  Program second(launch_args(), env_);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(30s), 0) << second.err();
  EXPECT_NE(second.err().find("already running; it was asked to come forward"), std::string::npos)
      << second.err();
  // The second never served a console of its own.
  EXPECT_EQ(second.out().find("Operator console"), std::string::npos) << second.out();
  EXPECT_TRUE(first.wait_for_output("another launch asked for the console", 10s)) << first.err();

  // The first keeps running until told to stop, then ends cleanly and has written its session.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(30s), 0) << first.err();
  bool session_written = false;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "data"))
    if (entry.path().filename() == "session_state.json") session_written = true;
  EXPECT_TRUE(session_written);

  // With the first gone, a new launch is the running instance again. Stopped at once, it still
  // closes its show: the stop signal is taken whichever thread the kernel hands it to.
  Program third(launch_args(), env_);
  ASSERT_TRUE(third.started());
  EXPECT_TRUE(third.wait_for_output("Operator console: http://127.0.0.1:", 60s)) << third.err();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait_exit(30s), 0) << third.err();
}

}  // namespace
}  // namespace orv::testing
