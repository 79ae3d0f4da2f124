/*
 * Estimates the key by folding spectral magnitudes into twelve pitch classes and comparing the sum
 * with major and minor profiles at every tonic. The streaming path averages incoming samples down,
 * fills one overlapping frame and hands it on when whole; the finishing call scores what has
 * gathered. The whole-input path uses the same accumulator and the same frame positions, so a
 * change to one path's reduction or framing must be made in the other. All accumulators share one
 * FFT plan, but each owns its buffers and sums.
 */
#include "dj/analysis/key.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace orv::dj {

namespace {

constexpr std::size_t kN = 4096;
constexpr std::size_t kKeyHop = 2048;

// Krumhansl-Kessler probe-tone profiles, tonic first.
constexpr std::array<double, 12> kMajor = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                           2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                           2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr const char* kMajorCodes[12] = {"8B", "3B", "10B", "5B",  "12B", "7B",
                                         "2B", "9B", "4B",  "11B", "6B",  "1B"};
constexpr const char* kMinorCodes[12] = {"5A",  "12A", "7A", "2A", "9A", "4A",
                                         "11A", "6A",  "1A", "8A", "3A", "10A"};

// Memory from fftw_malloc has to go back through fftw_free; the default deleter would use
// delete[].
struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

ComplexBuffer complex_buffer() {
  return ComplexBuffer(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * kN)));
}

// FFTW's planner is not thread-safe: one plan, made once under a lock, then executed on
// per-call buffers (fftw_malloc gives them the plan's alignment).
fftw_plan forward_plan() {
  static std::mutex mutex;
  static fftw_plan plan = nullptr;
  std::lock_guard lock(mutex);
  if (!plan) {
    ComplexBuffer in = complex_buffer();
    ComplexBuffer out = complex_buffer();
    // The plan outlives these two buffers because each execution names its own arrays. It is made
    // out of place, so executions must also pass two separate buffers.
    plan = fftw_plan_dft_1d(static_cast<int>(kN), in.get(), out.get(), FFTW_FORWARD, FFTW_ESTIMATE);
  }
  return plan;
}

// Pearson correlation of the chroma with the profile rotated so that its tonic entry falls on
// `tonic`: for tonic 9, a[9] meets profile[0] and a[0] meets profile[3].
double pearson(const std::array<double, 12>& a, const std::array<double, 12>& profile, int tonic) {
  double ma = 0.0, mb = 0.0;
  for (int i = 0; i < 12; ++i) {
    ma += a[i];
    mb += profile[static_cast<std::size_t>((i - tonic + 12) % 12)];
  }
  ma /= 12.0;
  mb /= 12.0;
  double num = 0.0, da = 0.0, db = 0.0;
  for (int i = 0; i < 12; ++i) {
    const double x = a[i] - ma;
    const double y = profile[static_cast<std::size_t>((i - tonic + 12) % 12)] - mb;
    num += x * y;
    da += x * x;
    db += y * y;
  }
  const double den = std::sqrt(da * db);
  // A flat chroma has no variance, so it scores 0 instead of dividing by zero.
  return den <= 1e-12 ? 0.0 : num / den;
}

}  // namespace

std::string camelot_code(int pitch_class, bool minor) {
  // The second modulo brings negatives into range: -3 becomes 9, which is 11B in major and 8A in
  // minor.
  const int pc = ((pitch_class % 12) + 12) % 12;
  return minor ? kMinorCodes[pc] : kMajorCodes[pc];
}

KeyBins key_bins(std::uint32_t rate) {
  KeyBins b;
  // At 44100 Hz the decimation is 4 and the reduced rate 11025 Hz, so bins are about 2.69 Hz apart
  // and 21..653 are used. At 48000 Hz it is still 4, but the reduced rate is 12000 Hz, so the bins
  // must be worked out per rate.
  const double d = std::round(static_cast<double>(rate) / 11025.0);
  b.decimation = d < 1.0 ? 1 : static_cast<std::uint32_t>(d);
  b.reduced_rate = static_cast<double>(rate) / b.decimation;
  const double df = b.reduced_rate / static_cast<double>(kN);
  b.k_min = static_cast<std::size_t>(std::ceil(55.0 / df));
  b.k_max = std::min<std::size_t>(static_cast<std::size_t>(std::floor(1760.0 / df)), kN / 2);
  return b;
}

