// A FIFO (without a writer: an ordinary open waits for good) and a device node given to every
// command that opens a song, an import or a backup: each answers with its refusal at once, and
// nothing is queued or left waiting on the file. And the runtime's end, which waits a bounded
// time for work that is stuck all the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

#include "app/commands/audio.hpp"
#include "app/commands/backup.hpp"
#include "app/commands/history.hpp"
#include "app/commands/requests.hpp"
#include "app/dj_fixture.hpp"
#include "app/runtime.hpp"
#include "history/history_import.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

class NonRegularMedia : public DjFixture {
 protected:
  NonRegularMedia() {
    app::register_audio_commands(registry());
    app::register_preview_commands(registry());
    app::register_request_commands(registry(), clock_);
    app::register_history_commands(registry(), clock_);
    app::register_backup_commands(registry(), clock_);
    preview_ = std::make_shared<app::PreviewPlayerState>(host_handle(), &events_, nullptr);
    states().manage(preview_);
    EXPECT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    fs::create_directories(data_dir() / "backup");
    EXPECT_EQ(::mkfifo((data_dir() / "backup" / "manifest.json").c_str(), 0600), 0);
    fs::create_directories(data_dir() / "singers");
    EXPECT_EQ(::mkfifo((data_dir() / "singers" / "Ann.txt").c_str(), 0600), 0);
  }
  ~NonRegularMedia() override { preview_->stop(); }

  fs::path fifo() const { return data_dir() / "Abba - Waterloo.mp3"; }

  std::shared_ptr<app::PreviewPlayerState> preview_;
};

std::string not_regular(const fs::path& p) {
  return "Not a regular file: " + p.string();
}

TEST_F(NonRegularMedia, EveryMediaOpeningCommandRefusesAFifoAndADevice) {
  const auto started = std::chrono::steady_clock::now();
  for (const fs::path& path : {fifo(), fs::path("/dev/zero"), fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    const std::string p = path.string();
    const std::string refusal = not_regular(path);
    EXPECT_EQ(error("dj_load_track", ordered_json{{"deck", 0}, {"filepath", p}}.dump()), refusal);
    EXPECT_EQ(error("dj_analyze_file", ordered_json{{"filepath", p}}.dump()), refusal);
    EXPECT_EQ(error("dj_get_waveform", ordered_json{{"filepath", p}}.dump()), refusal);
    EXPECT_EQ(error("dj_read_audio_file", ordered_json{{"path", p}}.dump()), "not a file: " + p);
    EXPECT_EQ(error("audio_play_file", ordered_json{{"filePath", p}}.dump()), refusal);
    EXPECT_EQ(error("preview_start", ordered_json{{"filePath", p}, {"pitch", 0.0}}.dump()),
              refusal);
    EXPECT_EQ(error("add_late_arrival_song_request", ordered_json{{"singerName", "Ann"},
                                                                  {"songFilepath", p},
                                                                  {"songTitle", "Waterloo"},
                                                                  {"songArtist", "Abba"}}
                                                         .dump()),
              refusal);
    EXPECT_EQ(error("import_history_file", ordered_json{{"filePath", p}}.dump()), refusal);
    EXPECT_EQ(error("inspect_backup_cmd", ordered_json{{"backupDir", p}}.dump()),
              "Not a folder: " + p);
  }
  // A folder of singer files holding a FIFO, and a backup whose manifest is one.
  EXPECT_EQ(error("import_history_folder",
                  ordered_json{{"dirPath", (data_dir() / "singers").string()}}.dump()),
            history::kNoSingerFiles);
  EXPECT_TRUE(error("inspect_backup_cmd",
                    ordered_json{{"backupDir", (data_dir() / "backup").string()}}.dump())
                  .starts_with("No manifest found in " + (data_dir() / "backup").string()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // Nothing entered the line, no deck took a track, the preview holds no file.
  EXPECT_TRUE(show().lock()->line.slots.empty());
  EXPECT_FALSE((*dj().loaded_paths.lock())[0].has_value());
  EXPECT_FALSE(preview_->status().file.has_value());
}

// The runtime's end waits a bounded time for blocking work stuck in a read (here the ordinary
// open of a FIFO without a writer), then goes on and says on stderr what it left.
TEST(RuntimeShutdown, WorkStuckInAReadIsLeftBehindWhenItsTimeIsUp) {
  TempDir dir("orv-runtime-stuck");
  const fs::path pipe = dir / "stuck.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto runtime = std::make_unique<app::Runtime>(app::Runtime::Options{1, 2});
  // Shared with the work, which may outlive this test's frame until the writer below lets it go.
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto opened = std::make_shared<std::atomic<bool>>(false);
  runtime->spawn_blocking([entered, opened, pipe] {
    entered->store(true);
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    opened->store(true);
  });
  ASSERT_TRUE(wait_until([&] { return entered->load(); }, 10s));
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime->shutdown_within(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  runtime.reset();  // the runtime's own end does not wait for it again
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "shutdown: The runtime's work (commands still running) did not finish within 0.3 s; "
            "the exit goes on without it\n");
  // A writer lets the stuck open return, so the left work is done before the folder goes.
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ::close(writer);
  EXPECT_TRUE(wait_until([&] { return opened->load(); }, 10s));
}

}  // namespace
}  // namespace orv::testing
