// SIGTERM during the real program's long commands: a library scan of 20,000 files, an import of
// a 300,000-row history, a backup, a CSV history export and a show report of a catalog holding
// that history, and the analysis of a 19-minute track. Each iteration starts build/orvella (or
// ORV_ORVELLA) headless on a data folder of its own, sends the command, waits until the work is
// seen under way (the scan's first progress event, the program having read the file, the
// backup's unfinished folder, the export having read part of the catalog), sends SIGTERM and
// reports
// - `exit_s`: from SIGTERM to the exit;
// - `stopped`: the share of iterations whose command answered that it had stopped (1: the work
//   was still under way when SIGTERM came, and gave up).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/console_program.hpp"
#include "catalog/generated_catalog.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "support/long_work.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orv::bench::Clock;
using orv::bench::ConsoleProgram;

const orv::bench::TempFolder& files() {
  static const orv::bench::TempFolder folder;
  return folder;
}

fs::path library_of_empty_files() {
  const fs::path library = files().path() / "Karaoke";
  if (!fs::exists(library)) orv::testing::write_empty_library(library);
  return library;
}

fs::path history_csv() {
  const fs::path file = files().path() / "history.csv";
  if (!fs::exists(file)) orv::testing::write_history_csv(file);
  return file;
}

// A catalog whose history holds 300,000 performances, 600 of them on the reported night.
fs::path catalog_with_history() {
  const fs::path file = files().path() / "history-catalog.db";
  if (fs::exists(file)) return file;
  auto db = orv::bench::open(file);
  if (!orv::catalog::init_catalog_db(db) || !orv::catalog::ensure_performance_history(db))
    std::abort();
  orv::testing::add_long_history(db);
  return file;
}

fs::path long_silence() {
  const fs::path track = files().path() / "Long - Silence.wav";
  if (!fs::exists(track)) orv::testing::write_long_silence(track);
  return track;
}

// What the program has read since the command was sent, and the iteration's home folder.
struct Progress {
  ConsoleProgram& program;
  std::uint64_t read_before = 0;
  fs::path home;
  std::uint64_t read_since() const { return program.bytes_read() - read_before; }
};

struct Work {
  std::string command;
  json args;  // a "destDir" or "destPath" is replaced by a folder or file in the home folder
  // Under way: looked at every few milliseconds once the command was sent.
  std::function<bool(const Progress&)> underway;
  bool catalog_with_history = false;
  bool scan_events = false;  // wait for the first "scan-progress" event instead
};

void exit_during(benchmark::State& state, const Work& work) {
  double exit_s = 0.0, stopped = 0.0;
  for (auto _ : state) {
    const orv::bench::TempFolder home;
    const fs::path data = home.path() / "com.orvella.host";
    fs::create_directories(data);
    if (work.catalog_with_history)
      fs::copy_file(catalog_with_history(), data / "karaoke_catalog.db");
    ConsoleProgram p(home.path());
    (void)p.call("get_singers");
    auto events = work.scan_events ? p.open_events() : nullptr;
    const std::uint64_t read_before = p.bytes_read();
    json answer;
    json args = work.args;
    if (args.contains("destDir")) {
      fs::create_directories(home.path() / "Backups");
      args["destDir"] = (home.path() / "Backups").string();
    }
    if (args.contains("destPath")) args["destPath"] = (home.path() / "out").string();
    std::thread call([&] { answer = p.call(work.command, args); });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    if (events) {
      while (Clock::now() < deadline) {
        auto text = events->read();
        if (!text) break;
        if (text->find("\"scan-progress\"") != std::string::npos) break;
      }
    } else {
      const Progress progress{p, read_before, home.path()};
      while (Clock::now() < deadline && !work.underway(progress))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    exit_s += p.terminate();
    call.join();
    const std::string error = answer.is_object() ? answer.value("error", "") : "";
    if (error.starts_with("Stopped") || error == "decoding stopped") stopped += 1.0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["exit_s"] = exit_s / n;
  state.counters["stopped"] = stopped / n;
}

void BM_ExitDuringALibraryScan(benchmark::State& state) {
  exit_during(
      state,
      {"scan_library_cmd", {{"libraryPath", library_of_empty_files().string()}}, {}, false, true});
}
BENCHMARK(BM_ExitDuringALibraryScan)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExitDuringAHistoryImport(benchmark::State& state) {
  const fs::path file = history_csv();
  const std::uint64_t size = fs::file_size(file);
  // Once the file is read, its rows are parsed and written.
  exit_during(state, {"import_history_file",
                      {{"filePath", file.string()}},
                      [size](const Progress& p) { return p.read_since() > size; }});
}
BENCHMARK(BM_ExitDuringAHistoryImport)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExitDuringABackup(benchmark::State& state) {
  exit_during(state, {"backup_data",
                      {{"destDir", ""}},
                      [](const Progress& p) { return !fs::is_empty(p.home / "Backups"); },
                      true});
}
BENCHMARK(BM_ExitDuringABackup)->Iterations(3)->Unit(benchmark::kMillisecond);

// The history is read from the catalog file as the export and the report go.
bool history_read(const Progress& p) {
  return p.read_since() > (std::uint64_t{4} << 20);
}

void BM_ExitDuringAHistoryExport(benchmark::State& state) {
  exit_during(state, {"export_history_csv", {{"destPath", ""}}, history_read, true});
}
BENCHMARK(BM_ExitDuringAHistoryExport)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExitDuringAShowReport(benchmark::State& state) {
  exit_during(
      state,
      {"export_show_report_html",
       {{"destPath", ""}, {"date", "2024-03-02"}, {"gigId", nullptr}, {"gigLabel", "Saturday"}},
       history_read,
       true});
}
BENCHMARK(BM_ExitDuringAShowReport)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExitDuringAnAnalysis(benchmark::State& state) {
  exit_during(state,
              {"dj_analyze_file", {{"filepath", long_silence().string()}}, [](const Progress& p) {
                 return p.read_since() > (std::uint64_t{16} << 20);
               }});
}
BENCHMARK(BM_ExitDuringAnAnalysis)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
