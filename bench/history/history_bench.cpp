// History import speed on a generated 100,000-row history file: the whole import (kind
// sniffing, decoding, parsing and the one-transaction writer) in rows per second, next to the
// sqlite3 command line's .import of the same CSV into a bare table; then the long-run
// analytics and a show report over the imported history.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "history/analytics.hpp"
#include "history/history_db.hpp"
#include "history/history_import.hpp"
#include "history/report.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv;

constexpr int kRows = 100'000;

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "orv-history-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// 2,000 singers over 365 nights and 5,000 songs; some fields quoted, some with commas.
const fs::path& history_file() {
  static const fs::path file = [] {
    fs::path p = scratch().dir / "history.csv";
    std::ofstream out(p, std::ios::binary);
    out << "Singer,Artist,Title,Date,Plays\n";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> singer(0, 1999), song(0, 4999), day(0, 364),
        minute(19 * 60, 23 * 60 + 59);
    for (int i = 0; i < kRows; ++i) {
      const int s = song(rng), d = day(rng), m = minute(rng);
      out << fmt::format(
          "Singer {},\"Artist {}, The\",Title {},2025-{:02}-{:02} {:02}:{:02}:00,1\n", singer(rng),
          s % 700, s, 1 + d / 31 % 12, 1 + d % 28, m / 60, m % 60);
    }
    return p;
  }();
  return file;
}

fs::path fresh_db(const std::string& name) {
  const fs::path db_path = scratch().dir / name;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  auto db = catalog::open_connection(db_path);
  if (!db || !catalog::init_catalog_db(*db) || !catalog::ensure_performance_history(*db))
    std::abort();
  return db_path;
}

void BM_ImportHistoryFile(benchmark::State& state) {
  const fs::path& file = history_file();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = fresh_db("import.db");
    state.ResumeTiming();
    auto summary = history::import_history_file(db, file);
    if (!summary || summary->performances != kRows) state.SkipWithError("import failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ImportHistoryFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same CSV through the sqlite3 command line into a table of five text columns.
void BM_Sqlite3CliImport(benchmark::State& state) {
  const fs::path& file = history_file();
  if (std::system("sqlite3 -version >/dev/null 2>&1") != 0) {
    state.SkipWithError("the sqlite3 command line is not installed");
    return;
  }
  const fs::path db = scratch().dir / "cli.db";
  const std::string cmd =
      fmt::format("sqlite3 '{}' 'DROP TABLE IF EXISTS h' '.mode csv' '.import {} h' >/dev/null",
                  db.string(), file.string());
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 .import failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}
// Real time: the work is done by the child process.
BENCHMARK(BM_Sqlite3CliImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const fs::path& imported_db() {
  static const fs::path db = [] {
    fs::path p = fresh_db("analytics.db");
    if (!history::import_history_file(p, history_file())) std::abort();
    return p;
  }();
  return db;
}

void BM_HistoryAnalytics(benchmark::State& state) {
  auto db = history::open_history_connection(imported_db());
  if (!db) return state.SkipWithError("open failed");
  for (auto _ : state) benchmark::DoNotOptimize(history::history_analytics(*db));
}
BENCHMARK(BM_HistoryAnalytics)->Unit(benchmark::kMillisecond);

void BM_HistoryDetailOfANight(benchmark::State& state) {
  auto db = history::open_history_connection(imported_db());
  if (!db) return state.SkipWithError("open failed");
  for (auto _ : state)
    benchmark::DoNotOptimize(history::history_detail(*db, std::string("2025-03-05")));
}
BENCHMARK(BM_HistoryDetailOfANight)->Unit(benchmark::kMillisecond);

void BM_ShowReportOfANight(benchmark::State& state) {
  const history::ReportScope scope{std::string("2025-03-05"), std::nullopt, std::nullopt};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        history::query_show_report(imported_db(), scope, history::ReportKind::Html));
}
BENCHMARK(BM_ShowReportOfANight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
