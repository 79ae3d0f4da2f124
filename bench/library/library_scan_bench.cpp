// The library scan over a generated tree of karaoke files (empty .mp3 files with karaoke names
// and their .cdg companions), against `find` walks of the same tree in the same run: a bare one,
// and BM_FindStatWalk (`find -type f -printf '%s %p\n'`), which stats every file as the scan
// does and is the anchor of BM_RescanSettled.
//
//   bench_library_scan                       100,000 songs (200,000 files)
//   ORV_BENCH_SONGS=10000 bench_library_scan a smaller tree
//   ORV_BENCH_TREE=/some/dir bench_library_scan   the tree made there once and kept for later
//                                                 runs (for profiling the scan without the
//                                                 making of the tree; one folder per song
//                                                 count); catalogs start afresh but for the
//                                                 settled one
//
// Counters: songs_per_s (media files scanned per second), files_per_s (directory entries
// walked per second, .cdg companions included) and minor_faults (pages the process touched for
// the first time, per iteration: on a virtual machine each one costs microseconds, so memory
// the scan churns through shows up as time).
//
// BM_RescanUnchanged times the rescans that follow a first scan; the first of them still applies
// the brand order that the first scan added to the version defaults, and the next finds nothing
// to change and records the catalog as settled. BM_RescanSettled times rescans after that, which
// change nothing, and BM_RescanSettledBesideFind the same rescans with a BM_FindStatWalk run
// before each, so that one run gives the ratio of the two on the same load of the machine
// (rescan_vs_find; within 1.5 is the aim). BM_RescanCommandBesideFind does the same through the
// program's own rescan, the interface's scan_library_cmd on the dispatcher and its blocking pool,
// and says in its label whether both ran on a warm cache or, with ORV_BENCH_COLD=1 (root), each
// after the kernel's caches were dropped: warm, find's single walk of cached inodes is the faster
// one; cold, the scan's parallel walk waits on the disk for many files at once and wins by far,
// so a figure beside find means little unless it says which. BM_RescanAfterAnEdit times a rescan
// after another writer flipped a version row's default flag, which its regrouping must set right.
// BM_RegroupSettledCatalog times the whole version regrouping alone over the settled catalog.
// BM_ScanReadAndRegroupSettled and BM_ScanReadAndRegroupAfterAnEdit time the catalog's part of
// those two rescans without the walk: the scan's read of the songs table and its regrouping.
// BM_MemoryOverRescans scans into a fresh catalog and then rescans the unchanged tree eight times,
// as the folder watcher does over a night, and reports the process's resident memory after the
// first scan and after the last rescan (rss_first_mb, rss_last_mb), each scan on the next of
// sixteen threads as in the application's blocking pool, their difference per rescan
// (rss_growth_per_rescan_mb: near zero is the aim) and the allocator's bytes in use at the same
// two moments (heap_first_mb, heap_last_mb), which tell memory still held from memory freed but
// kept by the allocator. It then rescans until every pool thread has scanned once and sixteen
// times more, and reports the resident memory at those two moments (rss_pool_warm_mb,
// rss_pool_again_mb) and the growth per rescan between them (rss_growth_warm_per_rescan_mb):
// what a night of rescans adds once each thread has had its first.
//
// First scans of one flat folder of songs are in flat_folder_bench.cpp, in the same program.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/song_rows.hpp"
#include "catalog/sql.hpp"
#include "catalog/versions.hpp"
#include "core/events.hpp"
#include "library/library_scan.hpp"
#include "scan_console.hpp"
#include "song_tree.hpp"

namespace {

namespace fs = std::filesystem;
using orv::library::scan_and_import_library;

constexpr int kSongsPerFolder = 1000;

// The tree, made once per run and removed at exit, or kept in ORV_BENCH_TREE.
struct Tree {
  orv::bench::TreeRoot made_in{"orv-scan-bench"};
  const fs::path root = made_in.path();
  const fs::path library = root / "Karaoke";
  const std::size_t songs = orv::bench::bench_song_count();

