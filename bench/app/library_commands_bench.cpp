// The library commands on the generated 100,000-song catalog, called through the dispatcher as
// the interface calls them: a search page next to the catalog's own search call on an open
// connection (the difference is the frame: the task, the blocking pool, a connection of its
// own, the JSON answer; the fresh connection starts with a cold page cache), a phone's search
// over the show link, the overview queries, the near-duplicate report and the songbook
// export (songs per second). The commands' work runs on the runtime's threads, so their times
// are wall-clock times.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_states.hpp"
#include "app/command_registry.hpp"
#include "app/commands/library.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "catalog/generated_catalog.hpp"
#include "catalog/song_queries.hpp"
#include "core/events.hpp"
#include "core/shell/call.hpp"
#include "hostlink/catalog_lookups.hpp"
#include "shell/ipc_message.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv;
using namespace orv::bench;

// The dispatcher over the library commands and the states they take.
class Console {
 public:
  Console() : dispatcher_(registry_, states_, runtime_, events_) {
    app::register_library_commands(registry_);
    auto db = std::make_shared<app::DbStateCell>();
    db->lock()->db_path = shared().path;
    states_.manage(db);
    watcher_ = std::make_shared<app::LibraryWatcherStateCell>();
    watcher_->lock()->library_path = shared().folder.path() / "Karaoke";
    states_.manage(watcher_);
    states_.manage(std::make_shared<app::SongFilesState>());
  }

  // One call, waited for; the answer's JSON (null after a refusal, which ends the benchmark).
  std::optional<nlohmann::ordered_json> call(const std::string& name, const std::string& args) {
    struct Box {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<shell::Answer> answer;
    };
    auto box = std::make_shared<Box>();
    shell::Call c;
    c.name = name;
    auto doc = shell::parse_json_body(args);
    if (!doc) return std::nullopt;
    c.body = shell::Body::from_json(std::move(*doc));
    c.reply = shell::Reply(c.name, [box](shell::Answer a) {
      std::lock_guard<std::mutex> g(box->mutex);
      box->answer = std::move(a);
      box->cv.notify_all();
    });
    if (!dispatcher_.invoke(std::move(c))) return std::nullopt;
    std::unique_lock<std::mutex> g(box->mutex);
    box->cv.wait(g, [&] { return box->answer.has_value(); });
    if (!box->answer->ok) return std::nullopt;
    return std::move(box->answer->value);
  }

 private:
  app::Runtime runtime_;
  app::States states_;
  app::CommandRegistry registry_;
  NullEventSink events_;
  app::Dispatcher dispatcher_;
  std::shared_ptr<app::LibraryWatcherStateCell> watcher_;
};

// Built on first use, before any timing starts (each benchmark touches it outside its loop).
Console& console() {
  static Console c;
  return c;
}

const char* const kQueries[] = {"love", "zoe park", "don't stop", "beyonce", "ab cd", "xyzzy"};

void BM_SearchCommand(benchmark::State& state) {
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  console();
  const std::string args =
      nlohmann::ordered_json{{"query", query}, {"page", 1}, {"pageSize", 50}}.dump();
  for (auto _ : state) {
    auto page = console().call("search_songs_cmd", args);
    if (!page) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchCommand)
    ->DenseRange(0, std::size(kQueries) - 1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SearchCatalogCall(benchmark::State& state) {
  auto db = open(shared().path);
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  for (auto _ : state) {
    auto page = search_songs(db, query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchCatalogCall)
    ->DenseRange(0, std::size(kQueries) - 1)
    ->Unit(benchmark::kMicrosecond);

// A phone's search over the show link, as the host answers it: on the search connections kept
// between searches (the catalog's order read by the first), next to a connection opened and
// brought up to date for each search (how it was answered before it shared them).
void BM_PhoneSearch(benchmark::State& state) {
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  catalog::SearchConnections kept;
  if (!hostlink::search_catalog(kept, shared().path, query, 1, 50)) std::abort();
  for (auto _ : state) {
    auto page = hostlink::search_catalog(kept, shared().path, query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PhoneSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PhoneSearchOwnConnection(benchmark::State& state) {
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  for (auto _ : state) {
    auto page = hostlink::search_catalog(shared().path, query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PhoneSearchOwnConnection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The overview commands: totals and brands, blank names, one upload page, and the missing-file
// check (one metadata look-up per song; none of the generated files exists).
void BM_OverviewCommand(benchmark::State& state) {
  static const std::pair<const char*, const char*> kCommands[] = {
      {"get_library_stats_cmd", "{}"},
      {"get_unparsed_songs_cmd", "{}"},
      {"get_songs_batch_for_sync", R"({"limit":2000,"offset":50000})"},
      {"get_missing_files_cmd", "{}"},
      {"get_duplicate_groups_cmd", "{}"},
      {"get_artist_variants_cmd", "{}"},
  };
  const auto& [name, args] = kCommands[state.range(0)];
  state.SetLabel(name);
  console();
  for (auto _ : state) {
    auto answer = console().call(name, args);
    if (!answer) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_OverviewCommand)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NearDuplicatesCommand(benchmark::State& state) {
  console();
  std::uint64_t pairs = 0;
  for (auto _ : state) {
    auto report = console().call("get_near_duplicates_cmd", "{}");
    if (!report) state.SkipWithError("report failed");
    pairs = (*report)["total"].get<std::uint64_t>();
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_NearDuplicatesCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SongbookExportCommand(benchmark::State& state) {
  console();
  const std::string args =
      nlohmann::ordered_json{{"path", (shared().folder.path() / "songbook.csv").string()}}.dump();
  std::uint64_t songs = 0;
  for (auto _ : state) {
    auto written = console().call("export_songbook_cmd", args);
    if (!written) state.SkipWithError("export failed");
    songs = written->get<std::uint64_t>();
  }
  state.counters["songs_per_s"] =
      benchmark::Counter(static_cast<double>(songs), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SongbookExportCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
