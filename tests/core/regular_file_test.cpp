// Reading only regular files: a FIFO (without a writer, so an ordinary open would wait for good),
// a device node and a folder are refused at once, each with its own error; a regular file and a
// link to one are read from the descriptor that was checked. And the bounded waits of the end of
// the process: a step stuck on a FIFO is left behind once its time is up, and once the end's
// clock runs, stuck steps in a row share its time instead of taking theirs each.
#include "core/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>

#include "core/bounded_wait.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RegularFiles : public ::testing::Test {
 protected:
  RegularFiles() {
    std::ofstream(dir / "song.mp3", std::ios::binary) << "ID3 bytes";
    EXPECT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mp3");
    fs::create_symlink(dir / "song.mp3", dir / "link.mp3");
    fs::create_symlink(dir / "pipe.mp3", dir / "link-to-pipe.mp3");
  }
  testing::TempDir dir{"orv-regular"};
};

TEST_F(RegularFiles, ARegularFileIsOpenedAndReadFromItsDescriptor) {
  auto file = open_regular_file(dir / "song.mp3");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->size(), 9u);
  EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);  // reads normally
  char buf[16] = {};
  EXPECT_EQ(::read(file->fd.get(), buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf), "ID3 bytes");
  EXPECT_EQ(read_regular_file(dir / "song.mp3").value(), "ID3 bytes");
  // A link to one is followed unless the reader says not to.
  EXPECT_EQ(read_regular_file(dir / "link.mp3").value(), "ID3 bytes");
  EXPECT_EQ(open_regular_file(dir / "link.mp3", FollowLinks::no).error(),
            std::errc::too_many_symbolic_link_levels);
}

TEST_F(RegularFiles, EverythingElseIsRefusedWithoutWaiting) {
  const auto started = std::chrono::steady_clock::now();
  struct Case {
    fs::path path;
    std::error_code want;
  };
  const Case cases[] = {
      {dir / "pipe.mp3", FileKindError::not_regular},
      {dir / "link-to-pipe.mp3", FileKindError::not_regular},
      {"/dev/null", FileKindError::not_regular},
      {"/dev/zero", FileKindError::not_regular},
      {dir / "folder.mp3", std::make_error_code(std::errc::is_a_directory)},
      {dir / "gone.mp3", std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto opened = open_regular_file(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.want);
    EXPECT_EQ(check_regular_file(c.path).error(), c.want);
    EXPECT_EQ(read_regular_file(c.path).error(), c.want);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  EXPECT_TRUE(is_not_regular_file(FileKindError::not_regular));
  EXPECT_TRUE(is_not_regular_file(std::make_error_code(std::errc::is_a_directory)));
  EXPECT_FALSE(is_not_regular_file(std::make_error_code(std::errc::permission_denied)));
}

TEST_F(RegularFiles, TheCoreFileReaderRefusesAFifoAndADevice) {
  EXPECT_EQ(read_file(dir / "pipe.mp3").error(),
            "Not a regular file: " + (dir / "pipe.mp3").string());
  EXPECT_EQ(read_file("/dev/zero").error(), "Not a regular file: /dev/zero");
  EXPECT_EQ(read_file(dir / "song.mp3").value(), "ID3 bytes");
}

TEST(BoundedWait, AStepThatFinishesIsWaitedFor) {
  bool ran = false;
  const std::size_t before = left_behind();
  EXPECT_TRUE(finish_within("A quick step", 5s, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(left_behind(), before);
  // A step that throws still counts as finished.
  EXPECT_TRUE(finish_within("A failing step", 5s, [] { throw std::runtime_error("no"); }));
}

TEST(BoundedWait, AStepStuckOnAFifoIsLeftBehindWhenItsTimeIsUp) {
  testing::TempDir dir{"orv-bounded"};
  const fs::path pipe = dir / "stuck";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::size_t before = left_behind();
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  // The ordinary open of a FIFO without a writer: it waits for good.
  auto opened = std::make_shared<std::atomic<bool>>(false);
  const bool finished = finish_within("The stuck reader", 300ms, [p = pipe, opened] {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    opened->store(true);
  });
  const auto waited = std::chrono::steady_clock::now() - started;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(finished);
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(left_behind(), before + 1);
  EXPECT_EQ(
      err, "shutdown: The stuck reader did not finish within 0.3 s; the exit goes on without it\n");
  // A writer lets the left-behind open return, so the step is done before the folder goes.
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ::close(writer);
  EXPECT_TRUE(testing::wait_until([&] { return opened->load(); }, 10s));
}

// In a child process of its own (the end's clock is the process's): the bound of each wait of the
// end shrinks to what is left, less what a wait keeps for the steps after it, and two steps that
// never finish are left behind within the end's time, not 5 s each.
TEST(BoundedWaitDeathTest, StuckStepsInARowShareTheTimeOfTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool unbounded_before = within_exit_time(5s) == 5s;
        start_exit_clock(600ms);
        const auto left = within_exit_time(5s);
        const bool shrunk = left > 0ms && left <= 600ms;
        const bool kept = within_exit_time(5s, 1s) == 0ms;
        const bool short_kept = within_exit_time(100ms) == 100ms;
        auto never = std::make_shared<std::promise<void>>();
        const auto started = std::chrono::steady_clock::now();
        const bool first =
            finish_within("A stuck step", 5s, [never] { never->get_future().wait(); });
        const bool second = finish_within("Another stuck step", 5s, [] {
          std::promise<void> p;
          p.get_future().wait();
        });
        const bool in_time = std::chrono::steady_clock::now() - started < 5s;
        const bool over = within_exit_time(5s) == 0ms;
        std::_Exit(unbounded_before && shrunk && kept && short_kept && !first && !second &&
                           in_time && over
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "Another stuck step did not finish within 0 s");
}

}  // namespace
}  // namespace orv
