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

// The spectrum is read as its peaks: a bin higher than both neighbours and this many times the
// mean of the 13 bins around it is a tone; the drums' broadband noise in between, which would
// otherwise lift every pitch class alike and bury a chord's third, is left out.
constexpr double kPeakOverNoise = 2.0;
constexpr std::size_t kNoiseHalfWidth = 6;
// Tones from here count (the lowest bass notes; the pitch classes' bins start at 55 Hz).
constexpr double kLowestToneHz = 40.0;
// A peak within a third of a semitone of three or five times a lower peak at least a third as
// strong is taken for that tone's harmonic (a fifth or a major third above it) and left out:
// counted, the harmonics of every chord lean the key towards its dominant.
constexpr double kHarmonicTolerance = 1.0 / 36.0;  // in octaves
constexpr double kHarmonicShare = 3.0;
// The bass line is counted apart so that its loud roots do not drown the chords; its share of
// the profile is half the chords'. Each frame's bass note is the lowest tone that is at least
// this share as strong as the strongest tone within the octave above it (a chord's lower tones
// lie there too, however low it is voiced), and what lies within a quarter of a semitone above
// it is the bass's too; the tones sounding above it are the chord's. No fixed frequency tells
// them apart: a pad voiced from C3 lies wholly below where a bass from E1 may walk up to.
constexpr double kBassWeight = 0.5;
constexpr double kBassNoteShare = 0.5;
// Fainter tones than this share of the frame's loudest (a kick's rumble) are no bass note.
constexpr double kBassFloorShare = 0.25;
// A lowest tone with another within this ratio above it (a fifth and a quarter of a semitone)
// is the bottom of a chord sounding without its bass, not a bass note.
const double kChordSpan = 1.5 * std::exp2(1.0 / 48.0);
const double kBassNoteTolerance = std::exp2(1.0 / 48.0);
// The final chord: the last frames back from the end while each matches the ones after it (a
// profile correlation of at least this), from one second up to twelve.
constexpr double kFinalMatch = 0.6;
// A closing frame with less than this share of the median frame energy is a tail (see below).
constexpr double kTailShare = 1.0 / 30.0;
constexpr double kFinalMinSecs = 1.0;
constexpr double kFinalMaxSecs = 12.0;
// How much the final chord's match with a key's tonic triad adds to the key's profile
// correlation: songs come to rest on the tonic, and it tells a key from its dominant or its
// relative when their scales share most notes.
constexpr double kFinalWeight = 0.5;
// A final chord correlating at least this with a tonic triad closes on that tonic.
constexpr double kClosingOnTonic = 0.8;

// Krumhansl-Kessler probe-tone profiles, tonic first.
constexpr std::array<double, 12> kMajor = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                           2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                           2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr const char* kMajorCodes[12] = {"8B", "3B", "10B", "5B",  "12B", "7B",
                                         "2B", "9B", "4B",  "11B", "6B",  "1B"};
constexpr const char* kMinorCodes[12] = {"5A",  "12A", "7A", "2A", "9A", "4A",
                                         "11A", "6A",  "1A", "8A", "3A", "10A"};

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
    plan = fftw_plan_dft_1d(static_cast<int>(kN), in.get(), out.get(), FFTW_FORWARD, FFTW_ESTIMATE);
  }
  return plan;
}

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
  return den <= 1e-12 ? 0.0 : num / den;
}

using Chroma = std::array<double, 12>;

Chroma normalized(Chroma c) {
  double norm = 0.0;
  for (double v : c) norm += v * v;
  if (norm > 0.0) {
    norm = std::sqrt(norm);
    for (double& v : c) v /= norm;
  }
  return c;
}

int pitch_class_of(double hz) {
  const auto semis = static_cast<int>(std::lround(12.0 * std::log2(hz / 440.0)));
  return ((semis + 9) % 12 + 12) % 12;
}

struct Tone {
  double hz;
  double magnitude;
};

// The tones of one magnitude spectrum between `lo` and `hi` (bins), lowest first, their
// frequencies refined by a parabola through the peak.
void find_tones(const std::vector<double>& mag, std::size_t lo, std::size_t hi, double df,
                std::vector<Tone>& tones) {
  tones.clear();
  for (std::size_t k = std::max(lo, kNoiseHalfWidth); k <= hi; ++k) {
    if (!(mag[k] > mag[k - 1] && mag[k] >= mag[k + 1])) continue;
    double local = 0.0;
    for (std::size_t j = k - kNoiseHalfWidth; j <= k + kNoiseHalfWidth; ++j) local += mag[j];
    local /= static_cast<double>(2 * kNoiseHalfWidth + 1);
    if (!(mag[k] > kPeakOverNoise * local)) continue;
    const double d = mag[k - 1] - 2.0 * mag[k] + mag[k + 1];
    const double delta =
        std::fabs(d) > 1e-12 ? std::clamp(0.5 * (mag[k - 1] - mag[k + 1]) / d, -0.5, 0.5) : 0.0;
    tones.push_back({(static_cast<double>(k) + delta) * df, mag[k]});
  }
}

