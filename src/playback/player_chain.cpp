/*
 * Builds what a sink plays by wrapping a decoded source in stages, each owning the one before it,
 * so that a read on the outermost pulls through them all. append_to_sinks assembles the chain, and
 * advance_source moves a source to its offset before it is wrapped. chain_speed applies the same
 * test for the tempo stage as the assembly, so the speed it reports fits the chain built.
 */
#include "playback/player_chain.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "playback/pitch_tempo.hpp"

namespace orv::playback {

namespace {
constexpr std::size_t kScratchSamples = 4096;
constexpr float kPcmScale = 3.0517578125e-05f;  // 2^-15
}  // namespace

Pcm16Source::Pcm16Source(std::unique_ptr<AudioSource> source)
    : source_(std::move(source)), scratch_(kScratchSamples) {}

// Delivers at most 4096 samples a call, the size of the scratch buffer, however large max is. The
// factor maps -32768 to -1.0 and 32767 to just under 1.0.
std::size_t Pcm16Source::read(float* out, std::size_t max) {
  const std::size_t want = std::min(max, scratch_.size());
  const std::size_t n = source_->read(std::span<std::int16_t>(scratch_.data(), want));
  // Runs of a fixed length, which the compiler vectorises, then the rest.
  constexpr std::size_t kRun = 64;
  std::size_t i = 0;
  for (; i + kRun <= n; i += kRun) {
    for (std::size_t j = 0; j < kRun; ++j)
      out[i + j] = static_cast<float>(scratch_[i + j]) * kPcmScale;
  }
  for (; i < n; ++i) out[i] = static_cast<float>(scratch_[i]) * kPcmScale;
  return n;
}

bool advance_source(AudioSource& source, double seconds, const std::function<bool()>& given_up) {
  // Written as a negation so that NaN returns here too.
  if (!(seconds > 0.0)) return true;
  double remaining = seconds;
  while (remaining > 0.0) {
    if (given_up && given_up()) return false;
    const std::uint64_t channels = std::max<std::uint16_t>(source.channels(), 1);
    const double rate = std::max<std::uint32_t>(source.sample_rate(), 1);
    // The small addend absorbs rounding: 0.5 s at 44100 Hz is 22050 frames, taken as 16384 and
    // then 5666, and a remainder computed just below 5666 would otherwise lose a frame.
    const double frames = std::floor(remaining * rate + 1e-6);
    if (frames < 1.0) break;
    const auto chunk_frames = static_cast<std::size_t>(std::min(frames, 16384.0));
    const std::size_t skipped = source.skip(chunk_frames * channels);
    // An exhausted source skips nothing; without this exit an infinite offset would loop for ever.
    if (skipped == 0) break;
    remaining -= static_cast<double>(skipped) / static_cast<double>(channels) / rate;
  }
  return true;
}

bool needs_pitch_tempo(float pitch, float tempo) {
  return !(pitch == 0.0f) || !(tempo == 1.0f);
}

double chain_speed(float pitch, float tempo) {
  return needs_pitch_tempo(pitch, tempo) ? vocoder_speed(tempo) : 1.0;
}

std::expected<AppendedSink, AudioError> append_to_sinks(const output::MixerHandle& handle,
                                                        std::unique_ptr<AudioSource> source,
                                                        float volume, float pitch, float tempo,
                                                        double offset_seconds, bool metered) {
  auto sink = handle.create_sink();
  if (!sink) return std::unexpected(AudioError::playback("NoDevice"));
  sink->set_volume(volume);
  advance_source(*source, offset_seconds);

  std::unique_ptr<output::SampleSource> chain = std::make_unique<Pcm16Source>(std::move(source));
  if (needs_pitch_tempo(pitch, tempo)) {
    chain = std::make_unique<PitchTempoStage>(std::move(chain), pitch, tempo);
  }
  std::shared_ptr<LevelTaps> taps;
  if (metered) {
    // The meter wraps the tempo stage, so it counts samples as played, not as decoded.
    const std::uint32_t rate = chain->sample_rate();
    const std::uint16_t channels = chain->channels();
    auto meter = std::make_unique<LevelMeter>(std::move(chain), rate, channels);
    taps = meter->taps();
    chain = std::move(meter);
  }
  sink->append(std::move(chain));
  return AppendedSink{std::move(*sink), std::move(taps)};
}

}  // namespace orv::playback
