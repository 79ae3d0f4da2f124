// Rotation snapshot of a busy show (300 singers, three queued songs each, some groups) as the
// host sends it after every change: our writer and reader against nlohmann on the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "core/uuid.hpp"
#include "link/host_message.hpp"

namespace {

using namespace orv::link;

// The same pair of numbers gives the same text on each call, so busy_show can name one account in
// two places and successive runs time the same document.
std::string id(std::uint64_t a, std::uint64_t b) {
  return orv::Uuid::v4_from_bits(a, b).str();
}

// Walks the singers one line entry at a time. Each block of 15 singers gives one group of three
// and 12 solo entries, so 300 singers make 260 entries: 234 in the line and 26 paused.
RotationUpdate busy_show() {
  constexpr int kSingers = 300;
  constexpr int kPaused = 30;
  RotationUpdate u;
  u.is_playing = true;
  u.show_applause = true;
  std::uint32_t wait = 0;
  int slot = 0;
  // The seat loop advances s, so after it s is one past the entry's last singer.
  for (int s = 0; s < kSingers;) {
    const bool group = s % 15 == 0 && s + 2 < kSingers;
    const int seats = group ? 3 : 1;
    LineSlotSingerView v;
    v.is_group = group;
    for (int k = 0; k < seats; ++k, ++s) {
      // The non-ASCII letter here and the quotes in song_artist make writer and reader handle
      // UTF-8 and escapes.
      const std::string name = "Singer Nümber " + std::to_string(s);
      v.names.push_back(name);
      v.night_applause.push_back(static_cast<std::uint32_t>(s % 7));
      v.account_ids.push_back(s % 3 == 0 ? std::optional<std::string>(id(9, s)) : std::nullopt);
      for (int q = 0; q < 3; ++q) {
        u.singer_queues.push_back(
            {.singer_name = name,
             .request_id = id(s, q),
             .status = slot == 0 && q == 0 ? "Playing" : "Queued",
             .is_group = group,
             .group_ready = group ? std::optional<bool>(q != 1) : std::nullopt,
             .group_waiting_on = {},
             .song_title = "Title of song " + std::to_string(q),
             .song_artist = "Artist \"" + std::to_string(s) + "\""});
        u.taken_song_keys.push_back(id(1000 + s, q));
      }
    }
    if (group) v.band_name = "Band " + std::to_string(s);
    // s has already moved on: singer 269 leaves s at 270 and stays in the line, while the group
    // starting at 270 leaves 273 and is paused, so exactly the last 30 singers are.
    const bool paused = s > kSingers - kPaused;
    v.paused = paused;
    if (paused) {
      u.pause_queue.push_back(std::move(v));
      // Paused entries take no slot and add no wait, so slots run from 0 to 233 without gaps.
      continue;
    }
    v.wait_secs = wait;
    wait += 245;
    u.host_slots.push_back({.request_id = id(s, 0),
                            .slot = static_cast<std::uint32_t>(slot),
                            .singer_name = v.names.front(),
                            .is_current = slot == 0,
                            .song_title = "Title of song 0",
                            .song_artist = "Artist",
                            .singer_id = id(7, s)});
    // v is moved from here, so the host slot above has to copy the front name first.
    u.line.push_back(std::move(v));
    ++slot;
  }
  for (int i = 0; i < 20; ++i) u.blocked_song_keys.push_back(id(5000, i));
  // Multiples of 3 up to 117 match the singers given an account above, so each hidden avatar
  // belongs to someone in the show.
  for (int i = 0; i < 40; ++i) u.hidden_avatar_accounts.push_back(id(9, i * 3));
  std::sort(u.taken_song_keys.begin(), u.taken_song_keys.end());
  std::sort(u.blocked_song_keys.begin(), u.blocked_song_keys.end());
  std::sort(u.hidden_avatar_accounts.begin(), u.hidden_avatar_accounts.end());
  u.on_deck_message = "Get ready — you're on deck!";
  u.tip_methods = {{"Venmo", "https://venmo.com/u/kj"}, {"PayPal", "https://paypal.me/kj"}};
  u.kj_name = "KJ Max";
  u.kj_tip_message = "Tip your KJ";
  u.theme = "neon";
  return u;
}

const HostMessage& snapshot() {
  static const HostMessage m = busy_show();
  return m;
}

const std::string& snapshot_text() {
  static const std::string t = serialize_host_message(snapshot());
  return t;
}

// All four benchmarks count the length of our writer's text, which keeps their byte rates
// comparable.
void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());  // messages per second
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(snapshot_text().size()));
  state.counters["frame_bytes"] = static_cast<double>(snapshot_text().size());
}

void BM_LinkWriteRotationUpdate(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = serialize_host_message(snapshot());
    benchmark::DoNotOptimize(text.data());
  }
  report(state);
}
BENCHMARK(BM_LinkWriteRotationUpdate);

void BM_LinkReadRotationUpdate(benchmark::State& state) {
  // Fetched before the loop so that building the text is not timed.
  const std::string& text = snapshot_text();
  for (auto _ : state) {
    auto m = parse_host_message(text);
    if (!m) state.SkipWithError("snapshot did not read");
    benchmark::DoNotOptimize(m);
  }
  report(state);
}
BENCHMARK(BM_LinkReadRotationUpdate);

// nlohmann on the same document: dump of a tree built beforehand, parse into a tree.
void BM_NlohmannDumpRotationUpdate(benchmark::State& state) {
  // ordered_json keeps the keys in the order of the text, so the dump writes the fields in the
  // same sequence.
  const auto doc = nlohmann::ordered_json::parse(snapshot_text());
  for (auto _ : state) {
    std::string text = doc.dump();
    benchmark::DoNotOptimize(text.data());
  }
  report(state);
}
BENCHMARK(BM_NlohmannDumpRotationUpdate);

void BM_NlohmannParseRotationUpdate(benchmark::State& state) {
  const std::string& text = snapshot_text();
  for (auto _ : state) {
    auto doc = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  report(state);
}
BENCHMARK(BM_NlohmannParseRotationUpdate);

}  // namespace

BENCHMARK_MAIN();
