#include "playback/pitch_tempo.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>

#include "playback/vocoder_math.hpp"

namespace orv::playback {

namespace {

// The per-bin and per-sample loops are built for the baseline x86-64 and again for AVX2 (twice
// the lanes and three-operand forms), picked once at load time. Both build the same operations in
// the same order, without contraction into fused multiply-adds, so their results are the same.
// Sanitizer builds keep the baseline only: the clones' resolver runs in the dynamic loader, before
// the sanitizer's runtime has started, and the instrumented program then dies before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ORV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORV_VECTOR_CLONES
#endif

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// One forward (real to half-complex) and one inverse (half-complex to real) plan of 1024 points,
// made once and executed on each stage's own aligned buffers (FFTW's new-array interface is safe
// to call from any thread).
struct VocoderPlans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

const VocoderPlans& vocoder_plans() {
  static VocoderPlans plans;
  static std::once_flag once;
  std::call_once(once, [] {
    fftwf_make_planner_thread_safe();
    AlignedFloats real(kVocoderFrame);
    AlignedFloats complex(2 * (kVocoderBins + 1));
    auto* half = reinterpret_cast<fftwf_complex*>(complex.data());
    plans.forward = fftwf_plan_dft_r2c_1d(kVocoderFrame, real.data(), half, FFTW_ESTIMATE);
    plans.inverse =
        fftwf_plan_dft_c2r_1d(kVocoderFrame, half, real.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  });
  return plans;
}

}  // namespace

float fast_cos(float x) {
  float t = x / kTwoPi;
  t = t - (std::floor(t + 0.25f) + 0.25f);
  t = t * 16.0f * (std::fabs(t) - 0.5f);
  t = t + 0.225f * t * (std::fabs(t) - 1.0f);
  return t;
}

std::size_t vocoder_hop(float tempo) {
  const float h = std::round(128.0f / tempo);
  std::size_t hop = 0;
  if (h > 0.0f) hop = h >= 1e9f ? 1000000000u : static_cast<std::size_t>(h);
  return std::clamp<std::size_t>(hop, 64, 1000);
}

double vocoder_speed(float tempo) {
  if (!std::isnan(tempo)) tempo = std::clamp(tempo, 0.5f, 2.0f);  // as the stage takes it
  return static_cast<double>(kVocoderStep) / static_cast<double>(vocoder_hop(tempo));
}

AlignedFloats::AlignedFloats(std::size_t count)
    : data_(static_cast<float*>(fftwf_malloc(sizeof(float) * std::max<std::size_t>(count, 1)))),
      size_(count) {
  if (data_ == nullptr) throw std::bad_alloc();
  std::fill_n(data_, count, 0.0f);
}

AlignedFloats::~AlignedFloats() {
  if (data_ != nullptr) fftwf_free(data_);
}

AlignedFloats::AlignedFloats(AlignedFloats&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

const std::vector<float>& vocoder_analysis_window() {
  static const std::vector<float> window = [] {
    std::vector<float> w(kVocoderFrame);
    for (std::size_t n = 0; n < kVocoderFrame; ++n) {
      w[n] = 0.5f - 0.5f * fast_cos(kTwoPi * static_cast<float>(n) / 1023.0f);
    }
    return w;
  }();
  return window;
}

const std::vector<float>& vocoder_synthesis_window() {
  static const std::vector<float> window = [] {
    const auto& w = vocoder_analysis_window();
    float sum = 0.0f;
    for (float v : w) sum += v * v;
    std::vector<float> s(kVocoderFrame);
    for (std::size_t n = 0; n < kVocoderFrame; ++n) s[n] = w[n] / sum;
    return s;
  }();
  return window;
}

namespace {

// The remainder of the synthesis phases outside the bounded path's range, exact at any size.
float fmod_two_pi_any(float x) {
  const double a = x;
  const double b = kTwoPi;
  double r = a - std::trunc(a / b) * b;
  // a / b may round up to the next integer at an exact boundary.
  if (a >= 0.0 ? r < 0.0 : r > 0.0) r += a >= 0.0 ? b : -b;
  return static_cast<float>(r);
}

float wrap_phase_any(float x) {
  float e = fmod_two_pi_any(x + kPi);
  if (e < 0.0f) e += kTwoPi;
  return e - kPi;
}

constexpr auto kBins = static_cast<int>(kVocoderBins);

// Analysis of the half spectrum `x` (bin 0 packed as (X[0], X[512])): magnitude, phase and
// true frequency of every bin. The remainder stays in the bounded range: |phase difference -
// k pi / 4 + pi| < 420.
ORV_VECTOR_CLONES void analyse(const float* __restrict x, float* __restrict magnitude,
                               float* __restrict last_phase, float* __restrict frequency,
                               float* __restrict pairs) {
  for (int k = 0; k < kBins; ++k) {
    const float re = x[2 * k];
    const float im = x[2 * k + 1];
    const float mk = std::sqrt(re * re + im * im);
    magnitude[k] = mk;
    const float phase = vocoder_math::atan2(im, re);
    const float d = phase - last_phase[k];
    last_phase[k] = phase;
    const auto bin = static_cast<float>(k);
    const float e = vocoder_math::fmod_two_pi(d - bin * kPi / 4.0f + kPi);
    const float up = e + kTwoPi;
    const float fk = ((e < 0.0f ? up : e) - kPi) * 4.0f / kPi + bin;
    frequency[k] = fk;
    pairs[2 * k] = mk;
    pairs[2 * k + 1] = fk;
  }
}

// Each output bin reads the analysis at k / ratio, interpolated; past bin 511 the magnitude and
// frequency count as 0 (the zero pair after it, or zero weights). Where and how much to read
// vectorises; the reads themselves are a gather.
ORV_VECTOR_CLONES void interpolate(const float* __restrict pairs, float* __restrict m,
                                   float* __restrict q, float ratio) {
  alignas(16) int at[kBins];
  alignas(16) float near[kBins];
  alignas(16) float far[kBins];
  alignas(16) float times[kBins];  // the ratio, or 0 outside (so a NaN ratio stays silent)
  const float inv = 1.0f / ratio;
  for (int k = 0; k < kBins; ++k) {
    const float s = static_cast<float>(k) * inv;
    const bool inside = s >= 0.0f && s < static_cast<float>(kBins);
    const float sc = inside ? s : 0.0f;
    const float whole = vocoder_math::floor_exact(sc);  // the truncation, as sc >= 0
    const float f = sc - whole;
    at[k] = 2 * static_cast<int>(whole);
    near[k] = inside ? 1.0f - f : 0.0f;
    far[k] = inside ? f : 0.0f;
    times[k] = inside ? ratio : 0.0f;
  }
  for (int k = 0; k < kBins; ++k) {
    const float* p = pairs + at[k];
    const float mk = near[k] * p[0] + far[k] * p[2];
    const float qk = (near[k] * p[1] + far[k] * p[3]) * times[k];
    m[k] = qk > 0.0f ? mk : 0.0f;  // a bin moving down or standing still is silent
    q[k] = qk;
  }
}

// Advances every bin's phase by the output spacing and builds the synthesis spectrum.
template <float (*kWrap)(float)>
[[gnu::always_inline]] inline void synthesis_loop(const float* __restrict m,
                                                  const float* __restrict q,
                                                  float* __restrict sum_phase, float* __restrict y,
                                                  std::size_t hop) {
  const float advance = static_cast<float>(hop) * (kTwoPi / 1024.0f);
  for (int k = 0; k < kBins; ++k) {
    const float phi = sum_phase[k] + advance * q[k];
    sum_phase[k] = kWrap(phi);
    y[2 * k] = m[k] * vocoder_math::fast_cos(phi);
    y[2 * k + 1] = m[k] * vocoder_math::fast_cos(phi - kPi / 2.0f);
  }
}

// With the vectorisable remainder, exact while |phi| stays below 25,000.
ORV_VECTOR_CLONES void synthesise_bounded(const float* __restrict m, const float* __restrict q,
                                          float* __restrict sum_phase, float* __restrict y,
                                          std::size_t hop) {
  synthesis_loop<vocoder_math::wrap_phase>(m, q, sum_phase, y, hop);
}

void synthesise_any(const float* m, const float* q, float* sum_phase, float* y, std::size_t hop) {
  synthesis_loop<wrap_phase_any>(m, q, sum_phase, y, hop);
}

ORV_VECTOR_CLONES void scale(float* __restrict frame) {
  constexpr float kScale = 1.0f / 1024.0f;
  for (std::size_t n = 0; n < kVocoderFrame; ++n) frame[n] *= kScale;
}

ORV_VECTOR_CLONES void apply_window(const float* __restrict window, const float* __restrict frame,
                                    float* __restrict out) {
  for (std::size_t n = 0; n < kVocoderFrame; ++n) out[n] = window[n] * frame[n];
}

ORV_VECTOR_CLONES void overlap_add(const float* __restrict window, const float* __restrict frame,
                                   float gain, float* __restrict acc) {
  for (std::size_t n = 0; n < kVocoderFrame; ++n) acc[n] += window[n] * frame[n] * gain;
}

}  // namespace

void pitch_shift_frame(VocoderChannel& ch, float ratio, std::size_t hop) {
  const VocoderPlans& plans = vocoder_plans();
  float* x = ch.analysis_spectrum.data();
  fftwf_execute_dft_r2c(plans.forward, ch.analysis_frame.data(),
                        reinterpret_cast<fftwf_complex*>(x));
  // Bin 0 as the half-spectrum packing stores it: (X[0], X[512]); X[0] of a real frame is real.
  x[1] = x[2 * kVocoderBins];
  analyse(x, ch.magnitude.data(), ch.last_phase.data(), ch.frequency.data(), ch.pairs.data());

  alignas(16) float m[kVocoderBins];
  alignas(16) float q[kVocoderBins];
  interpolate(ch.pairs.data(), m, q, ratio);
  float* y = ch.spectrum.data();
  // |phi| < pi + hop x 2 pi / 1024 x 515 x ratio: within the bounded remainder's range here.
  if (ratio >= 1.0f / 64.0f && ratio <= 4.0f && hop <= 1000) {
    synthesise_bounded(m, q, ch.sum_phase.data(), y, hop);
  } else {
    synthesise_any(m, q, ch.sum_phase.data(), y, hop);
  }
  // DC, the top analysed bin and Nyquist are silenced; the conjugate mirror of bins 1..511 is
  // implied by the half-complex inverse.
  y[0] = y[1] = 0.0f;
  y[2 * 511] = y[2 * 511 + 1] = 0.0f;
  y[2 * kVocoderBins] = y[2 * kVocoderBins + 1] = 0.0f;

  fftwf_execute_dft_c2r(plans.inverse, reinterpret_cast<fftwf_complex*>(y), ch.output_frame.data());
  scale(ch.output_frame.data());
}

PitchTempoStage::PitchTempoStage(std::unique_ptr<output::SampleSource> source, float pitch,
                                 float tempo)
    : source_(std::move(source)),
      pitch_(pitch),
      tempo_(std::isnan(tempo) ? tempo : std::clamp(tempo, 0.5f, 2.0f)),
      ratio_(std::exp2(pitch / 12.0f)),
      hop_(vocoder_hop(tempo_)),
      sample_rate_(source_->sample_rate()),
      channels_(std::clamp<std::uint16_t>(source_->channels(), 1, kVocoderMaxChannels)) {
  vocoder_plans();
  channel_states_.resize(channels_);
  input_block_.assign(static_cast<std::size_t>(channels_) * kVocoderStep, 0.0f);
  channel_outputs_.assign(channels_, {});
  for (auto& out : channel_outputs_) out.reserve(kVocoderFrame);
  fresh_.assign(kVocoderStep, 0.0f);
  output_.reserve(static_cast<std::size_t>(channels_) * 16000);
}

PitchTempoStage::~PitchTempoStage() = default;

void PitchTempoStage::process_channel(VocoderChannel& ch, const float* fresh) {
  const auto& analysis = vocoder_analysis_window();
  const auto& synthesis = vocoder_synthesis_window();
  float* frame = ch.input_frame.data();
  std::memmove(frame, frame + kVocoderStep, sizeof(float) * (kVocoderFrame - kVocoderStep));
  std::memcpy(frame + (kVocoderFrame - kVocoderStep), fresh, sizeof(float) * kVocoderStep);
  apply_window(analysis.data(), frame, ch.analysis_frame.data());

  pitch_shift_frame(ch, ratio_, hop_);

  float* acc = ch.accumulator.data();
  std::memmove(acc, acc + hop_, sizeof(float) * (kVocoderFrame - hop_));
  std::fill_n(acc + (kVocoderFrame - hop_), hop_, 0.0f);
  overlap_add(synthesis.data(), ch.output_frame.data(), static_cast<float>(hop_), acc);
}

void PitchTempoStage::prime() {
  std::fill(fresh_.begin(), fresh_.end(), 0.0f);
  for (auto& ch : channel_states_) {
    for (int i = 0; i < 8; ++i) process_channel(ch, fresh_.data());
  }
  primed_ = true;
}

bool PitchTempoStage::collect_block() {
  const std::size_t want = input_block_.size();
  while (input_count_ < want) {
    const std::size_t n = source_->read(input_block_.data() + input_count_, want - input_count_);
    if (n == 0) return false;
    input_count_ += n;
  }
  return true;
}

void PitchTempoStage::refill() {
  output_.clear();
  read_pos_ = 0;
  for (std::size_t block = 0; block < kVocoderBatch; ++block) {
    if (!collect_block()) {
      input_ended_ = true;  // the partly collected block is dropped
      input_count_ = 0;
      break;
    }
    for (std::uint16_t c = 0; c < channels_; ++c) {
      for (std::size_t i = 0; i < kVocoderStep; ++i) {
        fresh_[i] = input_block_[i * channels_ + c];
      }
      VocoderChannel& ch = channel_states_[c];
      process_channel(ch, fresh_.data());
      auto& out = channel_outputs_[c];
      out.assign(ch.accumulator.data(), ch.accumulator.data() + hop_);
    }
    for (std::size_t f = 0; f < hop_; ++f) {
      for (std::uint16_t c = 0; c < channels_; ++c) output_.push_back(channel_outputs_[c][f]);
    }
    input_count_ = 0;
  }
}

std::size_t PitchTempoStage::read(float* out, std::size_t max) {
  if (!primed_) prime();
  std::size_t done = 0;
  while (done < max) {
    if (read_pos_ < output_.size()) {
      const std::size_t n = std::min(max - done, output_.size() - read_pos_);
      std::memcpy(out + done, output_.data() + read_pos_, sizeof(float) * n);
      read_pos_ += n;
      done += n;
      continue;
    }
    if (input_ended_) break;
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