// Whether `t` is the third or fifth harmonic of a lower tone that is strong enough.
bool is_harmonic(const Tone& t, const std::vector<Tone>& tones) {
  for (const Tone& low : tones) {
    if (low.hz >= t.hz / 2.5) break;
    if (low.magnitude * kHarmonicShare < t.magnitude) continue;
    for (double h : {3.0, 5.0}) {
      if (std::fabs(std::log2(t.hz / (h * low.hz))) < kHarmonicTolerance) return true;
    }
  }
  return false;
}

// A frame's bass note (see kBassNoteShare); of zero strength in a frame without one.
Tone bass_note(const std::vector<Tone>& tones) {
  double loudest = 0.0;
  for (const Tone& t : tones) loudest = std::max(loudest, t.magnitude);
  const auto counts = [&](const Tone& t) {
    return t.magnitude >= kBassFloorShare * loudest && !is_harmonic(t, tones);
  };
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const Tone& t = tones[i];
    if (!counts(t)) continue;
    double strongest = t.magnitude;
    bool close = false;  // a tone within a fifth above: t is the lowest of a chord's tones
    for (std::size_t j = i + 1; j < tones.size() && tones[j].hz < 2.0 * t.hz; ++j) {
      if (is_harmonic(tones[j], tones)) continue;
      strongest = std::max(strongest, tones[j].magnitude);
      if (tones[j].hz > t.hz * kBassNoteTolerance && tones[j].hz < t.hz * kChordSpan &&
          tones[j].magnitude >= kBassFloorShare * loudest) {
        close = true;
      }
    }
    if (t.magnitude < kBassNoteShare * strongest) continue;
    return close ? Tone{0.0, 0.0} : t;
  }
  return {0.0, 0.0};
}

// How much of `t` is the bass line of `note`: the note itself and what lies below it; and an
// octave of it no stronger than a bright bass's harmonic there (a saw's: 1/n of the note at the
// n-th harmonic). A louder octave is a chord tone doubling the bass.
double bass_share(const Tone& t, const Tone& note) {
  if (!(note.magnitude > 0.0)) return 0.0;
  if (t.hz <= note.hz * kBassNoteTolerance) return t.magnitude;
  const double octaves = std::log2(t.hz / note.hz);
  const double whole = std::round(octaves);
  if (whole > 3.0 || std::fabs(octaves - whole) >= kHarmonicTolerance) return 0.0;
  return t.magnitude <= note.magnitude / std::exp2(whole) ? t.magnitude : 0.0;
}

// The last frames that hold one chord (see kFinalMatch), each pitch class at its median over
// them: what the chord holds, not what a walking bass or a fill passes through on the way.
Chroma final_chord(const std::vector<Chroma>& frames, double frames_per_sec) {
  Chroma sum{};
  const auto least = static_cast<std::size_t>(kFinalMinSecs * frames_per_sec);
  const auto most = static_cast<std::size_t>(kFinalMaxSecs * frames_per_sec);
  std::size_t taken = 0;
  for (std::size_t i = frames.size(); i > 0 && taken < most; --i, ++taken) {
    const Chroma& f = frames[i - 1];
    if (taken >= least) {
      if (pearson(f, sum, 0) < kFinalMatch) break;
    }
    for (std::size_t c = 0; c < 12; ++c) sum[c] += f[c];
  }
  if (taken == 0) return sum;
  Chroma held{};
  std::vector<double> values(taken);
  for (std::size_t c = 0; c < 12; ++c) {
    for (std::size_t j = 0; j < taken; ++j) values[j] = frames[frames.size() - 1 - j][c];
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(taken / 2);
    std::nth_element(values.begin(), mid, values.end());
    held[c] = *mid;
  }
  // A final chord no pitch class of which holds through half its frames is read as its sum.
  const bool any = std::any_of(held.begin(), held.end(), [](double v) { return v > 0.0; });
  return any ? held : sum;
}

}  // namespace

