/*
 * Generates the media files and opens the engine that playback tests drive by hand. The files are
 * made on the first call to songs() and shared from then on, while each rig gets its own host,
 * state and engine. No real time passes: play_for() pulls audio from device 0, moves the rig's
 * clock and ticks the engine in turn, so a test decides exactly how much has been heard at each
 * tick. The engine works through pointers into the rig, which therefore has to outlive it.
 */
#include "playback/playback_rig.hpp"

namespace orv::playback::rig {

using namespace fixtures;

// CD+G runs at 300 packets a second, so the packet index is the time times 300. A stream of 3 s
// has 900 packets and gets both tiles; one of exactly 1 s has 300, indexes 0 to 299, and gets
// none. The length must give at least one packet, since packet 0 is written unconditionally.
Bytes test_cdg_stream(double seconds) {
  const auto count = static_cast<std::size_t>(seconds * 300.0);
  std::vector<CdgPacket> packets(count, cdg_nop());
  const std::array<std::uint8_t, 12> solid = {63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};
  packets[0] = cdg_memory_preset(1);
  if (count > 300) packets[300] = cdg_tile(2, 3, 0, 5, solid);
  if (count > 600) packets[600] = cdg_tile(4, 6, 0, 7, solid);
  return cdg_stream(packets);
}

const Songs& songs() {
  // A static local is initialised once even with several threads calling. The object is not
  // deleted, so references to it hold until the process ends.
  static const Songs* made = [] {
    auto* s = new Songs();
    auto mp3 = [](double secs, double hz) {
      return sine_mp3(Sine{hz, 0.5, 44100, 2, secs}, 64000);
    };
    write_file(s->dir / "karaoke.mp3", mp3(3.0, 440));
    write_file(s->dir / "karaoke.cdg", test_cdg_stream(3.0));
    write_file(s->dir / "short.mp3", mp3(2.0, 330));
    write_file(s->dir / "long.mp3", sine_mp3(Sine{440, 0.5, 44100, 1, 40.0}, 32000));
    write_file(s->dir / "stems.mp3", mp3(3.0, 440));
    // Same length as the main track but an octave higher, 880 Hz against 440, so the two can be
    // told apart in the output.
    write_file(s->dir / "stems(vocals).mp3", mp3(3.0, 880));
    VideoFixture video;
    video.audio = Sine{440, 0.5, 44100, 2, 2.0};
    write_file(s->dir / "clip.mp4", make_video(video));
    s->cdg_song = (s->dir / "karaoke.mp3").string();
    s->short_song = (s->dir / "short.mp3").string();
    s->long_song = (s->dir / "long.mp3").string();
    s->stem_song = (s->dir / "stems.mp3").string();
    s->video = (s->dir / "clip.mp4").string();
    s->missing = (s->dir / "gone.mp3").string();
    return s;
  }();
  return *made;
}

namespace {
output::NullDeviceSpec device(std::string name) {
  output::NullDeviceSpec spec;
  spec.name = std::move(name);
  spec.sample_rate = kDeviceRate;
  spec.default_buffer_frames = 480;
  return spec;
}
}  // namespace

EngineRig::EngineRig()
    : host(std::make_shared<output::NullAudioHost>(
          std::vector<output::NullDeviceSpec>{device("Main"), device("Other")}, 0)) {
  // The links take the addresses of members, so they are valid only while this rig exists.
  PlaybackLinks links;
  links.events = &events;
  links.turns = turns;
  links.recorder = recorder;
  links.elapsed_ms = &elapsed_ms;
  engine = PlaybackEngine::open(host, audio, links);
  // A fatal assertion returns from its function and cannot be used in a constructor, hence EXPECT.
  EXPECT_NE(engine, nullptr);
}

EngineRig::~EngineRig() {
  // The engine goes first, while the sink and the counter it points to are still there.
  engine.reset();
}

void EngineRig::play_for(double seconds) {
  // In blocks of one tick, as the thread would see it.
  const auto frames = static_cast<std::size_t>(seconds * kDeviceRate);
  // 48000 / 20 is 2400 frames, or 50 ms. Playing 0.2 s is 9600 frames and so four pulls with four
  // ticks. A shorter last block still moves the clock by a whole tick.
  const std::size_t block = kDeviceRate / 20;
  for (std::size_t done = 0; done < frames; done += block) {
    host->pull(0, std::min(block, frames - done));
    (void)host->take_captured(0);
    now += kPlaybackTick;
    engine->tick(now);
  }
}

}  // namespace orv::playback::rig
