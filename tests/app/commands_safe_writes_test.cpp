// The one destination check, through every command that writes a file where the operator says:
// the songbook, the history CSV and OpenKJ database, the show report page and CSV, and a saved
// stem result. The same table of destinations goes through each: the program's own files (the
// catalog, its -wal and -shm, the session file, the single-instance lock, the updater's
// settings, a file in the backups a restore keeps), a FIFO, a device node, a symbolic link, a
// folder and a relative path are refused with their texts and left as they were; a new path is
// written, and an existing file is replaced whole. A download's computed place and a backup's
// folder go through the same rules.
#include <sys/stat.h>

#include <fstream>

#include "app/commands/backup.hpp"
#include "app/commands/history.hpp"
#include "app/commands/report.hpp"
#include "app/commands/stems_files.hpp"
#include "app/library_command_fixture.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "shell/own_files.hpp"
#include "shell/single_instance.hpp"
#include "support/fake_service.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// One exporting command: its name and its arguments for a destination.
struct Exporter {
  std::string name;
  std::function<ordered_json(const std::string&)> args;
  bool database = false;  // writes an SQLite file, not text
};

class SafeWrites : public LibraryCommands {
 protected:
  SafeWrites() {
    ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1);
    app::register_history_commands(registry(), clock_);
    app::register_report_commands(registry());
    app::register_stems_file_commands(registry());
    app::register_backup_commands(registry(), clock_);
    add_song({.artist = "Abba", .title = "Waterloo", .filepath = "Abba - Waterloo.mp3"});
    {
      auto conn = catalog::open_catalog_db(db_path());
      EXPECT_TRUE(conn) << conn.error();
      EXPECT_TRUE(catalog::ensure_app_settings_table(*conn));
      EXPECT_TRUE(catalog::write_app_setting(*conn, "nimbral_api_key", "nk"));
    }
    service.route("GET", "/api/jobs/job-1/video", FakeResponse{.body = "mp4 bytes"});

    // The own files that exist, with what they hold.
    write(data_dir() / "session_state.json", "{\"session\":1}");
    write(data_dir() / "updater.json", "{}");
    fs::create_directories(data_dir() / "pre-restore" / "1700000000");
    write(data_dir() / "pre-restore" / "1700000000" / "session_state.json", "{\"old\":1}");
    // And the rest of the table.
    EXPECT_EQ(::mkfifo((data_dir() / "pipe.csv").c_str(), 0600), 0);
    write(data_dir() / "target.csv", "keep");
    fs::create_symlink(data_dir() / "target.csv", data_dir() / "link.csv");
    fs::create_directory(data_dir() / "folder.csv");
  }
  ~SafeWrites() override { ::unsetenv("ORVELLA_NIMBRAL_URL"); }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  std::vector<Exporter> exporters() const {
    auto dest = [](const char* key) {
      return [key](const std::string& p) { return ordered_json{{key, p}}; };
    };
    auto report = [](const std::string& p) {
      return ordered_json{
          {"destPath", p}, {"date", "2026-12-13"}, {"gigId", nullptr}, {"gigLabel", nullptr}};
    };
    return {
        {"export_songbook_cmd", dest("path")},
        {"export_history_csv", dest("destPath")},
        {"export_history_openkj", dest("destPath"), true},
        {"export_show_report_html", report},
        {"export_show_report_csv", report},
        {"nb_cloud_save",
         [](const std::string& p) {
           return ordered_json{{"jobId", "job-1"}, {"what", "video"}, {"dest", p}};
         }},
    };
  }

  // The lock of this data folder's single instance, named as the program names it.
  fs::path lock_path() const {
    return shell::instance_lock_path(shell::instance_socket_path(data_dir()));
  }

  FakeService service;
};

std::string own_refusal(const fs::path& p) {
  return "Refusing to overwrite Orvella's own data file: " + p.string();
}
std::string refusal(const fs::path& p, const std::string& why) {
  return "Refusing to write to " + p.string() + ": " + why;
}