std::string camelot_code(int pitch_class, bool minor) {
  const int pc = ((pitch_class % 12) + 12) % 12;
  return minor ? kMinorCodes[pc] : kMajorCodes[pc];
}

KeyBins key_bins(std::uint32_t rate) {
  KeyBins b;
  const double d = std::round(static_cast<double>(rate) / 11025.0);
  b.decimation = d < 1.0 ? 1 : static_cast<std::uint32_t>(d);
  b.reduced_rate = static_cast<double>(rate) / b.decimation;
  const double df = b.reduced_rate / static_cast<double>(kN);
  b.k_min = static_cast<std::size_t>(std::ceil(55.0 / df));
  b.k_max = std::min<std::size_t>(static_cast<std::size_t>(std::floor(1760.0 / df)), kN / 2);
  return b;
}

std::optional<KeyEstimate> key_from_chroma(const std::array<double, 12>& chroma,
                                           const std::array<double, 12>& final_chord) {
  static constexpr std::array<double, 12> kMajorTriad = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  static constexpr std::array<double, 12> kMinorTriad = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
  double profile[24], score[24];
  for (int t = 0; t < 12; ++t) {
    profile[t] = pearson(chroma, kMajor, t);
    profile[12 + t] = pearson(chroma, kMinor, t);
    // A silent or flat final chord correlates with no triad and adds nothing.
    score[t] = profile[t] + kFinalWeight * pearson(final_chord, kMajorTriad, t);
    score[12 + t] = profile[12 + t] + kFinalWeight * pearson(final_chord, kMinorTriad, t);
  }
  int best = 0;
  for (int i = 1; i < 24; ++i) {
    if (score[i] > score[best]) best = i;
  }
  double runner = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 24; ++i) {
    if (i != best) runner = std::max(runner, score[i]);
  }
  // A minor song that leans on its harmonic-minor dominant (a major chord with the raised
  // leading tone) correlates with its own profile below the threshold; the profile of that
  // dominant's major key stands in for it when the song closes on the minor tonic chord.
  const bool minor_on_its_dominant =
      best >= 12 && profile[(best - 12 + 7) % 12] >= 0.5 &&
      pearson(final_chord, kMinorTriad, best - 12) >= kClosingOnTonic;
  if (!(profile[best] >= 0.5) && !minor_on_its_dominant) return std::nullopt;
  // A song that comes to rest on a plain tonic chord of a key its notes fit is in that key,
  // however much of it the dominant or the mediant fills (a I iii V V progression has more of
  // its dominant's scale than its own).
  for (int i = 0; i < 24; ++i) {
    const double closing = pearson(final_chord, i < 12 ? kMajorTriad : kMinorTriad, i % 12);
    if (i != best && closing >= kClosingOnTonic && profile[i] >= 0.5 &&
        closing > pearson(final_chord, best < 12 ? kMajorTriad : kMinorTriad, best % 12)) {
      runner = score[best];
      best = i;
    }
  }
  const bool with_final =
      std::any_of(final_chord.begin(), final_chord.end(), [](double v) { return v != 0.0; });
  const double scale = with_final ? 1.0 + kFinalWeight : 1.0;
  KeyEstimate k;
  k.key_camelot = camelot_code(best % 12, best >= 12);
  k.key_confidence = static_cast<float>(std::clamp(4.0 * (score[best] - runner) / scale, 0.0, 1.0));
  return k;
}

std::optional<KeyEstimate> detect_key(std::span<const float> x, std::uint32_t rate) {
  KeyStream stream(rate);
  stream.feed(x);
  return stream.finish();
}

// The mix reduced to about 11 kHz (the mean of each `decimation` samples) as it goes by, and
// each 4096-sample frame of it, every 2048, read into its chords' and bass's pitch classes once
// it is whole.
struct KeyStream::State {
  explicit State(std::uint32_t r) : rate(r), bins(key_bins(r)), window(kN) {
    df = bins.reduced_rate / static_cast<double>(kN);
    lowest = static_cast<std::size_t>(std::ceil(kLowestToneHz / df));
    // The noise mean around the highest bin reads past it; the pitch classes end at 1760 Hz,
    // well below half the reduced rate.
    highest = std::min(bins.k_max, kN / 2 - kNoiseHalfWidth - 1);
    for (std::size_t k = 0; k < kN; ++k) {
      const double s =
          std::sin(std::numbers::pi * static_cast<double>(k) / static_cast<double>(kN));
      window[k] = s * s;
    }
    reduced.reserve(kN);
  }

