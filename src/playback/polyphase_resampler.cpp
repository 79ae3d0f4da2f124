#include "playback/polyphase_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "playback/vocoder_math.hpp"

namespace orv::playback {

namespace {

constexpr std::size_t kPhases = 256;
constexpr int kPhaseBits = 8;
constexpr double kStopbandDb = 75.0;
// The share of the lower Nyquist frequency kept: 19.8 kHz of 22.05.
constexpr double kKept = 0.9;

// Taps for a transition `width` wide (cycles per input sample), in whole groups of eight.
std::size_t taps_for(double width) {
  const double taps = (kStopbandDb - 7.95) / (14.36 * width);
  return 8 * static_cast<std::size_t>(std::max(1.0, std::ceil(taps / 8.0)));
}

double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// The helpers down to `run` take and return 32-byte vectors, which GCC notes changes the calling
// convention without AVX; they are always inlined, so no call passes one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

using Floats8 = float __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Floats8 load8(const float* p) {
  Floats8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline float sum8(Floats8 v) {
  const Floats4 a =
      __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
  const Floats4 b = a + __builtin_shufflevector(a, a, 2, 3, 0, 1);
  return b[0] + b[1];
}

// One output frame of `Channels` channels from `Chunks` groups of eight taps (0: `channels` and
// `taps` as given, through the coefficients buffer): the kernel's row at the position's phase,
// interpolated towards the next row, times the input around the position.
template <int Channels, int Chunks>
[[gnu::always_inline]] inline void frame_at(const float* __restrict row,
                                            const float* __restrict next, float f, std::size_t taps,
                                            float* const* buffers, std::size_t base,
                                            std::uint16_t channels, float* __restrict coefficients,
                                            float* out) {
  if constexpr (Channels > 0 && Chunks > 0) {
    Floats8 sums[Channels] = {};
    const float* x[Channels];
    for (int ch = 0; ch < Channels; ++ch) x[ch] = buffers[ch] + base;
#pragma GCC unroll 8
    for (int t = 0; t < 8 * Chunks; t += 8) {
      const Floats8 c = load8(row + t) + f * load8(next + t);
      for (int ch = 0; ch < Channels; ++ch) sums[ch] += c * load8(x[ch] + t);
    }
    for (int ch = 0; ch < Channels; ++ch) out[ch] = sum8(sums[ch]);
  } else {
    for (std::size_t t = 0; t < taps; t += 8) {
      const Floats8 c = load8(row + t) + f * load8(next + t);
      std::memcpy(coefficients + t, &c, sizeof c);
    }
    for (std::uint16_t ch = 0; ch < channels; ++ch) {
      const float* x = buffers[ch] + base;
      Floats8 sum = {};
      for (std::size_t t = 0; t < taps; t += 8) sum += load8(coefficients + t) * load8(x + t);
      out[ch] = sum8(sum);
    }
  }
}

// The resampler's state and buffers as one loop sees them.
struct Run {
  const float* table;
  const float* delta;
  float* coefficients;
  std::size_t taps;
  float* const* buffers;
  std::uint16_t channels;
  std::uint64_t step;
  std::size_t limit;
};

// The output frames the filter can make: each reads `taps` input frames around its position.
template <int Channels, int Chunks>
[[gnu::always_inline]] inline std::size_t run_frames(const Run& r, float* out,
                                                     std::size_t max_frames, std::size_t& index,
                                                     std::uint32_t& fraction) {
  constexpr int kFractionBits = 32 - kPhaseBits;
  constexpr float kFractionScale = 1.0f / static_cast<float>(1u << kFractionBits);
  std::size_t made = 0;
  const std::size_t taps = Chunks > 0 ? 8 * Chunks : r.taps;
  const std::size_t half = taps / 2;
  const std::size_t whole = static_cast<std::size_t>(r.step >> 32);
  const auto part = static_cast<std::uint32_t>(r.step);
  std::size_t at = index;
  std::uint32_t frac = fraction;
  while (made < max_frames && at < r.limit) {
    const std::size_t phase = frac >> kFractionBits;
    const float f = static_cast<float>(frac & ((1u << kFractionBits) - 1)) * kFractionScale;
    frame_at<Channels, Chunks>(r.table + phase * taps, r.delta + phase * taps, f, taps, r.buffers,
                               at + 1 - half, r.channels, r.coefficients, out);
    out += Channels > 0 ? Channels : r.channels;
    ++made;
    const std::uint32_t next = frac + part;
    at += whole + static_cast<std::size_t>(next < frac);  // the fraction's carry
    frac = next;
  }
  index = at;
  fraction = frac;
  return made;
}

template <int Channels>
[[gnu::always_inline]] inline std::size_t run_channels(const Run& r, float* out,
                                                       std::size_t max_frames, std::size_t& index,
                                                       std::uint32_t& fraction) {
  switch (r.taps) {
    case 8:
      return run_frames<Channels, 1>(r, out, max_frames, index, fraction);
    case 16:
      return run_frames<Channels, 2>(r, out, max_frames, index, fraction);
    case 24:
      return run_frames<Channels, 3>(r, out, max_frames, index, fraction);
    case 32:
      return run_frames<Channels, 4>(r, out, max_frames, index, fraction);
    case 40:
      return run_frames<Channels, 5>(r, out, max_frames, index, fraction);
    case 48:
      return run_frames<Channels, 6>(r, out, max_frames, index, fraction);
    case 56:
      return run_frames<Channels, 7>(r, out, max_frames, index, fraction);
    default:
      return run_frames<0, 0>(r, out, max_frames, index, fraction);
  }
}

ORV_VECTOR_CLONES std::size_t run(const Run& r, float* out, std::size_t max_frames,
                                  std::size_t& index, std::uint32_t& fraction) {
  switch (r.channels) {
    case 1:
      return run_channels<1>(r, out, max_frames, index, fraction);
    case 2:
      return run_channels<2>(r, out, max_frames, index, fraction);
    default:
      return run_frames<0, 0>(r, out, max_frames, index, fraction);
  }
}

#pragma GCC diagnostic pop

}  // namespace

PolyphaseResampler::PolyphaseResampler(double step, std::uint16_t channels, std::size_t max_push)
    : passband_(0.5 * kKept * std::min(1.0, 1.0 / step)),
      taps_(taps_for(1.0 - 2.0 * passband_)),
      half_(taps_ / 2),
      channels_(std::max<std::uint16_t>(channels, 1)),
      step_(static_cast<std::uint64_t>(std::llround(step * 4294967296.0))),
      table_((kPhases + 1) * taps_),
      delta_(kPhases * taps_),
      coefficients_(taps_),
      filled_(half_ - 1),
      index_(half_ - 1) {
  // The input's band and its first image stand symmetric about half the input rate: the cutoff
  // goes there. Decimating, nothing folds into the band kept: the input has nothing between it
  // and the image, and the band lies below half the output rate.
  const double cutoff = 0.5;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double norm = bessel_i0(beta);
  const auto half = static_cast<double>(half_);
  std::vector<double> row(taps_);
  for (std::size_t j = 0; j <= kPhases; ++j) {
    const double phase = static_cast<double>(j) / kPhases;
    double sum = 0.0;
    for (std::size_t t = 0; t < taps_; ++t) {
      const double tau = static_cast<double>(t) - half + 1.0 - phase;
      const double arg = 2.0 * cutoff * tau;
      const double sinc =
          tau == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
      const double edge = tau / half;
      const double window =
          std::fabs(edge) >= 1.0 ? 0.0 : bessel_i0(beta * std::sqrt(1.0 - edge * edge)) / norm;
      row[t] = 2.0 * cutoff * sinc * window;
      sum += row[t];
    }
    // Every phase passes a constant at exactly its level.
    for (std::size_t t = 0; t < taps_; ++t)
      table_[j * taps_ + t] = static_cast<float>(row[t] / sum);
  }
  for (std::size_t j = 0; j < kPhases; ++j) {
    for (std::size_t t = 0; t < taps_; ++t)
      delta_[j * taps_ + t] = table_[(j + 1) * taps_ + t] - table_[j * taps_ + t];
  }
  // What a drained filter keeps (taps - 1), a push, and the silence `finish` adds.
  const std::size_t capacity =
      taps_ + half_ + max_push + static_cast<std::size_t>(std::ceil(step)) + 16;
  buffers_.reserve(channels_);
  for (std::uint16_t c = 0; c < channels_; ++c) buffers_.emplace_back(capacity);
  for (auto& b : buffers_) pointers_.push_back(b.data());
}

float* PolyphaseResampler::input(std::uint16_t channel) {
  return buffers_[channel].data() + filled_;
}

void PolyphaseResampler::commit(std::size_t frames) {
  filled_ += frames;
}

void PolyphaseResampler::finish() {
  if (ended_) return;
  ended_ = true;
  end_ = filled_;
  for (auto& b : buffers_) std::fill_n(b.data() + filled_, half_, 0.0f);
  filled_ += half_;
}

std::size_t PolyphaseResampler::pull(float* out, std::size_t max_frames) {
  // The read position needs half the taps beyond it; after the end, only positions before it.
  std::size_t limit = filled_ >= half_ ? filled_ - half_ : 0;
  if (ended_) limit = std::min(limit, end_);
  const Run r{
      table_.data(), delta_.data(), coefficients_.data(), taps_, pointers_.data(), channels_,
      step_,         limit};
  const std::size_t made = run(r, out, max_frames, index_, fraction_);
  // Keep only what later positions can still read.
  const std::size_t first = index_ + 1 >= half_ ? index_ + 1 - half_ : 0;
  const std::size_t drop = std::min(first, filled_);
  if (drop > 0) {
    for (auto& b : buffers_)
      std::memmove(b.data(), b.data() + drop, sizeof(float) * (filled_ - drop));
    filled_ -= drop;
    index_ -= drop;
    if (ended_) end_ -= std::min(drop, end_);
  }
  return made;
}

}  // namespace orv::playback