TEST_F(SafeWrites, EveryExportingCommandTakesTheOneDestinationCheck) {
  const fs::path d = data_dir();
  struct Case {
    fs::path dest;
    std::string refusal;
  };
  const fs::path backup_file = d / "pre-restore" / "1700000000" / "session_state.json";
  const std::vector<Case> refused = {
      {db_path(), own_refusal(db_path())},
      {fs::path(db_path().string() + "-wal"), own_refusal(db_path().string() + "-wal")},
      {fs::path(db_path().string() + "-shm"), own_refusal(db_path().string() + "-shm")},
      {d / "session_state.json", own_refusal(d / "session_state.json")},
      {lock_path(), own_refusal(lock_path())},
      {d / "updater.json", own_refusal(d / "updater.json")},
      {backup_file, own_refusal(backup_file)},
      {d / "folder.csv" / ".." / "karaoke_catalog.db",
       own_refusal(d / "folder.csv" / ".." / "karaoke_catalog.db")},
      {d / "pipe.csv", refusal(d / "pipe.csv", "it is a named pipe (FIFO), not a file")},
      {"/dev/null", refusal("/dev/null", "it is a device, not a file")},
      {d / "link.csv", refusal(d / "link.csv", "it is a symbolic link, not a file")},
      {d / "folder.csv", refusal(d / "folder.csv", "it is a folder, not a file")},
      {"songbook.csv",
       refusal("songbook.csv", "it is a relative path; give the full path of the file")},
  };
  for (const auto& exporter : exporters()) {
    SCOPED_TRACE(exporter.name);
    for (const auto& c : refused) {
      SCOPED_TRACE(c.dest.string());
      EXPECT_EQ(error(exporter.name, exporter.args(c.dest.string()).dump()), c.refusal);
    }
    // A new file is written; an existing one is replaced whole, nothing left beside it.
    const fs::path fresh = d / (exporter.name + ".new");
    const fs::path existing = d / (exporter.name + ".old");
    write(existing, std::string(100000, 'o'));
    ok(exporter.name, exporter.args(fresh.string()).dump());
    ok(exporter.name, exporter.args(existing.string()).dump());
    const std::string written = file_text(fresh);
    EXPECT_FALSE(written.empty());
    if (exporter.database) {
      EXPECT_TRUE(file_text(existing).starts_with(std::string("SQLite format 3\0", 16)));
      EXPECT_EQ(file_text(existing).find("oooooooo"), std::string::npos);
    } else {
      EXPECT_EQ(file_text(existing), written);
    }
  }

  // Everything refused is as it was: the catalog still answers, the files hold what they held.
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM songs"), 1);
  EXPECT_EQ(file_text(d / "session_state.json"), "{\"session\":1}");
  EXPECT_EQ(file_text(d / "updater.json"), "{}");
  EXPECT_EQ(file_text(backup_file), "{\"old\":1}");
  EXPECT_EQ(file_text(d / "target.csv"), "keep");
  EXPECT_TRUE(fs::is_symlink(d / "link.csv"));
  EXPECT_TRUE(fs::is_fifo(d / "pipe.csv"));
  EXPECT_TRUE(fs::is_empty(d / "folder.csv"));
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_FALSE(fs::exists(db_path().string() + "-wal.tmp"));
  for (const auto& e : fs::directory_iterator(d))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(SafeWrites, ADownloadsComputedPlaceTakesTheSameCheck) {
  service.route("GET", "/api/jobs/job-1",
                FakeResponse{.body = R"({"id":"job-1","output_key":"jobs/abc/result.zip"})"});
  service.route("GET", "/api/jobs/job-1/download", FakeResponse{.body = "zip bytes"});
  const fs::path pending = data_dir() / "Nimbral Pending";
  fs::create_directories(pending);
  const fs::path saved = pending / "result.zip";
  const ordered_json args{{"jobId", "job-1"}, {"dest", "pending"}};

  ASSERT_EQ(::mkfifo(saved.c_str(), 0600), 0);
  EXPECT_EQ(error("nb_cloud_download", args.dump()),
            refusal(saved, "it is a named pipe (FIFO), not a file"));
  fs::remove(saved);
  fs::create_symlink(db_path(), saved);
  EXPECT_EQ(error("nb_cloud_download", args.dump()), own_refusal(saved));
  fs::remove(saved);
  write(data_dir() / "elsewhere.zip", "keep");
  fs::create_symlink(data_dir() / "elsewhere.zip", saved);
  EXPECT_EQ(error("nb_cloud_download", args.dump()),
            refusal(saved, "it is a symbolic link, not a file"));
  EXPECT_EQ(file_text(data_dir() / "elsewhere.zip"), "keep");
  fs::remove(saved);
  // Nothing was fetched for a refused place.
  for (const auto& r : service.requests()) EXPECT_NE(r.path, "/api/jobs/job-1/download");

  EXPECT_EQ(ok("nb_cloud_download", args.dump()), saved.string());
  EXPECT_EQ(file_text(saved), "zip bytes");
}

TEST_F(SafeWrites, ABackupIsNeverWrittenIntoTheProgramsOwnFolders) {
  const fs::path own = data_dir() / "pre-restore";
  EXPECT_EQ(error("backup_data", ordered_json{{"destDir", own.string()}}.dump()),
            "Refusing to write into Orvella's own data folder: " + own.string());
  EXPECT_EQ(
      error("run_automatic_backup", ordered_json{{"destDir", own.string()},
                                                 {"intervalHours", 0},
                                                 {"retention", 1},
                                                 {"frontendPreferences", ordered_json::object()}}
                                        .dump()),
      "Refusing to write into Orvella's own data folder: " + own.string());
  EXPECT_EQ(error("backup_data", ordered_json{{"destDir", "backups"}}.dump()),
            refusal("backups", "it is a relative path; give the full path of the folder"));
  fs::create_directories(data_dir() / "backups");
  const auto answer =
      ok("backup_data", ordered_json{{"destDir", (data_dir() / "backups").string()}}.dump());
  EXPECT_TRUE(
      answer.get<std::string>().starts_with("Backed up to " + (data_dir() / "backups").string()));
}

}  // namespace
}  // namespace orv::testing
