// CD+G frames as the publisher makes them: bring the interpreter forward by one 120 ms tick
// (36 packets of a busy lyrics screen), render the 300 x 216 RGBA frame, encode the JPEG text.
#include <benchmark/benchmark.h>

#include "playback/cdg_player.hpp"
#include "playback/fixtures.hpp"
#include "playback/jpeg.hpp"

namespace {

using namespace orv::playback;
using namespace orv::playback::fixtures;

// Ten minutes of lyrics-like packets: a palette, then rows of glyph tiles being drawn and
// re-coloured by XOR (the way discs highlight sung words), a clear every screenful.
Bytes lyrics_stream() {
  std::vector<CdgPacket> packets;
  packets.push_back(cdg_memory_preset(0));
  packets.push_back(
      cdg_load_palette(false, {0x000, 0xFFF, 0x00F, 0xF00, 0x0F0, 0xFF0, 0x0FF, 0xF0F}));
  packets.push_back(
      cdg_load_palette(true, {0x888, 0x444, 0x226, 0x622, 0x262, 0x662, 0x266, 0x626}));
  std::uint32_t seed = 7;
  auto rnd = [&] {
    seed = seed * 1664525 + 1013904223;
    return seed >> 8;
  };
  const std::size_t total = 300 * 600;
  while (packets.size() < total) {
    for (std::uint8_t row = 2; row < 16 && packets.size() < total; row += 2) {
      for (std::uint8_t col = 4; col < 46 && packets.size() < total; ++col) {
        std::array<std::uint8_t, 12> glyph{};
        for (auto& g : glyph) g = static_cast<std::uint8_t>(rnd() & 63);
        packets.push_back(cdg_tile(row, col, 0, 1, glyph));
        packets.push_back(cdg_tile(row, col, 0, 3, glyph, true));
        if (rnd() % 4 == 0) packets.push_back(cdg_nop());
      }
    }
    packets.push_back(cdg_memory_preset(0));
  }
  return cdg_stream(packets);
}

const Bytes& stream() {
  static const Bytes s = lyrics_stream();
  return s;
}

void BM_CdgTickRenderEncode(benchmark::State& state) {
  CdgPlayer player(stream());
  std::vector<std::uint8_t> frame(kCdgFrameBytes);
  double t = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    t += 0.120;
    if (t > player.duration()) t = 0.120;  // wrapping replays from the start: rare
    player.seek(t);
    player.screen().take_dirty();
    player.screen().render_rgba(frame);
    auto text = encode_cdg_frame(frame);
    bytes += text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["text_bytes"] =
      static_cast<double>(bytes) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_CdgTickRenderEncode)->Unit(benchmark::kMicrosecond);

void BM_CdgRenderOnly(benchmark::State& state) {
  CdgPlayer player(stream());
  player.seek(30.0);
  std::vector<std::uint8_t> frame(kCdgFrameBytes);
  for (auto _ : state) {
    player.screen().render_rgba(frame);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_CdgRenderOnly)->Unit(benchmark::kMicrosecond);

void BM_CdgEncodeOnly(benchmark::State& state) {
  CdgPlayer player(stream());
  player.seek(30.0);
  const auto frame = player.screen().render_rgba();
  for (auto _ : state) {
    auto text = encode_cdg_frame(frame);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CdgEncodeOnly)->Unit(benchmark::kMicrosecond);

// Seeking back to 0 and forward through the whole ten minutes (the cost of a backwards jump at
// the song's end).
void BM_CdgReplayWholeSong(benchmark::State& state) {
  CdgPlayer player(stream());
  for (auto _ : state) {
    player.seek(0);
    player.seek(player.duration());
    benchmark::DoNotOptimize(player.screen().cell(100, 100));
  }
  state.counters["packets"] = static_cast<double>(player.packet_count());
}
BENCHMARK(BM_CdgReplayWholeSong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
