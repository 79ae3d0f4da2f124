// The rotation engine on a big night: 300 singers with 5 songs each, turn after turn, with group
// songs and pauses mixed in. Each benchmark reports the time of one operation.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "rotation/rotation.hpp"

namespace orv::rotation {
namespace {

// Sets how many songs each pocket starts with, and also the length that BM_InsertSongRequest trims
// a pocket back to.
constexpr int kSongsEach = 5;

// The first id is random, so it is new on each call, while the second is derived from the label
// and repeats for the same n. For example, n = 1000 gives "Artist 3 - Title 1000".
LineSong make_song(int n) {
  const std::string label = "Artist " + std::to_string(n % 997) + " - Title " + std::to_string(n);
  return LineSong{Uuid::v4(), Uuid::v5(Uuid::namespace_oid(), label), label};
}

// With the default 300 singers the constructor queues 1500 songs and leaves next_song at 1500, so
// songs added later get fresh titles. The fixed seed makes the sequence of random picks repeat
// from run to run.
struct Night {
  Line line;
  std::vector<Uuid> singers;
  int next_song = 0;
  std::mt19937 rng{42};

  explicit Night(int singer_count = 300) {
    for (int s = 0; s < singer_count; ++s) {
      const Uuid id = add_singer_entry(line, "Singer " + std::to_string(s)).singer;
      singers.push_back(id);
      for (int k = 0; k < kSongsEach; ++k) (void)requeue_song(line, id, make_song(next_song++));
    }
  }

  // The distribution includes both ends, hence size() - 1; singers must not be empty, or that
  // subtraction wraps around.
  const Uuid& any_singer() {
    return singers[std::uniform_int_distribution<std::size_t>(0, singers.size() - 1)(rng)];
  }

  int group_turns = 0;

  // One turn: start, complete, and the performers queue another song so pockets stay full.
  void turn() {
    // The call can fail, or succeed without a turn; in both cases nothing is completed or
    // requeued, yet the benchmark still counts the iteration.
    auto started = start_next_turn(line);
    if (!started || !started->turn) return;
    if (started->turn->kind.is_group()) ++group_turns;
    auto done = complete_turn(line);
    if (!done) return;
    for (const auto& p : done->performers) (void)requeue_song(line, p, make_song(next_song++));
  }
};

void BM_SoloTurn(benchmark::State& state) {
  Night night;
  for (auto _ : state) night.turn();
  state.SetItemsProcessed(state.iterations());
  state.counters["slots"] = static_cast<double>(night.line.slots.size());
}
BENCHMARK(BM_SoloTurn)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// Arguments: singers in the line, and turns between two new group songs.
void BM_TurnWithGroupsAndPauses(benchmark::State& state) {
  Night night(static_cast<int>(state.range(0)));
  const std::int64_t group_every = state.range(1);
  std::int64_t turns = 0;
  std::vector<Uuid> paused;
  for (auto _ : state) {
    ++turns;
    if (turns % group_every == 0) {
      // The three picks are independent, so one singer may appear twice; the result of adding the
      // group is ignored.
      std::vector<Uuid> members = {night.any_singer(), night.any_singer(), night.any_singer()};
      (void)add_group_song(night.line, members, make_song(night.next_song++), std::nullopt);
    }
    if (turns % 10 == 0) {
      const Uuid who = night.any_singer();
      if (set_singer_paused(night.line, who)) paused.push_back(who);
    }
    // Returns run five turns out of step with pauses: a singer paused on turn 10 comes back on
    // turn 15, before the next pause on turn 20, so this list never holds more than one.
    if (turns % 10 == 5 && !paused.empty()) {
      (void)return_from_pause(night.line, paused.front());
      paused.erase(paused.begin());
    }
    night.turn();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["group_turns"] = night.group_turns;
  state.counters["groups_left"] = static_cast<double>(group_song_ids(night.line).size());
  state.counters["paused"] = static_cast<double>(night.line.pause_queue.size());
}
BENCHMARK(BM_TurnWithGroupsAndPauses)
    ->Args({300, 25})  // a group song every 25 turns piles up ~100 pending groups
    ->Args({300, 100})
    ->Args({40, 20})  // a busy ordinary night
    ->Iterations(10000)
    ->Unit(benchmark::kMicrosecond);

void BM_InsertSongRequest(benchmark::State& state) {
  Night night;
  const PerformedSongLog log;
  const DuplicatePolicy policy = DuplicatePolicy::session_ban();
  const RequestGate gate{nullptr, log, policy, SystemClock::instance()};
  int n = 0;
  for (auto _ : state) {
    // Each iteration has its own token, which ties together the reservation, the insert and the
    // release; the release runs whether or not the insert succeeded.
    const std::string token = "request-" + std::to_string(n++);
    reserve_incoming_request(night.line, token, {"Singer 7"});
    auto r = insert_song_request(night.line, gate, token, {night.singers[7]},
                                 make_song(night.next_song++), std::nullopt, false);
    benchmark::DoNotOptimize(r);
    release_incoming_reservation(night.line, token);
    // Every request goes to the same singer, so the pocket would keep growing; once it passes 20
    // songs it is cut to its first five.
    if (auto* e = find_singer_entry(night.line, night.singers[7]); e && e->pocket.size() > 20)
      e->pocket.resize(kSongsEach);
  }
  state.SetItemsProcessed(state.iterations());
}
// A night of 500 accepted phone requests: accepting one copies the line with its request history.
BENCHMARK(BM_InsertSongRequest)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_LineViews(benchmark::State& state) {
  Night night;
  // Pairs singers 0 and 100 up to 9 and 109, so nobody is in two groups; the night needs at least
  // 110 singers.
  for (int g = 0; g < 10; ++g)
    (void)add_group_song(night.line, {night.singers[g], night.singers[g + 100]},
                         make_song(night.next_song++), std::nullopt);
  for (auto _ : state) {
    auto views = line_slot_views(night.line);
    auto queue = queue_entries(night.line);
    benchmark::DoNotOptimize(views);
    benchmark::DoNotOptimize(queue);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineViews)->Unit(benchmark::kMicrosecond);

void BM_CopyLine(benchmark::State& state) {
  Night night;
  for (auto _ : state) {
    // The copy is destroyed at the end of each pass, so the time covers freeing it as well as
    // making it.
    Line copy = night.line;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orv::rotation

BENCHMARK_MAIN();
