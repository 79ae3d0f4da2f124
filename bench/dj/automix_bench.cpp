// The host's analysis worker (one "dj-analysis" thread, decode + analysis + cache write per file)
// in tracks per second, next to `aubio tempo` (Debian's aubio-tools) on the same files; and the
// time to plan a 500-track break playlist from the analysis cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/dj/analysis_worker.hpp"
#include "app/dj/automix_plan.hpp"
#include "app/dj/track_info.hpp"
#include "dj_test_audio.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
// Both track benchmarks multiply this by the iteration count for their rate, and files() writes
// exactly this many tracks, so the rates stay right when it changes.
constexpr int kFiles = 8;

const fs::path& work_dir() {
  static dj::testing::TempDir dir;
  return dir.path();
}

// Eight 60-second click tracks at different tempos.
const std::vector<std::string>& files() {
  // The function-local static is built on the first call. Both callers fetch the list before their
  // timed loop, so synthesising and writing the tracks stays out of the measurements.
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kFiles; ++i) {
      const auto p = work_dir() / ("track" + std::to_string(i) + ".wav");
      // The tempo rises by 9 BPM a file, from 96 for track 0 to 159 for track 7.
      dj::testing::write_wav(
          p, dj::testing::to_stereo(dj::testing::click_track(96.0 + 9 * i, 44100, 60.0)), 2, 44100);
      out.push_back(p.string());
    }
    return out;
  }();
  return paths;
}

std::shared_ptr<DjHostState> host_on(const fs::path& db_path) {
  DjHostEnv env;
  env.db = std::make_shared<DbStateCell>();
  env.db->lock()->db_path = db_path;
  return std::make_shared<DjHostState>(std::move(env));
}

void BM_AnalysisWorkerThroughput(benchmark::State& state) {
  const auto& paths = files();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = work_dir() / ("cache" + std::to_string(round++) + ".db");  // cold cache
    auto host = host_on(db);
    state.ResumeTiming();
    for (const auto& p : paths) spawn_analysis_worker(*host, db, p);
    // Poll until the worker slot is empty or its worker reports that it has finished. The inner
    // scope ends the lock before the sleep, so it is not held between polls.
    while (true) {
      {
        auto worker = host->analysis_worker.lock();
        if (!*worker || (*worker)->finished->load()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.PauseTiming();
    shutdown_dj_host(*host);
    state.ResumeTiming();
  }
  // kIsRate divides by the elapsed time: two iterations of eight files count as 16 tracks over the
  // timed seconds.
  state.counters["tracks_per_sec"] = benchmark::Counter(
      static_cast<double>(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}
// Wall time is needed because the analysis runs on another thread while this one mostly sleeps, so
// this thread's processor time would say little.
BENCHMARK(BM_AnalysisWorkerThroughput)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_AubioTempoSameFiles(benchmark::State& state) {
  if (std::system("command -v aubio > /dev/null 2>&1") != 0) {
    state.SkipWithError("aubio (aubio-tools) is not installed");
    return;
  }
  const auto& paths = files();
  for (auto _ : state) {
    for (const auto& p : paths) {
      const std::string cmd = "aubio tempo -i '" + p + "' > /dev/null 2>&1";
      benchmark::DoNotOptimize(std::system(cmd.c_str()));
    }
  }
  state.counters["tracks_per_sec"] = benchmark::Counter(
      static_cast<double>(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AubioTempoSameFiles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// 500 files with cache rows (tempos 110..130, keys around the Camelot wheel, 20 artists).
void BM_Plan500TrackPlaylist(benchmark::State& state) {
  const fs::path dir = work_dir() / "plan500";
  fs::create_directories(dir);
  const fs::path db = dir / "catalog.db";
  auto host = host_on(db);
  std::vector<std::string> paths;
  {
    auto conn = open_catalog_connection(db);
    if (!conn) {
      state.SkipWithError(conn.error().c_str());
      return;
    }
    for (int i = 0; i < 500; ++i) {
      const auto p =
          dir / ("Artist " + std::to_string(i % 20) + " - Song " + std::to_string(i) + ".mp3");
      // A one-byte file has to exist so that file_stamp can read a size and a modification time,
      // which the cache row then repeats.
      std::ofstream(p) << "x";
      auto stamp = file_stamp(p.string());
      catalog::TrackAnalysisRow row;
      row.filepath = p.string();
      row.file_size = stamp->size;
      row.mtime = stamp->mtime;
      row.analysis_version = 2;
      row.duration_secs = 200.0 + i % 60;
      row.bpm = 110.0 + i % 21;
      row.bpm_confidence = 0.8;
      row.beat_anchor_secs = 0.1;
      row.beat_interval_secs = 60.0 / *row.bpm;
      row.waveform_bins_per_sec = 50;
      dj::WaveformStrip strip;
      // The strip holds 50 bins per second, matching waveform_bins_per_sec above: a 200-second
      // track gets 10000 bins.
      strip.peaks.assign(static_cast<std::size_t>(row.duration_secs * 50), 120);
      strip.rms.assign(strip.peaks.size(), static_cast<std::uint8_t>(60 + i % 100));
      row.waveform_blob = dj::to_blob(strip);
      // Track 0 gets "1B", track 1 "2A" and track 12 "1B" again. Twelve is even, so odd numbers
      // pair with B and even ones with A, which gives 12 distinct keys.
      row.key_camelot = std::to_string(1 + i % 12) + (i % 2 ? "A" : "B");
      (void)catalog::save_track_analysis(*conn, row);
      paths.push_back(p.string());
    }
  }
  std::uint64_t seed = 1;
  for (auto _ : state) {
    // The seed runs 1, 2, 3 over the iterations, so no two of them plan with the same one.
    auto plan = build_automix_plan(*host, db, paths, std::nullopt, seed++, false);
    benchmark::DoNotOptimize(plan);
  }
  shutdown_dj_host(*host);
}
BENCHMARK(BM_Plan500TrackPlaylist)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace orv::app

BENCHMARK_MAIN();