std::optional<KeyEstimate> key_from_chroma(const std::array<double, 12>& chroma) {
  double values[24];
  for (int t = 0; t < 12; ++t) {
    values[t] = pearson(chroma, kMajor, t);
    // Slots 0..11 hold the major keys and 12..23 the minor ones; the code lookup below relies on
    // this layout.
    values[12 + t] = pearson(chroma, kMinor, t);
  }
  int best = 0;
  for (int i = 1; i < 24; ++i) {
    if (values[i] > values[best]) best = i;
  }
  double runner = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 24; ++i) {
    if (i != best) runner = std::max(runner, values[i]);
  }
  // Written as a negated comparison so that a NaN correlation is refused too.
  if (!(values[best] >= 0.5)) return std::nullopt;
  KeyEstimate k;
  k.key_camelot = camelot_code(best % 12, best >= 12);
  // A lead of 0.25 already gives full confidence; 0.80 against 0.70 gives 0.4.
  k.key_confidence = static_cast<float>(std::clamp(4.0 * (values[best] - runner), 0.0, 1.0));
  return k;
}

std::optional<KeyEstimate> detect_key(std::span<const float> x, std::uint32_t rate) {
  KeyStream stream(rate);
  stream.feed(x);
  return stream.finish();
}

namespace {

// The chroma summed from the magnitude spectra of Hann-windowed frames of the reduced mix, each
// frame of kN samples; silent frames add nothing.
struct ChromaFrames {
  explicit ChromaFrames(const KeyBins& b) : bins(b), window(kN) {
    const double df = bins.reduced_rate / static_cast<double>(kN);
    if (bins.k_max >= bins.k_min) {
      pitch_class.assign(bins.k_max + 1, 0);
      for (std::size_t k = bins.k_min; k <= bins.k_max; ++k) {
        const double semis = std::round(12.0 * std::log2(static_cast<double>(k) * df / 440.0));
        // Semitones are counted from A at 440 Hz, and adding 9 puts C at 0. For 55 Hz, -36 + 9 =
        // -27, whose remainder -3 wraps to 9, again A.
        pitch_class[k] = static_cast<std::size_t>(((static_cast<int>(semis) + 9) % 12 + 12) % 12);
      }
    }
    for (std::size_t k = 0; k < kN; ++k) {
      const double s =
          std::sin(std::numbers::pi * static_cast<double>(k) / static_cast<double>(kN));
      window[k] = s * s;
    }
  }

  void add(const double* r) {
    double energy = 0.0;
    for (std::size_t k = 0; k < kN; ++k) energy += r[k] * r[k];
    if (!(energy >= 1e-6)) return;
    // Allocated at the first audible frame and then reused, so silent input never needs them.
    if (!in) {
      in = complex_buffer();
      out = complex_buffer();
    }
    for (std::size_t k = 0; k < kN; ++k) {
      in[k][0] = r[k] * window[k];
      in[k][1] = 0.0;
    }
    fftw_execute_dft(forward_plan(), in.get(), out.get());
    for (std::size_t k = bins.k_min; k <= bins.k_max; ++k) {
      chroma[pitch_class[k]] += std::hypot(out[k][0], out[k][1]);
    }
    ++used;
  }

  // The key of the normalised chroma; absent when no frame was heard or no key correlates.
  std::optional<KeyEstimate> key() const {
    if (bins.k_max < bins.k_min || used == 0) return std::nullopt;
    std::array<double, 12> normalised = chroma;
    double norm = 0.0;
    for (double v : normalised) norm += v * v;
    if (!(norm > 0.0)) return std::nullopt;
    // Unit length keeps the near-zero variance test in `pearson` independent of how long or loud
    // the track is.
    norm = std::sqrt(norm);
    for (double& v : normalised) v /= norm;
    return key_from_chroma(normalised);
  }

