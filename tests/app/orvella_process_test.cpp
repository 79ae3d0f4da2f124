// Starts the real program headless, talks to it over HTTP and stops it with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "shell/test_client.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its stdout
  int err = -1;  // read end of its stderr
};

Child spawn_orvella(const std::vector<std::string>& args, const fs::path& data_home) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    if (!v.starts_with("XDG_DATA_HOME=")) env_text.emplace_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);

  std::vector<std::string> argv_text{ORVELLA_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, ORVELLA_EXE, &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reads from `fd` until a newline, end of file, or 20 seconds without progress.
std::string read_line(int fd) {
  std::string line;
  char ch;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    if (::read(fd, &ch, 1) != 1 || ch == '\n') break;
    line.push_back(ch);
  }
  return line;
}

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// The exit code, or -1 when it did not exit normally within 20 seconds.
int wait_exit(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

class OrvellaProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-process-" + std::to_string(::getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(OrvellaProcess, ServesHeadlessAndStopsOnSigterm) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  std::string line = read_line(c.out);
  std::smatch m;
  std::regex form(R"(Operator console: http://127\.0\.0\.1:(\d+)/\?key=([A-Za-z0-9_%.~-]+))");
  ASSERT_TRUE(std::regex_match(line, m, form)) << "printed: " << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const std::string key = m[2];
  EXPECT_NE(port, 0);
  EXPECT_EQ(key.size(), 43u);  // url-safe already, so encoding left it as it was

  auto r = orv::testing::invoke(port, "no_such_cmd", "{}", key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"error":"Command no_such_cmd not found"})");
  EXPECT_EQ(orv::testing::invoke(port, "no_such_cmd", "{}", std::nullopt).status, 401);
  auto page = orv::testing::http_request(port, orv::testing::http::verb::get, "/?key=" + key);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/ipc"), std::string::npos);

  EXPECT_TRUE(fs::is_directory(home_ / "com.orvella.host"));

  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(c.pid), 0) << read_all(c.err);
  EXPECT_EQ(read_all(c.out), "") << "only one line goes to stdout";
  ::close(c.out);
  ::close(c.err);
}

TEST_F(OrvellaProcess, PortInUseExitsWithOne) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = busy.local_endpoint().port();

  Child c = spawn_orvella({"--headless", "--console-port", std::to_string(port)}, home_);
  EXPECT_EQ(wait_exit(c.pid), 1);
  EXPECT_EQ(read_all(c.out), "");
  std::string err = read_all(c.err);
  EXPECT_NE(err.find("Address already in use"), std::string::npos) << err;
  ::close(c.out);
  ::close(c.err);
}

}  // namespace