  void frame_of(const double* r) {
    double energy = 0.0;
    for (std::size_t k = 0; k < kN; ++k) energy += r[k] * r[k];
    if (!(energy >= 1e-6)) return;
    if (!in) {
      in = complex_buffer();
      out = complex_buffer();
      mag.assign(kN / 2 + 1, 0.0);
    }
    for (std::size_t k = 0; k < kN; ++k) {
      in[k][0] = r[k] * window[k];
      in[k][1] = 0.0;
    }
    fftw_execute_dft(forward_plan(), in.get(), out.get());
    for (std::size_t k = 0; k <= highest + kNoiseHalfWidth; ++k) {
      mag[k] = std::hypot(out[k][0], out[k][1]);
    }
    find_tones(mag, lowest, highest, df, tones);
    Chroma chord{};  // the tones not the bass line's
    const Tone low = bass_note(tones);
    for (const Tone& t : tones) {
      if (is_harmonic(t, tones)) continue;
      const auto pc = static_cast<std::size_t>(pitch_class_of(t.hz));
      const double of_bass = bass_share(t, low);
      bass[pc] += of_bass;
      chord[pc] += t.magnitude - of_bass;
    }
    for (std::size_t c = 0; c < 12; ++c) chords[c] += chord[c];
    frames.push_back(chord);
    energies.push_back(energy);
  }

  std::uint32_t rate;
  KeyBins bins;
  double df = 0.0;
  std::size_t lowest = 0, highest = 0;
  std::vector<double> window;
  std::size_t samples = 0;
  double partial = 0.0;          // the sum of the reduced sample under way
  std::uint32_t in_partial = 0;  // and how many samples it holds
  std::vector<double> reduced;   // the frame being filled
  ComplexBuffer in, out;
  std::vector<double> mag;
  std::vector<Tone> tones;
  Chroma chords{}, bass{};
  std::vector<Chroma> frames;    // each frame's chord, for the final chord
  std::vector<double> energies;  // and its energy
};

KeyStream::KeyStream(std::uint32_t rate) : state_(std::make_unique<State>(rate)) {}
KeyStream::~KeyStream() = default;
KeyStream::KeyStream(KeyStream&&) noexcept = default;
KeyStream& KeyStream::operator=(KeyStream&&) noexcept = default;

void KeyStream::feed(std::span<const float> mono) {
  State& st = *state_;
  const std::uint32_t d = st.bins.decimation;
  const bool reads = st.rate != 0 && st.bins.k_max >= st.bins.k_min;
  st.samples += mono.size();
  if (!reads) return;
  for (const float v : mono) {
    st.partial += v;
    if (++st.in_partial < d) continue;
    st.reduced.push_back(st.partial / static_cast<double>(d));
    st.partial = 0.0;
    st.in_partial = 0;
    if (st.reduced.size() < kN) continue;
    st.frame_of(st.reduced.data());
    st.reduced.erase(st.reduced.begin(), st.reduced.begin() + kKeyHop);
  }
}

std::optional<KeyEstimate> KeyStream::finish() {
  State& st = *state_;
  if (st.rate == 0 || st.samples < 5 * static_cast<std::size_t>(st.rate)) return std::nullopt;
  if (st.bins.k_max < st.bins.k_min) return std::nullopt;
  if (st.frames.empty()) return std::nullopt;
  // The song's last sounds may be the tails of its last notes after the final chord has stopped
  // (a bass note's decay, a cymbal's): the final chord ends at the last frame that is not far
  // quieter than the song's middle level.
  std::vector<double> sorted = st.energies;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  std::size_t end = st.frames.size();
  while (end > 1 && st.energies[end - 1] < kTailShare * *middle) --end;
  st.frames.resize(end);

  const Chroma chord_part = normalized(st.chords), bass_part = normalized(st.bass);
  Chroma chroma{};
  for (std::size_t c = 0; c < 12; ++c) chroma[c] = chord_part[c] + kBassWeight * bass_part[c];
  double norm = 0.0;
  for (double v : chroma) norm += v * v;
  if (!(norm > 0.0)) return std::nullopt;
  chroma = normalized(chroma);
  const Chroma last = final_chord(st.frames, st.bins.reduced_rate / static_cast<double>(kKeyHop));
  return key_from_chroma(chroma, last);
}

std::optional<KeyEstimate> key_from_chroma(const std::array<double, 12>& chroma) {
  return key_from_chroma(chroma, Chroma{});
}

}  // namespace orv::dj
