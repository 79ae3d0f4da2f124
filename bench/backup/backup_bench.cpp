// Wall-clock time of a backup of the 100,000-song catalog (VACUUM INTO, the session copy, the
// preferences and the hashing of every file), next to SQLite's own online backup of the same
// file, the way the sqlite3 shell's ".backup" makes it (through the library and through the
// shell itself), and of validating the finished folder, which the hourly automatic backup
// repeats for every folder it keeps.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../catalog/generated_catalog.hpp"
#include "backup/create_backup.hpp"
#include "backup/validation.hpp"

namespace {

namespace fs = std::filesystem;
using orv::bench::SharedCatalog;
using orv::bench::TempFolder;

// The first call pays for generating and importing the whole catalog, so each benchmark calls this
// before its timed loop. Later calls return the same object, whose folder lasts until the program
// exits.
SharedCatalog& catalog() {
  static SharedCatalog shared;
  // A static initialiser runs once, after `shared` has made the folder it writes into. The
  // temporary stream closes at the end of its statement, so all 20,000 bytes are in the file
  // before a backup can start.
  static const bool session = [] {
    std::ofstream(shared.folder.path() / "session_state.json") << std::string(20000, 's');
    return true;
  }();
  (void)session;
  return shared;
}

void BM_CreateBackup(benchmark::State& state) {
  SharedCatalog& c = catalog();
  TempFolder dest;
  for (auto _ : state) {
    auto made = orv::backup::create_backup(c.path, dest.path(), {{"app-theme", "neon"}});
    if (!made) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    state.PauseTiming();
    // On success the result holds the path of the new backup folder. Deleting it with the clock
    // paused keeps earlier copies from piling up in `dest` without adding to the figure.
    fs::remove_all(*made);
    state.ResumeTiming();
  }
  state.counters["catalog_bytes"] = static_cast<double>(fs::file_size(c.path));
}
BENCHMARK(BM_CreateBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SqliteOnlineBackup(benchmark::State& state) {
  SharedCatalog& c = catalog();
  TempFolder dest;
  const fs::path out = dest.path() / "copy.db";
  for (auto _ : state) {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    sqlite3_open_v2(c.path.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open_v2(out.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    // A page count of -1 copies everything in one step, so success is SQLITE_DONE and even
    // SQLITE_OK would count as a failure. A null handle means the backup could not be started.
    const int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    // The backup has to be finished before either connection is closed, as SQLite refuses to close
    // one still in use by a backup. Finishing a null handle does nothing.
    sqlite3_backup_finish(b);
    sqlite3_close(to);
    sqlite3_close(from);
    if (rc != SQLITE_DONE) {
      state.SkipWithError("online backup failed");
      break;
    }
    state.PauseTiming();
    // Without this, the next round would overwrite an existing database instead of creating one.
    fs::remove(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteOnlineBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SqliteShellBackup(benchmark::State& state) {
  // Checked before `catalog()`, so a run of this benchmark alone doesn't build the catalog just to
  // be skipped.
  if (!fs::exists("/usr/bin/sqlite3")) {
    state.SkipWithError("the sqlite3 shell is not installed");
    return;
  }
  SharedCatalog& c = catalog();
  TempFolder dest;
  const fs::path out = dest.path() / "copy.db";
  // The double quotes pass `.backup` and its target to sqlite3 as one argument, as in
  // `/usr/bin/sqlite3 '/tmp/a.db' ".backup '/tmp/b/copy.db'"`.
  const std::string command =
      "/usr/bin/sqlite3 '" + c.path.string() + "' \".backup '" + out.string() + "'\"";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 .backup failed");
      break;
    }
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
}
// Real time matters here because the copying happens in a child process, whose work this process's
// CPU time leaves out. The figure includes starting that process.
BENCHMARK(BM_SqliteShellBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ValidateBackup(benchmark::State& state) {
  SharedCatalog& c = catalog();
  TempFolder dest;
  // One backup, made outside the timing and without preferences, is read again by every iteration.
  auto made = orv::backup::create_backup(c.path, dest.path(), {});
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto inspection = orv::backup::read_backup_manifest(*made);
    if (!inspection) {
      state.SkipWithError(inspection.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(inspection->song_count);
  }
}
BENCHMARK(BM_ValidateBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
