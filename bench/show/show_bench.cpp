// What one autosave cycle costs on a big night: a 300-singer show with songs, group blocks,
// presence, a performed log and the song files behind every request. The cycle serialises under
// the show's locks and compares with the last written bytes; the file write happens only when
// they differ, so the unchanged case is the steady state between changes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/time.hpp"
#include "rotation/rotation.hpp"
#include "show/autosave.hpp"
#include "show/session_document.hpp"
#include "show/session_file.hpp"

namespace orv::show {
namespace {

constexpr int kSingers = 300;
constexpr int kSongsEach = 3;

rotation::LineSong make_song(int n, SongFiles& files) {
  const std::string artist = "Artist " + std::to_string(n % 997);
  const std::string title = "Title " + std::to_string(n);
  const Uuid key = Uuid::v5(Uuid::namespace_oid(), artist + " - " + title);
  files[key.str()] = SongFileInfo{"/karaoke/" + artist + "/" + title + ".zip", title, artist};
  return rotation::LineSong{Uuid::v4(), key, artist + " - " + title};
}

struct BigShow {
  LineShow show;
  SongFiles files;
  PendingRequests pending;

  BigShow() {
    ManualClock clock(SysTime{std::chrono::seconds{1797304862}});
    rotation::Line& line = show.line;
    std::vector<Uuid> singers;
    int n = 0;
    for (int s = 0; s < kSingers; ++s) {
      const Uuid id = rotation::add_singer_entry(line, "Singer " + std::to_string(s)).singer;
      singers.push_back(id);
      for (int k = 0; k < kSongsEach; ++k)
        (void)rotation::requeue_song(line, id, make_song(n++, files));
      show.presence[id] = PresenceRecord{"within", clock.now(), false};
      show.account_ids[id] = "account-" + std::to_string(s);
    }
    for (int g = 0; g + 1 < 40; g += 2)
      (void)rotation::add_group_song(line, {singers[g], singers[g + 1]}, make_song(n++, files),
                                     std::nullopt);
    for (int t = 0; t < 200; ++t) {
      auto start = rotation::start_next_turn(line);
      if (!start || !start->turn) break;
      auto done = rotation::complete_turn(line);
      if (done) record_turn_performed(show, *done, clock);
      (void)rotation::requeue_song(line, singers[t % kSingers], make_song(n++, files));
      clock.advance(std::chrono::seconds(200));
    }
    for (int p = 0; p < 20; ++p)
      pending.push_back(nlohmann::json{{"key", "req-" + std::to_string(p)},
                                       {"singer_name", "Singer " + std::to_string(p)},
                                       {"title", "Title"},
                                       {"artist", "Artist"}});
  }
};

const BigShow& big_show() {
  static const BigShow night;
  return night;
}

std::string serialise(const BigShow& b) {
  const DeckPaths decks{"/break/one.mp3", std::nullopt};
  const std::optional<ResumableTurn> none;
  return serialize_session(SessionParts{b.show, b.files, b.pending, decks, none});
}

void BM_SerialiseShow(benchmark::State& state) {
  const BigShow& b = big_show();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = serialise(b);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerialiseShow)->Unit(benchmark::kMicrosecond);

// One cycle of an idle show: serialise and find the bytes unchanged.
void BM_AutosaveCycleUnchanged(benchmark::State& state) {
  const BigShow& b = big_show();
  const std::string last = serialise(b);
  for (auto _ : state) {
    std::string text = serialise(b);
    benchmark::DoNotOptimize(text == last);
  }
}
BENCHMARK(BM_AutosaveCycleUnchanged)->Unit(benchmark::kMicrosecond);

// The whole cycle through the shared states and their locks, as the thread runs it on an idle
// show: the first cycle writes, every measured one finds the bytes unchanged.
void BM_AutosaveRunCycle(benchmark::State& state) {
  const BigShow& b = big_show();
  char dir_template[] = "/tmp/orv-show-bench-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder(dir);
  AutosaveSources sources{std::make_shared<SessionFile>(folder / kSessionFileName),
                          std::make_shared<SessionGeneration>(),
                          std::make_shared<LineShowState>(b.show),
                          std::make_shared<Guarded<SongFiles>>(b.files),
                          std::make_shared<Guarded<PendingRequests>>(b.pending),
                          std::make_shared<PlayerHandles>(),
                          std::make_shared<DeckPathSlots>()};
  SessionAutosave autosave(sources);
  if (autosave.run_cycle() != SaveOutcome::Written) state.SkipWithError("first write failed");
  for (auto _ : state) benchmark::DoNotOptimize(autosave.run_cycle());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_AutosaveRunCycle)->Unit(benchmark::kMicrosecond);

// Start-up's read of the same show.
void BM_ParseShow(benchmark::State& state) {
  const std::string text = serialise(big_show());
  for (auto _ : state) {
    auto parsed = parse_session(text);
    if (!parsed) state.SkipWithError(parsed.error().text().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseShow)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orv::show

BENCHMARK_MAIN();
