// A long busy night against the real program: build/orvella (or ORV_ORVELLA) headless on a data
// folder holding the generated 100,000-song catalog, driven over its console by four clients at
// once, about 170 commands a second in all: singers added, moved and removed (the line kept
// between 20 and 60), song requests for them, catalog searches of one to three words with a page
// of one to five, line views, and a play and a stop of a 30-second song every 5 s. It prints the
// program's resident memory every minute and reports
// - `rss_start_mb`: at the start of the load, `rss_5min_mb`: after its first five minutes,
//   `rss_end_mb`: at its end;
// - `rss_low_mb`, `rss_high_mb` and `spread_mb`: the lowest and highest minute from the fifth on,
//   and their difference, and `rise_mb`: how far the highest of them is above the fifth (the night
//   stays flat when that is small; memory given back lowers the low minute, not the rise);
// - `commands`, `failed`: the commands sent, and those the console did not answer.
//
// --minutes=N sets the length (default 30; ORV_NIGHT_MINUTES too), --mix=searches or --mix=line
// runs one kind of command alone (the searches, or the singer and line commands).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/console_program.hpp"
#include "catalog/generated_catalog.hpp"
#include "support/wav_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int g_minutes = 30;
std::string g_mix = "all";

// A 30-second stereo 44.1 kHz tone as a WAV file.
void write_song(const fs::path& file) {
  constexpr std::uint32_t kRate = 44100, kFrames = kRate * 30;
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(kFrames) * 2);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / kRate));
    pcm[2 * i] = pcm[2 * i + 1] = v;
  }
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  const std::string header = orv::testing::wav_header({}, data_bytes);
  std::ofstream out(file, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(pcm.data()), data_bytes);
}

const char* const kWords[] = {"love",    "night", "heart",  "fire", "rain",  "dance", "baby",
                              "marla",   "venn",  "golden", "neon", "river", "kings", "dream",
                              "forever", "cafe",  "sweet",  "road", "sky",   "blue"};

struct Load {
  const orv::bench::ConsoleProgram& program;
  std::string song;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> commands{0}, failed{0};
};

void count(Load& load, const nlohmann::json& answer) {
  ++load.commands;
  if (!answer.is_object() || (!answer.contains("ok") && !answer.contains("error"))) ++load.failed;
}

// One client's share: about 42 commands a second.
void client(Load& load, int which) {
  std::minstd_rand rng(static_cast<unsigned>(which * 7919 + 1));
  std::vector<std::string> singers;
  int made = 0;
  auto next = orv::bench::Clock::now();
  while (!load.stop) {
    next += 24ms;
    std::this_thread::sleep_until(next);
    const unsigned step = rng() % 10;
    const bool line = g_mix != "searches", searches = g_mix != "line";
    if (searches && (step < 4 || !line)) {
      std::string query;
      for (unsigned w = 0, n = 1 + rng() % 3; w < n; ++w)
        query += std::string(w ? " " : "") + kWords[rng() % std::size(kWords)];
      count(load, load.program.call("search_songs_cmd",
                                    {{"query", query}, {"page", 1 + rng() % 5}, {"pageSize", 50}}));
    } else if (!line) {
      continue;
    } else if (step < 6 || singers.size() < 5) {
      if (singers.size() >= 15) {
        const std::size_t at = rng() % singers.size();
        count(load, load.program.call("delete_singer", {{"singerId", singers[at]}}));
        singers.erase(singers.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      const std::string name = "Singer " + std::to_string(which) + "-" + std::to_string(made++);
      auto added = load.program.call("add_singer", {{"name", name}});
      count(load, added);
      if (!added.contains("ok") || !added["ok"].is_string()) continue;
      singers.push_back(added["ok"].get<std::string>());
      count(load, load.program.call("add_song_request",
                                    {{"singerName", name},
                                     {"songFilepath", load.song},
                                     {"songTitle", "Title " + std::to_string(rng() % 500)},
                                     {"songArtist", "Artist " + std::to_string(rng() % 200)}}));
    } else if (step < 8 && !singers.empty()) {
      count(load, load.program.call("move_singer", {{"singerId", singers[rng() % singers.size()]},
                                                    {"toSlot", rng() % 20}}));
    } else {
      count(load, load.program.call("get_line_view"));
    }
  }
}

void player(Load& load) {
  auto next = orv::bench::Clock::now();
  bool playing = false;
  while (!load.stop) {
    next += 2500ms;
    while (!load.stop && orv::bench::Clock::now() < next) std::this_thread::sleep_for(50ms);
    if (load.stop) break;
    if (playing)
      count(load, load.program.call("audio_stop"));
    else
      count(load, load.program.call("audio_play_file", {{"filePath", load.song}}));
    playing = !playing;
  }
}

void BM_BusyNight(benchmark::State& state) {
  orv::bench::TempFolder home;
  const fs::path data = home.path() / "com.orvella.host";
  fs::create_directories(data);
  {
    auto db = orv::bench::open(data / "karaoke_catalog.db");
    if (!orv::catalog::init_catalog_db(db)) return state.SkipWithError("catalog");
    orv::bench::bulk_import(db, orv::bench::library());
    if (!orv::catalog::add_new_manufacturer_codes(db) || !orv::catalog::regroup_all_versions(db))
      return state.SkipWithError("catalog");
  }
  const fs::path song = home.path() / "tone.wav";
  write_song(song);

  for (auto _ : state) {
    orv::bench::ConsoleProgram program(home.path());
    Load load{program, song.string()};
    std::vector<double> minutes;
    const double start_mb = program.resident_kib() / 1024.0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(client, std::ref(load), i);
    if (g_mix == "all") threads.emplace_back(player, std::ref(load));
    const auto began = orv::bench::Clock::now();
    std::printf("minute 0: %.1f MB (mix %s)\n", start_mb, g_mix.c_str());
    for (int m = 1; m <= g_minutes; ++m) {
      std::this_thread::sleep_until(began + std::chrono::minutes(m));
      minutes.push_back(program.resident_kib() / 1024.0);
      std::printf("minute %d: %.1f MB, %llu commands\n", m, minutes.back(),
                  static_cast<unsigned long long>(load.commands.load()));
      std::fflush(stdout);
    }
    load.stop = true;
    for (auto& t : threads) t.join();
    program.terminate();

    state.SetIterationTime(std::chrono::duration<double>(orv::bench::Clock::now() - began).count());
    state.counters["rss_start_mb"] = start_mb;
    state.counters["rss_end_mb"] = minutes.back();
    const std::size_t from = std::min<std::size_t>(4, minutes.size() - 1);
    state.counters["rss_5min_mb"] = minutes[from];
    const auto [low, high] = std::minmax_element(minutes.begin() + from, minutes.end());
    state.counters["rss_low_mb"] = *low;
    state.counters["rss_high_mb"] = *high;
    state.counters["spread_mb"] = *high - *low;
    state.counters["rise_mb"] = *high - minutes[from];
    state.counters["commands"] = static_cast<double>(load.commands);
    state.counters["failed"] = static_cast<double>(load.failed);
  }
}
BENCHMARK(BM_BusyNight)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (const char* v = std::getenv("ORV_NIGHT_MINUTES")) g_minutes = std::max(1, std::atoi(v));
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--minutes=", 10) == 0) {
      g_minutes = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--mix=", 6) == 0) {
      g_mix = argv[i] + 6;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
