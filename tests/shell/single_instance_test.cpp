/*
 * Exercises the claim that makes one launch the primary for a socket path and has later launches
 * hand it their arguments and working directory. The fixture gives each test an empty folder, and
 * most tests play both sides within one process; a forked child, a bare socket or a lock taken by
 * hand stages what a crash or a shutdown leaves behind. Hand-overs are gathered under a mutex, so
 * a test waits for a count before it looks at them. The last test covers how the socket path
 * follows from the environment and the data folder.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/files.hpp"

namespace orv::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records hand-overs and lets the test wait for one.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Activation> launches;

  PrimaryInstance::ActivateFn handler() {
    return [this](Activation a) {
      std::lock_guard<std::mutex> g(mutex);
      launches.push_back(std::move(a));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> g(mutex);
    // The predicate is also checked before sleeping, so launches recorded earlier count. It asks
    // for at least n, so a test that needs an exact number must check the size itself.
    return cv.wait_for(g, 5s, [&] { return launches.size() >= n; });
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orv-instance-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    options_.socket_path = dir_ / "com.orvella.host.sock";
    options_.connect_wait = 300ms;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<PrimaryInstance> claim_primary() {
    auto claim = claim_single_instance(options_, {});
    // EXPECT, since gtest's ASSERT macros need a function returning void. Callers get null on
    // failure and have to assert on it.
    EXPECT_TRUE(claim.has_value()) << claim.error();
    if (!claim) return nullptr;
    EXPECT_NE(claim->primary, nullptr);
    return std::move(claim->primary);
  }

  fs::path dir_;
  InstanceOptions options_;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItselfToTheFirstAndEnds) {
  auto first = claim_primary();
  ASSERT_NE(first, nullptr);
  Received got;
  first->set_activate_handler(got.handler());

  auto second = claim_single_instance(options_, Activation{{"--headless", "x y"}, "/some/where"});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->primary, nullptr);
  EXPECT_TRUE(second->delivered);
  ASSERT_TRUE(got.wait_for(1));
  // Read without the mutex: the only launch so far is already recorded, and the next one starts
  // further down.
  EXPECT_EQ(got.launches[0].args, (std::vector<std::string>{"--headless", "x y"}));
  EXPECT_EQ(got.launches[0].cwd, "/some/where");

  auto third = claim_single_instance(options_, {});  // every later launch, not just one
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->delivered);
  EXPECT_TRUE(got.wait_for(2));
}

TEST_F(SingleInstanceTest, ALaunchBeforeTheHandlerIsSetIsDeliveredLater) {
  auto first = claim_primary();
  ASSERT_NE(first, nullptr);
  auto second = claim_single_instance(options_, Activation{{"early"}, "/"});
  ASSERT_TRUE(second.has_value());
  // True before any handler exists, so it tells that the primary took the launch, not that a
  // handler has run.
  EXPECT_TRUE(second->delivered);
  Received got;
  first->set_activate_handler(got.handler());
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.launches[0].args, std::vector<std::string>{"early"});
}

TEST_F(SingleInstanceTest, TheEndOfTheFirstFreesThePlaceForTheNext) {
  auto first = claim_primary();
  ASSERT_NE(first, nullptr);
  first.reset();
  // Has to come before the next claim, which puts a socket at the same path again.
  EXPECT_FALSE(fs::exists(options_.socket_path));
  auto next = claim_primary();
  EXPECT_NE(next, nullptr);
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedRunIsReplaced) {
  // A run that crashed leaves its socket file with nobody listening on it.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, options_.socket_path.c_str());
    // bind creates the file and close does not remove it. As listen is never called, a connect to
    // it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(options_.socket_path));
  auto first = claim_primary();
  ASSERT_NE(first, nullptr);
  Received got;
  first->set_activate_handler(got.handler());
  // Shows that the replaced socket is really served, not merely that the claim succeeded.
  auto second = claim_single_instance(options_, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->delivered);
}

TEST_F(SingleInstanceTest, AProcessThatDiedHoldingTheLockDoesNotBlockTheNext) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto claim = claim_single_instance(options_, {});
    // Ends without any clean-up, the way a crash does.
    ::_exit(claim && claim->primary ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status is the child's only report: 0 means it had become the primary before it died.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::is_socket(options_.socket_path));  // left behind
  // The kernel closes a dead process's descriptors, which releases a flock held through them; the
  // socket file stays.
  EXPECT_NE(claim_primary(), nullptr);
}

TEST_F(SingleInstanceTest, AnInstanceThatIsShuttingDownIsNotWaitedForLong) {
  // The lock is held but nothing listens any more.
  int fd = ::open((options_.socket_path.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so a separate open of this file conflicts even
  // within one process. That lets the test stand in for another instance.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto claim = claim_single_instance(options_, {});
  ::close(fd);
  ASSERT_TRUE(claim.has_value());
  // The third outcome besides primary and delivered: no error, but neither of the two.
  EXPECT_EQ(claim->primary, nullptr);
  EXPECT_FALSE(claim->delivered);
}

TEST_F(SingleInstanceTest, ARelaunchWaitsForItsParentToLetGo) {
  auto first = claim_primary();
  ASSERT_NE(first, nullptr);
  // The parent lets go only once the relaunch has found the lock held and waits for it.
  std::promise<void> waiting;
  // From here until the join, first belongs to this thread; the main thread must not touch it.
  std::thread ending([&] {
    waiting.get_future().wait();
    first.reset();
  });
  InstanceOptions relaunch = options_;
  relaunch.lock_wait = 5s;
  bool waited = false;
  // Runs inside the claim below. A promise can be set only once, so waited records that it was,
  // and the fallback after the claim sets it only if this never ran; otherwise the join would
  // hang.
  relaunch.on_lock_wait = [&] {
    waited = true;
    waiting.set_value();
  };
  auto claim = claim_single_instance(relaunch, {});
  if (!waited) waiting.set_value();  // the thread ends either way
  ending.join();
  EXPECT_TRUE(waited) << "the lock was free before the relaunch looked";
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_NE(claim->primary, nullptr);
}

TEST_F(SingleInstanceTest, NeverReplacesAFileThatIsNotASocket) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // claim.
  std::ofstream(options_.socket_path) << "keep me";
  auto claim = claim_single_instance(options_, {});
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error(), options_.socket_path.string() + ": exists and is not a socket");
  EXPECT_EQ(*read_file(options_.socket_path), "keep me");
}

TEST_F(SingleInstanceTest, StrayConnectionsDoNotCountAsLaunches) {
  auto first = claim_primary();
  ASSERT_NE(first, nullptr);
  Received got;
  first->set_activate_handler(got.handler());
  {  // connects and goes away without a word
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, options_.socket_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto real = claim_single_instance(options_, Activation{{"real"}, "/"});
  ASSERT_TRUE(real.has_value());
  EXPECT_TRUE(real->delivered);
  // Connections are served one at a time, in order: once a later launch has arrived too, a
  // launch made up from the stray connection would stand among them.
  auto again = claim_single_instance(options_, Activation{{"again"}, "/"});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->delivered);
  ASSERT_TRUE(got.wait_for(2));
  std::lock_guard<std::mutex> g(got.mutex);
  // The wait alone proves too little. Had the stray counted, it could end with the stray and
  // "real" recorded: still two, but launches[0] would not be "real". Size and order are therefore
  // both checked.
  ASSERT_EQ(got.launches.size(), 2u);
  EXPECT_EQ(got.launches[0].args, std::vector<std::string>{"real"});
  EXPECT_EQ(got.launches[1].args, std::vector<std::string>{"again"});
}

TEST(InstanceSocketPath, IsPerDataFolderInTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards saved is only tested
  // for null.
  const std::string restore = saved ? saved : "";
  const fs::path runtime =
      fs::temp_directory_path() / ("orv-runtime-" + std::to_string(::getpid()));
  fs::create_directories(runtime);

  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const fs::path a = instance_socket_path("/data/one/com.orvella.host");
  EXPECT_EQ(a.parent_path(), runtime);
  EXPECT_TRUE(a.filename().string().starts_with("com.orvella.host-")) << a;
  EXPECT_EQ(a.extension(), ".sock");
  // The same folder must give the same path each time, or a second launch would not find the
  // first.
  EXPECT_EQ(a, instance_socket_path("/data/one/com.orvella.host"));
  EXPECT_NE(a, instance_socket_path("/data/two/com.orvella.host"));

  ::unsetenv("XDG_RUNTIME_DIR");
  // Without a runtime folder the socket goes into the data folder itself, and the name needs no
  // distinguishing suffix.
  EXPECT_EQ(instance_socket_path("/data/one/com.orvella.host"),
            fs::path("/data/one/com.orvella.host/com.orvella.host.sock"));

  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  }
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace orv::shell
