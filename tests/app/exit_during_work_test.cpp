// SIGTERM while the real program is in the middle of long work (a library scan, a decode, a
// history import, a backup): the work gives up where it is and says so, the program ends without
// having to leave any of it running, and nothing half written is left behind.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/orvella_child.hpp"
#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "core/stop_flag.hpp"
#include "shell/test_client.hpp"
#include "support/bytes_read.hpp"
#include "support/long_work.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ExitDuringWork : public ::testing::Test {
 protected:
  ~ExitDuringWork() override {
    if (child_.pid > 0 && ::kill(child_.pid, 0) == 0) {
      ::kill(child_.pid, SIGKILL);
      ::waitpid(child_.pid, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  const fs::path& home() const { return home_.path(); }
  fs::path data_dir() const { return home() / "com.orvella.host"; }
  fs::path catalog() const { return data_dir() / "karaoke_catalog.db"; }

  // Starts the program and sends it the one call, whose answer and events a reader collects.
  void start(const std::string& command, const json& args) {
    child_ = spawn_orvella({"--headless", "--console-port", "0"}, home());
    const auto console = read_console_line(child_.out);
    ASSERT_TRUE(console);
    ws_ = std::make_unique<WsClient>(console->port, "/ipc?key=" + console->key);
    ASSERT_TRUE(ws_->open());
    read_before_ = bytes_read_by(child_.pid);
    ws_->send(json{{"id", 1}, {"cmd", command}, {"args", args}}.dump());
    reader_ = std::thread([this] {
      while (auto text = ws_->read()) {
        std::lock_guard g(mutex_);
        messages_.push_back(json::parse(*text, nullptr, false));
      }
    });
  }

  bool event_seen(const std::string& name) {
    std::lock_guard g(mutex_);
    for (const auto& m : messages_)
      if (m.is_object() && m.value("event", "") == name) return true;
    return false;
  }
  std::uint64_t read_since_start() const { return bytes_read_by(child_.pid) - read_before_; }

  // Once the work is under way, SIGTERM: the program must end cleanly, without a step of its
  // end left running; answers the call's answer (null when none came).
  json terminate_when(const std::function<bool()>& underway) {
    EXPECT_TRUE(wait_until(underway, 60s)) << "the work was never seen under way";
    {
      std::lock_guard g(mutex_);
      for (const auto& m : messages_)
        EXPECT_FALSE(m.is_object() && m.value("id", 0) == 1) << "it ended first: " << m.dump();
    }
    EXPECT_EQ(::kill(child_.pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(child_.pid), 0);
    child_.pid = -1;  // reaped: the end of the test must not signal whoever has the number now
    const std::string err = read_all(child_.err);
    ::close(child_.out);
    ::close(child_.err);
    for (const char* held : {"still running", "did not finish"})
      EXPECT_EQ(err.find(held), std::string::npos) << err;
    reader_.join();
    std::lock_guard g(mutex_);
    for (const auto& m : messages_)
      if (m.is_object() && m.value("id", 0) == 1) return m;
    return nullptr;
  }

  json stopped() const { return json{{"id", 1}, {"error", kStoppedText}}; }

  std::int64_t count_rows(const std::string& table) const {
    auto db = catalog::open_connection(catalog());
    if (!db) return -1;
    SQLite::Statement st(*db, "SELECT COUNT(*) FROM " + table);
    return st.executeStep() ? st.getColumn(0).getInt64() : -1;
  }

 private:
  TempDir home_{"orv-exit-work"};
  Child child_;
  std::unique_ptr<WsClient> ws_;
  std::uint64_t read_before_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<json> messages_;
};

TEST_F(ExitDuringWork, ALibraryScanWritesNoRow) {
  const fs::path library = home() / "Karaoke";
  write_empty_library(library);
  start("scan_library_cmd", {{"libraryPath", library.string()}});
  EXPECT_EQ(terminate_when([&] { return event_seen("scan-progress"); }), stopped());
  EXPECT_EQ(count_rows("songs"), 0);
}

TEST_F(ExitDuringWork, AnAnalysisStoresNothing) {
  const fs::path track = home() / "Long - Silence.wav";
  write_long_silence(track);
  start("dj_analyze_file", {{"filepath", track.string()}});
  EXPECT_EQ(terminate_when([&] { return read_since_start() > (std::uint64_t{16} << 20); }),
            (json{{"id", 1}, {"error", "decoding stopped"}}));
  EXPECT_EQ(count_rows("track_analysis"), 0);
}

TEST_F(ExitDuringWork, AHistoryImportWritesNoRow) {
  const fs::path file = home() / "history.csv";
  write_history_csv(file);
  const std::uint64_t size = fs::file_size(file);
  start("import_history_file", {{"filePath", file.string()}});
  EXPECT_EQ(terminate_when([&] { return read_since_start() > size; }), stopped());
  EXPECT_EQ(count_rows("performance_history"), 0);
}

TEST_F(ExitDuringWork, ABackupLeavesNoFolder) {
  // A catalog with a long history, so that its copy takes a while.
  fs::create_directories(data_dir());
  {
    auto db = catalog::open_connection(catalog());
    ASSERT_TRUE(db);
    ASSERT_TRUE(catalog::init_catalog_db(*db));
    ASSERT_TRUE(catalog::ensure_performance_history(*db));
    add_long_history(*db);
  }
  const fs::path dest = home() / "Backups";
  fs::create_directories(dest);
  start("backup_data", {{"destDir", dest.string()}});
  EXPECT_EQ(terminate_when([&] { return !fs::is_empty(dest); }), stopped());
  EXPECT_TRUE(fs::is_empty(dest));
}

}  // namespace
}  // namespace orv::testing
