#include "playback/phase_vocoder.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>

#include "playback/vocoder_math.hpp"

namespace orv::playback {

namespace {

constexpr auto kBins = static_cast<int>(kVocoderBins);
constexpr auto kFrame = static_cast<int>(kVocoderFrame);
// Marks of bins 0..519 (the bins, padded to whole words of eight).
constexpr int kMarks = 520;
// A previous synthesis bin weaker than this has no phase worth continuing (silence before).
constexpr float kSilentPower = 1e-30f;

// The transforms of 1024 points: real to half-complex and back for a channel alone, complex both
// ways for two channels at once (one as the real part, one as the imaginary part: FFTW's complex
// transform costs about half of two real ones at this size). Planned once, estimated (measuring
// takes a third of a second for a few per cent), and executed on each stage's own aligned
// buffers: FFTW's new-array interface is safe to call from any thread.
struct VocoderPlans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  fftwf_plan pair_forward = nullptr;
  fftwf_plan pair_inverse = nullptr;
};

const VocoderPlans& vocoder_plans() {
  static VocoderPlans plans;
  static std::once_flag once;
  std::call_once(once, [] {
    fftwf_make_planner_thread_safe();
    AlignedFloats real(kVocoderFrame);
    AlignedFloats half(2 * kVocoderBins);
    AlignedFloats in(2 * kVocoderFrame);
    AlignedFloats out(2 * kVocoderFrame);
    auto* h = reinterpret_cast<fftwf_complex*>(half.data());
    auto* i = reinterpret_cast<fftwf_complex*>(in.data());
    auto* o = reinterpret_cast<fftwf_complex*>(out.data());
    plans.forward = fftwf_plan_dft_r2c_1d(kFrame, real.data(), h, FFTW_ESTIMATE);
    plans.inverse =
        fftwf_plan_dft_c2r_1d(kFrame, h, real.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    plans.pair_forward = fftwf_plan_dft_1d(kFrame, i, o, FFTW_FORWARD, FFTW_ESTIMATE);
    plans.pair_inverse =
        fftwf_plan_dft_1d(kFrame, i, o, FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  });
  return plans;
}

ORV_VECTOR_CLONES void apply_window(const float* __restrict window, const float* __restrict frame,
                                    float* __restrict out) {
  for (int n = 0; n < kFrame; ++n) out[n] = window[n] * frame[n];
}

// Two windowed frames as one complex sequence: the first as the real part, the second as the
// imaginary part.
ORV_VECTOR_CLONES void pack_frames(const float* __restrict window, const float* __restrict first,
                                   const float* __restrict second, float* __restrict out) {
  for (int n = 0; n < kFrame; ++n) {
    out[2 * n] = window[n] * first[n];
    out[2 * n + 1] = window[n] * second[n];
  }
}

// The half spectra of the two real frames packed in `z`: X1[k] = (Z[k] + conj Z[N-k]) / 2 and
// X2[k] = (Z[k] - conj Z[N-k]) / 2i.
ORV_VECTOR_CLONES void unpack_spectra(const float* __restrict z, float* __restrict first,
                                      float* __restrict second) {
  first[0] = z[0];
  first[1] = 0.0f;
  second[0] = z[1];
  second[1] = 0.0f;
  for (int k = 1; k < kBins; ++k) {
    const int m = kFrame - k;
    const float ar = z[2 * k];
    const float ai = z[2 * k + 1];
    const float br = z[2 * m];
    const float bi = -z[2 * m + 1];
    first[2 * k] = 0.5f * (ar + br);
    first[2 * k + 1] = 0.5f * (ai + bi);
    second[2 * k] = 0.5f * (ai - bi);
    second[2 * k + 1] = -0.5f * (ar - br);
  }
}

ORV_VECTOR_CLONES void spectrum_power(const float* __restrict x, float* __restrict power) {
  for (int k = 0; k < kBins; ++k) power[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
}

// Two half spectra of real frames, each turned bin by bin (Y = X R), as one full complex spectrum
// whose inverse carries the first frame in its real part and the second in its imaginary part:
// Z[k] = Y1[k] + i Y2[k] and Z[N-k] = conj Y1[k] + i conj Y2[k].
ORV_VECTOR_CLONES void pack_spectra(const float* __restrict x1, const float* __restrict r1,
                                    const float* __restrict x2, const float* __restrict r2,
                                    float* __restrict z) {
  // DC and Nyquist are real in both frames (their turns are 1 or 0): each is its own mirror.
  for (int k : {0, kBins - 1}) {
    z[2 * k] = x1[2 * k] * r1[2 * k];
    z[2 * k + 1] = x2[2 * k] * r2[2 * k];
  }
  for (int k = 1; k < kBins - 1; ++k) {
    const float y1r = x1[2 * k] * r1[2 * k] - x1[2 * k + 1] * r1[2 * k + 1];
    const float y1i = x1[2 * k] * r1[2 * k + 1] + x1[2 * k + 1] * r1[2 * k];
    const float y2r = x2[2 * k] * r2[2 * k] - x2[2 * k + 1] * r2[2 * k + 1];
    const float y2i = x2[2 * k] * r2[2 * k + 1] + x2[2 * k + 1] * r2[2 * k];
    const int m = kFrame - k;
    z[2 * k] = y1r - y2i;
    z[2 * k + 1] = y1i + y2r;
    z[2 * m] = y1r + y2i;
    z[2 * m + 1] = y2r - y1i;
  }
}

// Overlap-adds the two frames carried in the real and imaginary parts of `z`, windowed.
ORV_VECTOR_CLONES void overlap_pair(const float* __restrict z, const float* __restrict window,
                                    float* __restrict first, float* __restrict second) {
  for (int n = 0; n < kFrame; ++n) {
    first[n] += window[n] * z[2 * n];
    second[n] += window[n] * z[2 * n + 1];
  }
}

ORV_VECTOR_CLONES void overlap_add(const float* __restrict window, const float* __restrict frame,
                                   float* __restrict acc) {
  for (int n = 0; n < kFrame; ++n) acc[n] += window[n] * frame[n];
}

// The energy the bins below `band` give the time-domain frame (Parseval: bins 1..511 stand for
// their mirror images too).
ORV_VECTOR_CLONES float band_energy(const float* __restrict power, int band) {
  const int inner_end = std::min(band, kBins - 1);
  float lanes[8] = {};
  int k = 1;
  for (; k + 8 <= inner_end; k += 8) {
    for (int l = 0; l < 8; ++l) lanes[l] += power[k + l];
  }
  float inner = 0.0f;
  for (; k < inner_end; ++k) inner += power[k];
  for (float v : lanes) inner += v;
  const float nyquist = band >= kBins ? power[kBins - 1] : 0.0f;
  return (power[0] + nyquist + 2.0f * inner) / static_cast<float>(kFrame);
}

// Marks the local maxima (above the bin before, not below the bin after) and the troughs (not
// above the bin before, below the bin after) among bins 1 .. end - 1 (end at most 512). Between two
// neighbouring peaks the power falls, then rises: exactly one trough stands between them.
ORV_VECTOR_CLONES void mark_extrema(const float* __restrict power, std::uint8_t* __restrict peak,
                                    std::uint8_t* __restrict trough, int end) {
  for (int k = 1; k < end; ++k) {
    const float here = power[k];
    peak[k] = static_cast<std::uint8_t>((here > power[k - 1]) & (here >= power[k + 1]));
    trough[k] = static_cast<std::uint8_t>((here <= power[k - 1]) & (here < power[k + 1]));
  }
}

// The bins among 1 .. end - 1 whose marks are set, in order. Every bin is written and the count
// moves on only past a marked one: no branch, where a loop over the set bits of each word of
// marks mispredicts at the end of nearly every word.
int marked_bins(const std::uint8_t* __restrict marks, int* __restrict bins, int end) {
  int count = 0;
  for (int k = 1; k < end; ++k) {
    bins[count] = k;
    count += marks[k];
  }
  return count;
}

// What each peak's phase needs, gathered per peak: rows of the channel's `peak_lanes`. This
// frame's bin, the previous frame's bin and the previous frame's turn of the bin, (re, im) each;
// then two rows for the (re, im) turns of the regions in order.
enum PeakRow : std::size_t { kXr, kXi, kAr, kAi, kTr, kTi, kTurns };

float* row(AlignedFloats& lanes, PeakRow r) {
  return lanes.data() + r * kVocoderPeakLane;
}

// Each peak's synthesis phase: the previous synthesis phase of its bin advanced by the bin's
// measured frequency over the synthesis hop. The frequency is the bin's centre plus the measured
// deviation: the analysis advance less the centre's advance over the analysis hop (both taken
// modulo a turn exactly, as whole numbers of 1024ths). The region's turn is that phase less the
// analysis phase. Without a previous frame, or after silence, the analysis phase is taken as it
// is (no turn).
ORV_VECTOR_CLONES void peak_turns(const float* __restrict l, const int* __restrict peaks,
                                  float* __restrict turns, int count, int analysis_hop,
                                  int synthesis_hop, bool started) {
  constexpr float kTwoPi = vocoder_math::kTwoPi;
  constexpr float kTurn = kTwoPi / static_cast<float>(kFrame);
  constexpr float kRound = 12582912.0f;  // 1.5 x 2^23
  const float* xr = l + kXr * kVocoderPeakLane;
  const float* xi = l + kXi * kVocoderPeakLane;
  const float* ar = l + kAr * kVocoderPeakLane;
  const float* ai = l + kAi * kVocoderPeakLane;
  const float* tr = l + kTr * kVocoderPeakLane;
  const float* ti = l + kTi * kVocoderPeakLane;
  const float scale = static_cast<float>(synthesis_hop) / static_cast<float>(analysis_hop);
  for (int i = 0; i < count; ++i) {
    // X conj(A): the analysis advance.
    const float qr = xr[i] * ar[i] + xi[i] * ai[i];
    const float qi = xi[i] * ar[i] - xr[i] * ai[i];
    const float centre = static_cast<float>((peaks[i] * analysis_hop) & (kFrame - 1)) * kTurn;
    const float d = vocoder_math::atan2(qi, qr) - centre;
    const float deviation = d - kTwoPi * (((d * (1.0f / kTwoPi)) + kRound) - kRound);
    const float own = static_cast<float>((peaks[i] * synthesis_hop) & (kFrame - 1)) * kTurn;
    float gs = 0.0f;
    float gc = 1.0f;
    vocoder_math::sin_cos(own + deviation * scale, gs, gc);

    // The turn is unit(Y) G conj(unit X) = Y G conj(X) / (|Y| |X|), with Y the previous
    // synthesis bin (the previous analysis bin, turned); one root and one division for both.
    const float yr = ar[i] * tr[i] - ai[i] * ti[i];
    const float yi = ar[i] * ti[i] + ai[i] * tr[i];
    const float px = xr[i] * xr[i] + xi[i] * xi[i];  // a peak is never zero
    const float py = yr * yr + yi * yi;
    const bool carry = started && py > kSilentPower;
    const float scale_turn = 1.0f / std::sqrt(px * (carry ? py : 1.0f));
    const float zr = yr * gc - yi * gs;  // Y G
    const float zi = yr * gs + yi * gc;
    const float turned_r = (zr * xr[i] + zi * xi[i]) * scale_turn;  // Y G conj(X) / |Y| |X|
    const float turned_i = (zi * xr[i] - zr * xi[i]) * scale_turn;
    turns[2 * i] = carry ? turned_r : 1.0f;
    turns[2 * i + 1] = carry ? turned_i : 0.0f;
  }
}

// Every bin takes the turn of its peak's region: from the trough before the peak up to the
// trough after it (the first region from bin 1, the last to bin 511). Counting the troughs from
// bin 1 numbers the regions; `turns` holds the regions' (re, im) turns in that order. DC and
// Nyquist stay as they are; bins from `band` on are silenced.
void fill_turns(const std::uint8_t* trough, const float* turns, int band, float* rotation) {
  constexpr float kNone[2] = {1.0f, 0.0f};
  constexpr std::uint64_t kBytes = 0x0101010101010101ull;
  const int end = std::min(band, kBins - 1);
  // Eight bins at a time: multiplying their eight marks (bytes of 0 or 1) by 0x0101..01 gives in
  // byte j the number of troughs among the first j + 1 of them. Up to seven bins past `end` are
  // written too (the rotation has room for them) and put right below.
  int region = 0;
  for (int k0 = 0; k0 < end; k0 += 8) {
    std::uint64_t marks = 0;
    std::memcpy(&marks, trough + k0, sizeof marks);
    const std::uint64_t counts = marks * kBytes;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const int r = region + static_cast<int>((counts >> (8 * j)) & 0xff);
      std::memcpy(rotation + 2 * (k0 + j), turns + 2 * r, 2 * sizeof(float));
    }
    region += static_cast<int>(counts >> 56);
  }
  std::memcpy(rotation, kNone, sizeof kNone);
  if (band >= kBins) {
    std::memcpy(rotation + 2 * (kBins - 1), kNone, sizeof kNone);
  } else {
    std::fill(rotation + 2 * std::max(band, 1), rotation + 2 * kBins, 0.0f);
  }
}

ORV_VECTOR_CLONES void rotate(const float* __restrict x, const float* __restrict rotation,
                              float* __restrict y) {
  for (int k = 0; k < kBins; ++k) {
    const float re = x[2 * k];
    const float im = x[2 * k + 1];
    y[2 * k] = re * rotation[2 * k] - im * rotation[2 * k + 1];
    y[2 * k + 1] = re * rotation[2 * k + 1] + im * rotation[2 * k];
  }
}

}  // namespace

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

void AlignedFloats::swap(AlignedFloats& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
}

namespace {
// Eight hops of room past the window: a copy back every eight frames at most.
constexpr std::size_t kSlidingRoom = 8 * kVocoderMaxHop;
}  // namespace

SlidingFrame::SlidingFrame() : buffer_(kVocoderFrame + kSlidingRoom) {}

void SlidingFrame::advance(std::size_t count) {
  if (start_ + count + kVocoderFrame <= buffer_.size()) {
    start_ += count;
    return;
  }
  float* b = buffer_.data();
  std::memmove(b, b + start_ + count, sizeof(float) * (kVocoderFrame - count));
  std::fill(b + (kVocoderFrame - count), b + buffer_.size(), 0.0f);
  start_ = 0;
}

const AlignedFloats& vocoder_window() {
  static const AlignedFloats window = [] {
    AlignedFloats w(kVocoderFrame);
    for (std::size_t n = 0; n < kVocoderFrame; ++n) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(n) / kFrame;
      w[n] = static_cast<float>(0.5 - 0.5 * std::cos(a));
    }
    return w;
  }();
  return window;
}

namespace {

// The window again, divided by 1024: the inverse transforms are not scaled.
const AlignedFloats& synthesis_window() {
  static const AlignedFloats window = [] {
    AlignedFloats w(kVocoderFrame);
    for (std::size_t n = 0; n < kVocoderFrame; ++n)
      w[n] = vocoder_window()[n] / static_cast<float>(kVocoderFrame);
    return w;
  }();
  return window;
}

}  // namespace

// The plans and tables are made here, on the thread that builds the stage, never on the audio
// thread that runs the frames.
VocoderChannel::VocoderChannel() {
  vocoder_plans();
  synthesis_window();
}

namespace {

// The turn of every bin of a channel whose spectrum and power are in place; returns the energy
// of the bins kept.
float resynthesise(VocoderChannel& ch, std::size_t analysis_hop, std::size_t synthesis_hop,
                   std::size_t band) {
  const float* x = ch.spectrum.data();
  const int kept = static_cast<int>(std::min(band, kVocoderBins));
  const float energy = band_energy(ch.power.data(), kept);

  // Bins at and above the band are silenced: their peaks do not matter.
  const int end = std::min(kept, kBins - 1);
  alignas(32) std::uint8_t peak_marks[kMarks];
  alignas(32) std::uint8_t trough_marks[kMarks];
  peak_marks[0] = trough_marks[0] = 0;
  std::fill(peak_marks + end, peak_marks + kMarks, std::uint8_t{0});
  std::fill(trough_marks + end, trough_marks + kMarks, std::uint8_t{0});
  mark_extrema(ch.power.data(), peak_marks, trough_marks, end);
  alignas(32) int peaks[kMarks];
  const int count = marked_bins(peak_marks, peaks, end);

  AlignedFloats& lanes = ch.peak_lanes;
  const float* a = ch.previous_spectrum.data();
  const float* turned = ch.previous_rotation.data();
  float* xr = row(lanes, kXr);
  float* xi = row(lanes, kXi);
  float* ar = row(lanes, kAr);
  float* ai = row(lanes, kAi);
  float* tr = row(lanes, kTr);
  float* ti = row(lanes, kTi);
  for (int i = 0; i < count; ++i) {
    const auto p = static_cast<std::size_t>(peaks[i]);
    xr[i] = x[2 * p];
    xi[i] = x[2 * p + 1];
    ar[i] = a[2 * p];
    ai[i] = a[2 * p + 1];
    tr[i] = turned[2 * p];
    ti[i] = turned[2 * p + 1];
  }
  // Region r (counted in troughs from bin 1) holds peak r, or peak r - 1 when a trough comes
  // before the first peak; the regions before the first peak and after the last take theirs.
  float* turns = row(lanes, kTurns);
  int first_trough = kBins;
  for (int k = 1; k < end; ++k) {
    if (trough_marks[k] != 0) {
      first_trough = k;
      break;
    }
  }
  const int shift = count > 0 && first_trough < peaks[0] ? 1 : 0;
  peak_turns(lanes.data(), peaks, turns + 2 * shift, count, static_cast<int>(analysis_hop),
             static_cast<int>(synthesis_hop), ch.started);
  if (count == 0) {
    turns[0] = 1.0f;
    turns[1] = 0.0f;
  }
  const int last = std::max(count, 1) - 1 + shift;
  if (shift != 0) {
    turns[0] = turns[2];
    turns[1] = turns[3];
  }
  turns[2 * last + 2] = turns[2 * last];  // a trough after the last peak
  turns[2 * last + 3] = turns[2 * last + 1];
  fill_turns(trough_marks, turns, kept, ch.rotation.data());
  ch.started = true;
  return energy;
}

}  // namespace

VocoderTransforms::VocoderTransforms() {
  vocoder_plans();
}

void vocoder_push(VocoderChannel& ch, const float* samples, std::size_t stride, std::size_t count) {
  ch.frame.advance(count);
  float* tail = ch.frame.data() + (kVocoderFrame - count);
  if (stride == 1) {
    std::memcpy(tail, samples, sizeof(float) * count);
  } else if (stride == 2) {
    for (std::size_t i = 0; i < count; ++i) tail[i] = samples[2 * i];
  } else {
    for (std::size_t i = 0; i < count; ++i) tail[i] = samples[i * stride];
  }
}

float vocoder_frames(VocoderChannel* channels, std::size_t count, VocoderTransforms& t,
                     std::size_t analysis_hop, std::size_t synthesis_hop, std::size_t band) {
  const VocoderPlans& plans = vocoder_plans();
  const float* window = vocoder_window().data();
  const float* synthesis = synthesis_window().data();
  auto* in = reinterpret_cast<fftwf_complex*>(t.packed.data());
  auto* out = reinterpret_cast<fftwf_complex*>(t.transformed.data());
  for (std::size_t i = 0; i < count; ++i) {
    channels[i].previous_spectrum.swap(channels[i].spectrum);
    channels[i].previous_rotation.swap(channels[i].rotation);
  }
  std::size_t c = 0;
  for (; c + 1 < count; c += 2) {
    VocoderChannel& a = channels[c];
    VocoderChannel& b = channels[c + 1];
    pack_frames(window, a.frame.data(), b.frame.data(), t.packed.data());
    fftwf_execute_dft(plans.pair_forward, in, out);
    unpack_spectra(t.transformed.data(), a.spectrum.data(), b.spectrum.data());
    spectrum_power(a.spectrum.data(), a.power.data());
    spectrum_power(b.spectrum.data(), b.power.data());
  }
  if (c < count) {
    VocoderChannel& a = channels[c];
    apply_window(window, a.frame.data(), t.real.data());
    fftwf_execute_dft_r2c(plans.forward, t.real.data(),
                          reinterpret_cast<fftwf_complex*>(a.spectrum.data()));
    spectrum_power(a.spectrum.data(), a.power.data());
  }

  float energy = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    energy += resynthesise(channels[i], analysis_hop, synthesis_hop, band);
  }

  for (c = 0; c + 1 < count; c += 2) {
    VocoderChannel& a = channels[c];
    VocoderChannel& b = channels[c + 1];
    pack_spectra(a.spectrum.data(), a.rotation.data(), b.spectrum.data(), b.rotation.data(),
                 t.packed.data());
    fftwf_execute_dft(plans.pair_inverse, in, out);
    overlap_pair(t.transformed.data(), synthesis, a.accumulator.data(), b.accumulator.data());
  }
  if (c < count) {
    VocoderChannel& a = channels[c];
    rotate(a.spectrum.data(), a.rotation.data(), t.half.data());
    fftwf_execute_dft_c2r(plans.inverse, reinterpret_cast<fftwf_complex*>(t.half.data()),
                          t.real.data());
    overlap_add(synthesis, t.real.data(), a.accumulator.data());
  }
  return energy;
}

}  // namespace orv::playback
