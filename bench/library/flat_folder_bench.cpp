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
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "scan_console.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBrands[] = {"SC", "ZM", "CB", "SF", "PHM", "LG"};
constexpr std::size_t kSpreadFolders = 300;

std::size_t spread_song_count() {
  if (const char* env = std::getenv("ORV_BENCH_SONGS")) return std::stoul(env);
  return 100'000;
}

void touch(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p.string());
  ::close(fd);
}

class Trees {
 public:
  Trees() {
    if (const char* dir = std::getenv("ORV_BENCH_TREE")) {
      keep_ = true;
      root_ = dir;
      fs::create_directories(root_);
    } else {
      std::string tmpl = (fs::temp_directory_path() / "orv-flat-bench-XXXXXX").string();
      if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
      root_ = tmpl;
    }
  }
  ~Trees() {
    if (keep_) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;

  // `songs` songs over `folders` folders (1: all in the library folder itself).
  const fs::path& library(std::size_t songs, std::size_t folders) {
    const std::string name = (folders == 1 ? "flat-" : "folders-") + std::to_string(songs);
    auto [it, added] = made_.try_emplace(name, root_ / name);
    const fs::path& lib = it->second;
    const fs::path marker = root_ / ("made-" + name);
    if (!added || fs::exists(marker)) return lib;
    fs::remove_all(lib);
    fs::create_directories(lib);
    for (std::size_t f = 1; f < folders; ++f)
      fs::create_directory(lib / ("Disc " + std::to_string(f)));
    for (std::size_t i = 0; i < songs; ++i) {
      const char* brand = kBrands[i % std::size(kBrands)];
      // Every title exists in three brands, so the version groups have work to do.
      const std::size_t title = i / 3;
      const std::string stem =
          std::string(brand) + std::to_string(1000 + i / 20) + "-" + std::to_string(i % 20 + 1) +
          " - Artist " + std::to_string(title % 5000) + " - Song Title " + std::to_string(title);
      const std::size_t f = i % folders;
      const fs::path folder = f == 0 ? lib : lib / ("Disc " + std::to_string(f));
      touch(folder / (stem + ".mp3"));
    }
    touch(marker);
    return lib;
  }

  fs::path catalog() const { return root_ / "flat-first-scan.db"; }

 private:
  fs::path root_;
  bool keep_ = false;
  std::map<std::string, fs::path> made_;
};

Trees& trees() {
  static Trees t;
  return t;
}

void remove_catalog(const fs::path& db) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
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
    remove_catalog(db);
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
  const std::size_t songs = spread_song_count();
  const fs::path& flat = trees().library(songs, 1);
  const fs::path& spread = trees().library(songs, kSpreadFolders);
  const fs::path db = trees().catalog();
  orv::bench::ScanConsole console(db);
  using Clock = std::chrono::steady_clock;
  double flat_s = 0, spread_s = 0, flat_cpu = 0, spread_cpu = 0;
  // Wall and processor time of one first scan of `library`; false when the command failed.
  const auto first_scan = [&](const fs::path& library, double& wall, double& cpu) {
    remove_catalog(db);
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
