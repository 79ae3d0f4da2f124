// The real program's start with a catalog of 0, 10,000 and 100,000 generated songs (grouped like
// after a scan), their files (empty) in a library folder the program watches, as after a scan of
// it. Each iteration starts build/orvella (or ORV_ORVELLA) headless on the same data folder,
// after one untimed start that brings the catalog up to date and names the library folder, and
// reports
// - `console_ms`: from the spawn to the printed "Operator console: ..." line (the time measured);
// - `usable_ms`: from the spawn to the answers of what the interface asks first: the console page,
//   the line, the first page of the whole catalog and the count of songs.
// ORV_START_UP_HOME names a folder to build the data in and leave behind (for a profiler's run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/console_program.hpp"
#include "catalog/generated_catalog.hpp"

namespace {

namespace fs = std::filesystem;

double ms_between(orv::bench::Clock::time_point a, orv::bench::Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The catalog of `songs` generated songs, their files under `library`.
void make_catalog(const fs::path& file, const fs::path& library, int songs) {
  auto db = orv::bench::open(file);
  if (!orv::catalog::init_catalog_db(db)) std::abort();
  fs::create_directories(library);
  if (songs == 0) return;
  auto generated = orv::bench::generate_library(songs);
  for (auto& s : generated) {
    // A file name holds no folder separator (some artists' names do).
    const std::string folder = s.filepath.substr(0, s.filepath.find('/', s.filepath.find('/') + 1));
    std::replace(s.filename.begin(), s.filename.end(), '/', '_');
    const fs::path at = library / folder / s.filename;
    fs::create_directories(at.parent_path());
    std::ofstream{at};
    s.filepath = at.string();
  }
  orv::bench::bulk_import(db, generated);
  if (!orv::catalog::add_new_manufacturer_codes(db) || !orv::catalog::regroup_all_versions(db))
    std::abort();
}

bool answered(const nlohmann::json& answer) {
  return answer.is_object() && answer.contains("ok");
}

void BM_StartUp(benchmark::State& state) {
  const int songs = static_cast<int>(state.range(0));
  orv::bench::TempFolder temp;
  fs::path home = temp.path();
  if (const char* kept = std::getenv("ORV_START_UP_HOME")) home = kept;
  const fs::path data = home / "com.orvella.host";
  const fs::path library = home / "library";
  if (fs::exists(data)) fs::remove_all(data);
  if (fs::exists(library)) fs::remove_all(library);
  fs::create_directories(data);
  make_catalog(data / "karaoke_catalog.db", library, songs);
  {
    orv::bench::ConsoleProgram first(home);
    const auto watched = first.call("start_library_watcher", {{"libraryPath", library.string()}});
    first.terminate();
    if (!watched.contains("ok")) return state.SkipWithError("the library folder was refused");
  }
  double console_total = 0, usable_total = 0;
  for (auto _ : state) {
    orv::bench::ConsoleProgram program(home);
    const double console_ms = ms_between(program.started(), program.console_line());
    const bool ok = program.get_page() == 200 && answered(program.call("get_line_view")) &&
                    answered(program.call("search_songs_cmd",
                                          {{"query", ""}, {"page", 1}, {"pageSize", 50}})) &&
                    answered(program.call("get_song_count_cmd"));
    const double usable_ms = ms_between(program.started(), orv::bench::Clock::now());
    state.SetIterationTime(console_ms / 1000.0);
    program.terminate();
    if (!ok) return state.SkipWithError("the interface's first calls were not answered");
    console_total += console_ms;
    usable_total += usable_ms;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["console_ms"] = console_total / n;
  state.counters["usable_ms"] = usable_total / n;
  state.counters["songs"] = songs;
}
BENCHMARK(BM_StartUp)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
