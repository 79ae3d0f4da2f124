// The karaoke playback thread and the state publisher while a CD+G song plays, as CPU time per
// second of audio: one thread tick (position, levels, the meter event, the end checks) every
// 50 ms, and one publisher pass (snapshot, "playback-info", a CD+G frame when the screen changed)
// every 120 ms. The audio the device pulls between ticks is the output callback's work, not the
// thread's, and is left out of the timing.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "core/events.hpp"
#include "playback/fixtures.hpp"
#include "playback/output/null_host.hpp"
#include "playback/playback_engine.hpp"
#include "playback/playback_publisher.hpp"

namespace {

using namespace orv;
using namespace orv::playback;
using namespace orv::playback::fixtures;

constexpr std::size_t kRate = 48000;

// A song of four minutes with lyrics drawn in all the time: a tile every 30 packets.
struct CdgSong {
  TempDir dir;
  std::string path;
  CdgSong() {
    write_file(dir / "song.mp3", sine_mp3(Sine{440, 0.5, 44100, 2, 240.0}, 64000));
    std::vector<CdgPacket> packets;
    packets.push_back(cdg_memory_preset(0));
    const std::array<std::uint8_t, 12> glyph = {12, 30, 51, 51, 63, 51, 51, 51, 0, 0, 0, 0};
    for (std::size_t i = 1; i < 300 * 240; ++i) {
      packets.push_back(i % 30 == 0 ? cdg_tile(static_cast<std::uint8_t>(2 + (i / 30) % 14),
                                               static_cast<std::uint8_t>(4 + (i / 420) % 42), 0,
                                               static_cast<std::uint8_t>(1 + i % 15), glyph)
                                    : cdg_nop());
    }
    write_file(dir / "song.cdg", cdg_stream(packets));
    path = (dir / "song.mp3").string();
  }
};

const CdgSong& song() {
  static const CdgSong s;
  return s;
}

std::shared_ptr<output::NullAudioHost> manual_host() {
  output::NullDeviceSpec spec;
  spec.name = "Bench";
  spec.sample_rate = kRate;
  return std::make_shared<output::NullAudioHost>(std::vector<output::NullDeviceSpec>{spec}, 0);
}

void BM_PlaybackThreadTick(benchmark::State& state) {
  auto host = manual_host();
  auto audio = std::make_shared<AudioState>();
  NullEventSink events;
  PlaybackLinks links;
  links.events = &events;
  auto engine = PlaybackEngine::open(host, audio, links);
  auto now = std::chrono::steady_clock::now();
  engine->apply(player::Play{PlayRequest{song().path}}, now);
  for (auto _ : state) {
    state.PauseTiming();
    host->pull(0, kRate / 20);
    (void)host->take_captured(0);
    // At its end the song starts again (a tick that ended it has stopped the player).
    const auto& sink = engine->player().main_sink;
    if (!sink || sink->queued() == 0) engine->apply(player::Play{PlayRequest{song().path}}, now);
    state.ResumeTiming();
    now += kPlaybackTick;
    engine->tick(now);
  }
  // CPU seconds spent per second of audio played.
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.050,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaybackThreadTick)->Unit(benchmark::kMicrosecond);

void BM_PublisherPass(benchmark::State& state) {
  AudioState audio;
  NullEventSink events;
  PublisherMemory memory;
  auto made = cdg_player_new(share_bytes([] {
    std::ifstream in(song().dir / "song.cdg", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }()));
  *audio.cdg_player.lock() = std::move(**made);
  audio.has_cdg = true;
  *audio.player.state->lock() = PlaybackState::Playing;
  double position = 0.0;
  std::size_t frames = 0;
  for (auto _ : state) {
    position += 0.120;
    if (position > 239.0) position = 0.120;
    *audio.player.position_secs->lock() = position;
    publish_playback_tick(audio, events, memory);
    frames += audio.last_cdg_frame.lock()->has_value();
  }
  benchmark::DoNotOptimize(frames);
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.120,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PublisherPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
