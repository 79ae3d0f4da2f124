// First scans of a library kept in one folder: empty .mp3 files with karaoke names and no CD+G
// files beside them, scanned into a fresh catalog through the program's own scan command (the
// interface's scan_library_cmd on the dispatcher and its blocking pool).
//
//   BM_FirstScanFlat/N             N songs in one folder (2,500, 5,000, 10,000 and 100,000)
//   BM_FirstScanFlatBesideFolders  ORV_BENCH_SONGS songs (100,000) in one folder and the same
//                                  files spread over 300 folders, first-scanned in turn, so
//                                  that one run gives the ratio of the two on the same load of
//                                  the machine: flat_ms and folders_ms (wall time), flat_cpu_ms
//                                  and folders_cpu_ms (the whole process's processor time), and
//                                  flat_vs_folders and flat_vs_folders_cpu (within 1.5 is the aim)
//
// The trees are made on first use in a temporary folder removed at exit, or with ORV_BENCH_TREE
// in "flat-{n}" and "folders-{n}" there, kept for later runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "scan_console.hpp"
#include "song_tree.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSpreadFolders = 300;

class Trees {
 public:
  // `songs` songs over `folders` folders (1: all in the library folder itself).
  const fs::path& library(std::size_t songs, std::size_t folders) {
    const std::string name = (folders == 1 ? "flat-" : "folders-") + std::to_string(songs);
    auto [it, added] = made_.try_emplace(name, root_.path() / name);
    const fs::path& lib = it->second;
    const fs::path marker = root_.path() / ("made-" + name);
    if (!added || fs::exists(marker)) return lib;
    fs::remove_all(lib);
    fs::create_directories(lib);
    for (std::size_t f = 1; f < folders; ++f)
      fs::create_directory(lib / ("Disc " + std::to_string(f)));
    for (std::size_t i = 0; i < songs; ++i) {
      const std::size_t f = i % folders;
      const fs::path folder = f == 0 ? lib : lib / ("Disc " + std::to_string(f));
      orv::bench::touch(folder / (orv::bench::song_stem(i) + ".mp3"));
    }
    orv::bench::touch(marker);
    return lib;
  }

  fs::path catalog() const { return root_.path() / "flat-first-scan.db"; }

 private:
  orv::bench::TreeRoot root_{"orv-flat-bench"};
  std::map<std::string, fs::path> made_;
};

Trees& trees() {
  static Trees t;
  return t;
}

double process_cpu_s() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

void BM_FirstScanFlat(benchmark::State& state) {
  const auto songs = static_cast<std::size_t>(state.range(0));
  const fs::path& library = trees().library(songs, 1);
  const fs::path db = trees().catalog();
  orv::bench::ScanConsole console(db);
  for (auto _ : state) {
    state.PauseTiming();
    orv::bench::remove_catalog(db);
    state.ResumeTiming();
    if (!console.scan(library)) {
      state.SkipWithError("the scan command failed");
      return;
    }
  }
  state.counters["songs_per_s"] =
      benchmark::Counter(static_cast<double>(songs), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FirstScanFlatBesideFolders(benchmark::State& state) {
  const std::size_t songs = orv::bench::bench_song_count();
  const fs::path& flat = trees().library(songs, 1);
  const fs::path& spread = trees().library(songs, kSpreadFolders);
  const fs::path db = trees().catalog();
  orv::bench::ScanConsole console(db);
  using Clock = std::chrono::steady_clock;
  double flat_s = 0, spread_s = 0, flat_cpu = 0, spread_cpu = 0;
  // Wall and processor time of one first scan of `library`; false when the command failed.
  const auto first_scan = [&](const fs::path& library, double& wall, double& cpu) {
    orv::bench::remove_catalog(db);
    const double cpu0 = process_cpu_s();
    const auto t0 = Clock::now();
    const bool ok = console.scan(library);
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += process_cpu_s() - cpu0;
    return ok;
  };
  for (auto _ : state) {
    const double before = flat_s;
    if (!first_scan(spread, spread_s, spread_cpu) || !first_scan(flat, flat_s, flat_cpu)) {
      state.SkipWithError("the scan command failed");
      return;
    }
    state.SetIterationTime(flat_s - before);
  }
  const auto avg = [](double s) {
    return benchmark::Counter(1000 * s, benchmark::Counter::kAvgIterations);
  };
  state.counters["flat_ms"] = avg(flat_s);
  state.counters["folders_ms"] = avg(spread_s);
  state.counters["flat_cpu_ms"] = avg(flat_cpu);
  state.counters["folders_cpu_ms"] = avg(spread_cpu);
  state.counters["flat_vs_folders"] = benchmark::Counter(spread_s > 0 ? flat_s / spread_s : 0);
  state.counters["flat_vs_folders_cpu"] =
      benchmark::Counter(spread_cpu > 0 ? flat_cpu / spread_cpu : 0);
}

BENCHMARK(BM_FirstScanFlat)
    ->Arg(2'500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_FirstScanFlatBesideFolders)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
