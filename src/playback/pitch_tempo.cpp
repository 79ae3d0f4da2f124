#include "playback/pitch_tempo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "playback/vocoder_math.hpp"

namespace orv::playback {

namespace {

constexpr float kMinTempo = 0.5f;
constexpr float kMaxTempo = 2.0f;
constexpr float kMaxPitch = 48.0f;
constexpr auto kMaxHop = static_cast<double>(kVocoderMaxHop);
// Output frames per refill: most reads only copy.
constexpr std::size_t kBatchFrames = 2048;
// One frame yields at most 256 / tempo output frames.
constexpr std::size_t kBatchCapacity = kBatchFrames + 2 * kVocoderMaxHop + 8;
// Below a quarter of the smallest full overlap (1.5 at a quarter-frame hop), a sample is at the
// very start, where only the first frames' edges reach.
constexpr float kWeightFloor = 0.375f;
// The level make-up follows over this many vocoder samples, and stays within these limits.
constexpr double kGainSamples = 4096.0;
constexpr float kMinGain = 0.5f;
constexpr float kMaxGain = 2.0f;
// Below this output power over a hop (about -150 dBFS a sample) the make-up holds.
constexpr double kQuietPower = 1e-15;

float limited_tempo(float tempo) {
  return std::isnan(tempo) ? kMaxTempo : std::clamp(tempo, kMinTempo, kMaxTempo);
}

// The whole number of samples due next, carrying the fraction.
std::size_t take_hop(double exact, double& carry) {
  const double due = exact + carry;
  const double whole = std::max(1.0, std::round(due));
  carry = due - whole;
  return static_cast<std::size_t>(whole);
}

ORV_VECTOR_CLONES void add_weights(const float* __restrict squares, float power,
                                   float* __restrict weights, float* __restrict powers) {
  for (std::size_t n = 0; n < kVocoderFrame; ++n) {
    weights[n] += squares[n];
    powers[n] += squares[n] * power;
  }
}

// 1 / weight of each of the first `hop` samples; returns the frames' power summed over them.
ORV_VECTOR_CLONES float hop_weights(const float* __restrict weights, const float* __restrict powers,
                                    float* __restrict reciprocal, std::size_t hop) {
  float lanes[8] = {};
  for (std::size_t n = 0; n < hop; ++n) {
    const float w = weights[n] > kWeightFloor ? weights[n] : kWeightFloor;
    reciprocal[n] = 1.0f / w;
  }
  std::size_t n = 0;
  for (; n + 8 <= hop; n += 8) {
    for (std::size_t l = 0; l < 8; ++l) lanes[l] += powers[n + l] * reciprocal[n + l];
  }
  float sum = 0.0f;
  for (; n < hop; ++n) sum += powers[n] * reciprocal[n];
  for (float v : lanes) sum += v;
  return sum;
}

// The normalised overlap of the first `hop` samples into `out`; returns their power summed.
ORV_VECTOR_CLONES float normalise(const float* __restrict acc, const float* __restrict reciprocal,
                                  float* __restrict out, std::size_t hop) {
  for (std::size_t n = 0; n < hop; ++n) out[n] = acc[n] * reciprocal[n];
  float lanes[8] = {};
  std::size_t n = 0;
  for (; n + 8 <= hop; n += 8) {
    for (std::size_t l = 0; l < 8; ++l) lanes[l] += out[n + l] * out[n + l];
  }
  float sum = 0.0f;
  for (; n < hop; ++n) sum += out[n] * out[n];
  for (float v : lanes) sum += v;
  return sum;
}

// Scales the hop by a gain going from `from` (before its first sample) by `step` a sample.
ORV_VECTOR_CLONES void apply_gain(float* __restrict out, std::size_t hop, float from, float step) {
  const auto count = static_cast<int>(hop);
  for (int n = 0; n < count; ++n) out[n] *= from + step * static_cast<float>(n + 1);
}

}  // namespace

double vocoder_speed(float tempo) {
  return limited_tempo(tempo);
}

PitchTempoStage::PitchTempoStage(std::unique_ptr<output::SampleSource> source, float pitch,
                                 float tempo)
    : source_(std::move(source)),
      pitch_(pitch),
      tempo_(limited_tempo(tempo)),
      ratio_(std::isnan(pitch) ? 1.0 : std::exp2(std::clamp(pitch, -kMaxPitch, kMaxPitch) / 12.0)),
      level_(std::isnan(pitch) ? 0.0f : 1.0f),
      sample_rate_(source_->sample_rate()),
      channels_(std::clamp<std::uint16_t>(source_->channels(), 1, kVocoderMaxChannels)),
      window_squares_(kVocoderFrame),
      reciprocal_(kVocoderMaxHop),
      hop_samples_(static_cast<std::size_t>(channels_) * kVocoderMaxHop) {
  const double stretch = ratio_ / tempo_;
  analysis_hop_ = stretch <= 1.0 ? kMaxHop : kMaxHop / stretch;
  synthesis_hop_ = stretch <= 1.0 ? kMaxHop * stretch : kMaxHop;
  last_synthesis_hop_ = static_cast<std::size_t>(std::round(synthesis_hop_));

  const AlignedFloats& window = vocoder_window();
  for (std::size_t n = 0; n < kVocoderFrame; ++n) {
    window_squares_[n] = window[n] * window[n];
  }
  channel_states_.resize(channels_);
  input_block_.assign(static_cast<std::size_t>(channels_) * kVocoderMaxHop, 0.0f);
  if (ratio_ != 1.0) {
    resampler_ = std::make_unique<PolyphaseResampler>(ratio_, channels_, kVocoderMaxHop);
    // The vocoder leaves out what the resampler would fold back or could not keep.
    band_ = static_cast<std::size_t>(resampler_->passband() * static_cast<double>(kVocoderFrame));
  }
  output_.assign(static_cast<std::size_t>(channels_) * kBatchCapacity, 0.0f);
}

PitchTempoStage::~PitchTempoStage() = default;

std::size_t PitchTempoStage::collect(std::size_t frames) {
  const std::size_t want = frames * channels_;
  std::size_t have = 0;
  while (have < want) {
    const std::size_t n = source_->read(input_block_.data() + have, want - have);
    if (n == 0) break;
    have += n;
  }
  return have / channels_;  // a last sample short of a whole frame is dropped
}

void PitchTempoStage::run_frame() {
  double carry = analysis_carry_;
  const std::size_t due = take_hop(analysis_hop_, carry);
  const std::size_t analysis = collect(due);
  // At the end of the source a shorter last hop still plays, for as long as its share.
  if (analysis < due) input_ended_ = true;
  if (analysis == 0) return;
  analysis_carry_ = carry;

  for (std::uint16_t c = 0; c < channels_; ++c) {
    vocoder_push(channel_states_[c], input_block_.data() + c, channels_, analysis);
  }
  const float power = vocoder_frames(channel_states_.data(), channels_, transforms_, analysis,
                                     last_synthesis_hop_, band_);
  add_weights(window_squares_.data(), power / kVocoderWindowEnergy, weights_.data(),
              powers_.data());
  const double share = static_cast<double>(analysis) / static_cast<double>(due);
  const std::size_t synthesis = take_hop(synthesis_hop_ * share, synthesis_carry_);
  emit(synthesis);
  last_synthesis_hop_ = synthesis;
}

void PitchTempoStage::emit(std::size_t hop) {
  const float frame_power = hop_weights(weights_.data(), powers_.data(), reciprocal_.data(), hop);
  // Each channel's samples, normalised, into the resampler or on their way into the batch.
  float output_power = 0.0f;
  for (std::uint16_t c = 0; c < channels_; ++c) {
    float* out = resampler_ ? resampler_->input(c) : hop_samples_.data() + c * kVocoderMaxHop;
    output_power += normalise(channel_states_[c].accumulator.data(), reciprocal_.data(), out, hop);
  }
  const double smoothing = 1.0 - std::exp(-static_cast<double>(hop) / kGainSamples);
  frame_power_ += smoothing * (frame_power - frame_power_);
  output_power_ += smoothing * (output_power - output_power_);
  float target = gain_;
  if (output_power_ > kQuietPower) {
    target = static_cast<float>(std::sqrt(frame_power_ / output_power_));
    target = std::clamp(target, kMinGain, kMaxGain);
  }
  const float from = gain_ * level_;
  const float step = (target - gain_) * level_ / static_cast<float>(hop);
  gain_ = target;

  for (std::uint16_t c = 0; c < channels_; ++c) {
    float* out = resampler_ ? resampler_->input(c) : hop_samples_.data() + c * kVocoderMaxHop;
    apply_gain(out, hop, from, step);
    if (!resampler_) {
      float* batch = output_.data() + output_frames_ * channels_ + c;
      for (std::size_t n = 0; n < hop; ++n) batch[n * channels_] = out[n];
    }
    channel_states_[c].accumulator.advance(hop);
  }
  if (resampler_) {
    resampler_->commit(hop);
  } else {
    output_frames_ += hop;
  }
  weights_.advance(hop);
  powers_.advance(hop);
}

void PitchTempoStage::refill() {
  output_frames_ = 0;
  read_pos_ = 0;
  while (output_frames_ < kBatchFrames) {
    if (resampler_) {
      output_frames_ += resampler_->pull(output_.data() + output_frames_ * channels_,
                                         kBatchCapacity - output_frames_);
      if (output_frames_ >= kBatchFrames) break;
    }
    if (input_ended_) break;
    run_frame();
    if (input_ended_ && resampler_) resampler_->finish();  // the rest comes out on the next pass
  }
  if (output_frames_ == 0 && input_ended_) finished_ = true;
}

std::size_t PitchTempoStage::read(float* out, std::size_t max) {
  std::size_t done = 0;
  while (done < max) {
    const std::size_t available = output_frames_ * channels_;
    if (read_pos_ < available) {
      const std::size_t n = std::min(max - done, available - read_pos_);
      std::memcpy(out + done, output_.data() + read_pos_, sizeof(float) * n);
      read_pos_ += n;
      done += n;
      continue;
    }
    if (finished_) break;
    refill();
  }
  return done;
}

std::optional<float> PitchTempoStage::next() {
  float sample = 0.0f;
  if (read(&sample, 1) == 0) return std::nullopt;
  return sample;
}

}  // namespace orv::playback