  KeyBins bins;
  std::vector<std::size_t> pitch_class;
  std::vector<double> window;
  ComplexBuffer in, out;
  std::array<double, 12> chroma{};
  // Frames that passed the energy test; zero means there is nothing to score.
  std::size_t used = 0;
};

}  // namespace

// The mix reduced to about 11 kHz (the mean of each `decimation` samples) as it goes by, and
// each 4096-sample frame of it, every 2048, added to the chroma once it is whole.
struct KeyStream::State {
  // A frame never grows past kN values, so this one reservation serves the whole stream.
  explicit State(std::uint32_t r) : rate(r), frames(key_bins(r)) { reduced.reserve(kN); }

  std::uint32_t rate;
  ChromaFrames frames;
  std::size_t samples = 0;
  double partial = 0.0;          // the sum of the reduced sample under way
  std::uint32_t in_partial = 0;  // and how many samples it holds
  std::vector<double> reduced;   // the frame being filled
};

KeyStream::KeyStream(std::uint32_t rate) : state_(std::make_unique<State>(rate)) {}
// The destructor and moves are defaulted here, where State is complete, as unique_ptr needs to
// delete it. A moved-from stream has no state and must not be fed or finished.
KeyStream::~KeyStream() = default;
KeyStream::KeyStream(KeyStream&&) noexcept = default;
KeyStream& KeyStream::operator=(KeyStream&&) noexcept = default;

void KeyStream::feed(std::span<const float> mono) {
  State& st = *state_;
  const KeyBins& bins = st.frames.bins;
  const std::uint32_t d = bins.decimation;
  const bool reads = st.rate != 0 && bins.k_max >= bins.k_min;
  st.samples += mono.size();
  if (!reads) return;
  for (const float v : mono) {
    st.partial += v;
    // The partial sum outlives the call, so a group of samples may straddle two pieces without
    // changing the result.
    if (++st.in_partial < d) continue;
    st.reduced.push_back(st.partial / static_cast<double>(d));
    st.partial = 0.0;
    st.in_partial = 0;
    if (st.reduced.size() < kN) continue;
    st.frames.add(st.reduced.data());
    // The second half stays as the first half of the next frame.
    st.reduced.erase(st.reduced.begin(), st.reduced.begin() + kKeyHop);
  }
}

std::optional<KeyEstimate> KeyStream::finish() {
  State& st = *state_;
  // At 44100 Hz this asks for 220500 samples. Widening before the multiplication keeps high rates
  // from overflowing 32 bits.
  if (st.rate == 0 || st.samples < 5 * static_cast<std::size_t>(st.rate)) return std::nullopt;
  return st.frames.key();
}

std::optional<KeyEstimate> detect_key_plain(std::span<const float> x, std::uint32_t rate) {
  if (rate == 0 || x.size() < 5 * static_cast<std::size_t>(rate)) return std::nullopt;
  ChromaFrames frames(key_bins(rate));
  const std::size_t d = frames.bins.decimation;
  // The division drops an incomplete last group, just as the stream leaves its unfinished partial
  // sum unused.
  std::vector<double> reduced(x.size() / d);
  for (std::size_t i = 0; i < reduced.size(); ++i) {
    double sum = 0.0;
    for (std::size_t k = 0; k < d; ++k) sum += x[d * i + k];
    reduced[i] = sum / static_cast<double>(d);
  }
  if (reduced.size() < kN || frames.bins.k_max < frames.bins.k_min) return std::nullopt;
  for (std::size_t start = 0; start + kN <= reduced.size(); start += kKeyHop) {
    frames.add(&reduced[start]);
  }
  return frames.key();
}

}  // namespace orv::dj