  Tree() {
    if (made_in.kept()) {
      for (const auto& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name.find(".db") != std::string::npos && !name.starts_with("settled.db")) {
          fs::remove(e.path());
        }
      }
    }
    const fs::path made_marker = root / ("made-" + std::to_string(songs));
    if (made_in.kept() && fs::exists(made_marker)) return;
    std::set<std::string> made;
    for (std::size_t i = 0; i < songs; ++i) {
      const fs::path folder =
          library / orv::bench::song_brand(i) / ("Disc " + std::to_string(i / kSongsPerFolder));
      if (made.insert(folder.native()).second) fs::create_directories(folder);
      const std::string stem = orv::bench::song_stem(i);
      orv::bench::touch(folder / (stem + ".mp3"));
      orv::bench::touch(folder / (stem + ".cdg"));
    }
    if (made_in.kept()) orv::bench::touch(made_marker);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void scan_or_fail(benchmark::State& state, const fs::path& db) {
  orv::NullEventSink events;
  auto r = scan_and_import_library(events, db, tree().library);
  if (!r) state.SkipWithError(r.error().c_str());
}

long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void set_faults(benchmark::State& state, long since) {
  state.counters["minor_faults"] = benchmark::Counter(static_cast<double>(minor_faults() - since),
                                                      benchmark::Counter::kAvgIterations);
}

void set_rates(benchmark::State& state) {
  const double songs = static_cast<double>(tree().songs);
  state.counters["songs_per_s"] =
      benchmark::Counter(songs, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["files_per_s"] =
      benchmark::Counter(2 * songs, benchmark::Counter::kIsIterationInvariantRate);
}

// One `find` over the same tree; with `printf` it prints each file's size, so that it stats
// every file as the scan does. False when it did not see the whole tree.
bool run_find(const char* printf) {
  std::string cmd = "find '" + tree().library.string() + "' -type f";
  if (printf) cmd += std::string(" -printf '") + printf + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  std::size_t lines = 0;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    for (std::size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  }
  ::pclose(p);
  return lines == 2 * tree().songs;
}

constexpr const char* kStatFormat = "%s %p\\n";

void find_walk(benchmark::State& state, const char* printf) {
  for (auto _ : state) {
    if (!run_find(printf)) {
      state.SkipWithError("find failed or saw a different tree");
      return;
    }
  }
  set_rates(state);
}

void BM_FindWalk(benchmark::State& state) {
  find_walk(state, nullptr);
}

// The anchor of an unchanged rescan: within 1.5 times of it is the aim.
void BM_FindStatWalk(benchmark::State& state) {
  find_walk(state, kStatFormat);
}

void BM_ScanIntoFreshCatalog(benchmark::State& state) {
  const fs::path db = tree().root / "fresh.db";
  const long faults = minor_faults();
  for (auto _ : state) {
    state.PauseTiming();
    orv::bench::remove_catalog(db);
    state.ResumeTiming();
    scan_or_fail(state, db);
  }
  set_rates(state);
  set_faults(state, faults);
}

void BM_RescanUnchanged(benchmark::State& state) {
  const fs::path db = tree().root / "rescan.db";
  if (!fs::exists(db)) scan_or_fail(state, db);
  const long faults = minor_faults();
  for (auto _ : state) scan_or_fail(state, db);
  set_rates(state);
  set_faults(state, faults);
}

// A catalog scanned three times: the second scan applies the brand order the first one added to
// the version defaults, and the third finds nothing to change and records the catalog as
// settled. From then on a rescan of the unchanged tree changes nothing at all.
const fs::path& settled_catalog(benchmark::State& state) {
  static const fs::path db = tree().root / "settled.db";
  static bool made = false;
  if (!made) {
    const bool existed = fs::exists(db);
    // A kept catalog needs one scan to take up what an earlier run changed, one to record it.
    for (int i = existed ? 1 : 0; i < 3; ++i) scan_or_fail(state, db);
    made = true;
  }
  return db;
}

void BM_RescanSettled(benchmark::State& state) {
  const fs::path& db = settled_catalog(state);
  const long faults = minor_faults();
  for (auto _ : state) scan_or_fail(state, db);
  set_rates(state);
  set_faults(state, faults);
}

void BM_RescanSettledBesideFind(benchmark::State& state) {
  const fs::path& db = settled_catalog(state);
  using Clock = std::chrono::steady_clock;
  double find_s = 0, rescan_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!run_find(kStatFormat)) {
      state.SkipWithError("find failed or saw a different tree");
      return;
    }
    const auto t1 = Clock::now();
    scan_or_fail(state, db);
    const auto t2 = Clock::now();
    find_s += std::chrono::duration<double>(t1 - t0).count();
    rescan_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["find_stat_ms"] =
      benchmark::Counter(1000 * find_s, benchmark::Counter::kAvgIterations);
  state.counters["rescan_vs_find"] = benchmark::Counter(find_s > 0 ? rescan_s / find_s : 0);
}

// With ORV_BENCH_COLD=1 the kernel's page, dentry and inode caches are dropped before each find
// and before each rescan (root only; every process on the machine pays for it), so both start
// from the disk; otherwise both walk a tree the kernel holds in memory.
bool cold_cache() {
  const char* env = std::getenv("ORV_BENCH_COLD");
  return env != nullptr && std::string(env) == "1";
}

bool drop_caches() {
  ::sync();
  FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("3\n", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The program's rescan of the settled catalog with a `find -printf '%s %p\n'` over the same tree
// before each, timed alike: rescan_vs_find is the rescan's time over find's (under 1: the rescan
// is faster), "cache" in the label says whether both ran cold or warm.
void BM_RescanCommandBesideFind(benchmark::State& state) {
  const fs::path& db = settled_catalog(state);
  const bool cold = cold_cache();
  state.SetLabel(cold ? "cold cache" : "warm cache");
  orv::bench::ScanConsole console(db);
  using Clock = std::chrono::steady_clock;
  double find_s = 0, rescan_s = 0;
  for (auto _ : state) {
    if (cold && !drop_caches()) {
      state.SkipWithError("cannot drop the kernel's caches (not root?)");
      return;
    }
    const auto t0 = Clock::now();
    if (!run_find(kStatFormat)) {
      state.SkipWithError("find failed or saw a different tree");
      return;
    }
    const auto t1 = Clock::now();
    if (cold && !drop_caches()) {
      state.SkipWithError("cannot drop the kernel's caches (not root?)");
      return;
    }
    const auto t2 = Clock::now();
    if (!console.scan(tree().library)) {
      state.SkipWithError("the scan command failed");
      return;
    }
    const auto t3 = Clock::now();
    find_s += std::chrono::duration<double>(t1 - t0).count();
    rescan_s += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
  }
  state.counters["find_stat_ms"] =
      benchmark::Counter(1000 * find_s, benchmark::Counter::kAvgIterations);
  state.counters["rescan_vs_find"] = benchmark::Counter(find_s > 0 ? rescan_s / find_s : 0);
  set_rates(state);
}

// Another writer flips a version row's default flag before each rescan, so that each one
// regroups in full and sets the flag right again.
void BM_RescanAfterAnEdit(benchmark::State& state) {
  const fs::path& db = settled_catalog(state);
  auto other = orv::catalog::open_connection(db);
  if (!other) {
    state.SkipWithError(other.error().message.c_str());
    return;
  }
  const long faults = minor_faults();
  for (auto _ : state) {
    state.PauseTiming();
    other->exec(
        "UPDATE song_versions SET is_default = 1 - is_default "
        "WHERE id = (SELECT MIN(id) FROM song_versions)");
    state.ResumeTiming();
    scan_or_fail(state, db);
  }
  set_rates(state);
  set_faults(state, faults);
}

// The version regrouping alone over the settled catalog, rolled back after each pass.
void BM_RegroupSettledCatalog(benchmark::State& state) {
  auto db = orv::catalog::open_connection(settled_catalog(state));
  if (!db) {
    state.SkipWithError(db.error().message.c_str());
    return;
  }
  const long faults = minor_faults();
  for (auto _ : state) {
    db->exec("BEGIN");
    auto r = orv::catalog::regroup_all_versions(*db);
    db->exec("ROLLBACK");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  set_faults(state, faults);
  state.counters["songs_per_s"] = benchmark::Counter(static_cast<double>(tree().songs),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// The scan's read of the songs and its regrouping, in a transaction that is rolled back, with
// `edit` run first in it.
void scan_read_and_regroup(benchmark::State& state, const char* edit) {
  auto db = orv::catalog::open_connection(settled_catalog(state));
  if (!db) {
    state.SkipWithError(db.error().message.c_str());
    return;
  }
  const long faults = minor_faults();
  for (auto _ : state) {
    db->exec("BEGIN");
    if (edit) db->exec(edit);
    auto rows = orv::catalog::SongRows::load(*db);
    if (!rows) {
      db->exec("ROLLBACK");
      state.SkipWithError("the song rows were refused");
      return;
    }
    auto r = orv::catalog::regroup_all_versions_checking_paths(*db, std::move(rows));
    db->exec("ROLLBACK");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  set_faults(state, faults);
}

void BM_ScanReadAndRegroupSettled(benchmark::State& state) {
  scan_read_and_regroup(state, nullptr);
}

void BM_ScanReadAndRegroupAfterAnEdit(benchmark::State& state) {
  scan_read_and_regroup(state,
                        "UPDATE song_versions SET is_default = 1 - is_default "
                        "WHERE id = (SELECT MIN(id) FROM song_versions)");
}

double rss_mb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double heap_in_use_mb() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / 1048576.0;
}

// The application's blocking pool in small: threads that stay alive and take the scans in turn,
// so that successive scans run on different threads, as the pool hands them to whichever thread
// is free.
class ScanPool {
 public:
  explicit ScanPool(int threads) {
    for (int k = 0; k < threads; ++k) {
      threads_.emplace_back([this, k, threads] {
        std::unique_lock g(m_);
        for (;;) {
          cv_.wait(g, [&] { return stop_ || (pending_ > 0 && next_ % threads == k); });
          if (stop_) return;
          g.unlock();
          work_();
          g.lock();
          --pending_;
          ++next_;
          cv_.notify_all();
        }
      });
    }
  }
  ~ScanPool() {
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs `work` `times` times, one after another, each on the next thread.
  void run(std::function<void()> work, int times) {
    std::unique_lock g(m_);
    work_ = std::move(work);
    pending_ = times;
    cv_.notify_all();
    cv_.wait(g, [&] { return pending_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> work_;
  int pending_ = 0;
  int next_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void BM_MemoryOverRescans(benchmark::State& state) {
  constexpr int kRescans = 8;
  constexpr int kPoolThreads = 16;
  const fs::path db = tree().root / "memory.db";
  for (auto _ : state) {
    orv::bench::remove_catalog(db);
    ScanPool pool(kPoolThreads);
    const auto scan = [&] { scan_or_fail(state, db); };
    pool.run(scan, 1);
    const double rss_first = rss_mb();
    const double heap_first = heap_in_use_mb();
    pool.run(scan, kRescans);
    const double rss_last = rss_mb();
    state.counters["rss_first_mb"] = rss_first;
    state.counters["rss_last_mb"] = rss_last;
    state.counters["rss_growth_per_rescan_mb"] = (rss_last - rss_first) / kRescans;
    state.counters["heap_first_mb"] = heap_first;
    state.counters["heap_last_mb"] = heap_in_use_mb();
    pool.run(scan, kPoolThreads - 1 - kRescans);
    const double rss_warm = rss_mb();
    pool.run(scan, kPoolThreads);
    const double rss_again = rss_mb();
    state.counters["rss_pool_warm_mb"] = rss_warm;
    state.counters["rss_pool_again_mb"] = rss_again;
    state.counters["rss_growth_warm_per_rescan_mb"] = (rss_again - rss_warm) / kPoolThreads;
  }
}

BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FindStatWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScanIntoFreshCatalog)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RescanSettled)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RescanSettledBesideFind)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(BM_RescanCommandBesideFind)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(BM_RescanAfterAnEdit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RegroupSettledCatalog)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ScanReadAndRegroupSettled)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ScanReadAndRegroupAfterAnEdit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_MemoryOverRescans)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
