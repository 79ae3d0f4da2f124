// The acoustic fingerprint against Debian's fpcalc on the same generated files, and the duration,
// sample conversion and failure rules.
#include "dj/identify/fingerprint.hpp"

#include <chromaprint.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "dj/dj_test_audio.hpp"
#include "dj/source/track_decoder.hpp"

namespace orv::dj {
namespace {

using testing::TempDir;

// Music-like test audio: a tone pair that changes every half second over quiet noise.
std::vector<std::int16_t> melody(std::uint32_t rate, double secs, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const auto frames = static_cast<std::size_t>(secs * rate);
  std::vector<std::int16_t> out(2 * frames);
  double freq = 220.0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % (rate / 2) == 0) freq = 200.0 + static_cast<double>(gen() % 2000);
    const double t = static_cast<double>(i) / rate;
    const double v = 0.4 * std::sin(2 * M_PI * freq * t) + 0.2 * std::sin(3 * M_PI * freq * t) +
                     0.05 * noise(gen);
    out[2 * i] = out[2 * i + 1] = static_cast<std::int16_t>(v * 32767.0);
  }
  return out;
}

// Written as 16-bit PCM holding exactly these samples.
void write_pcm16(const std::filesystem::path& path, const std::vector<std::int16_t>& stereo,
                 std::uint32_t rate) {
  std::vector<float> f(stereo.size());
  for (std::size_t i = 0; i < stereo.size(); ++i) f[i] = static_cast<float>(stereo[i]) / 32767.0f;
  testing::write_wav(path, f, 2, rate);
}

struct Fpcalc {
  std::uint32_t duration = 0;
  std::string fingerprint;
};

// fpcalc's answer for the file, raw or compressed; none when fpcalc cannot be run.
std::optional<Fpcalc> fpcalc(const std::filesystem::path& file, bool raw) {
  const std::string cmd =
      std::string("fpcalc ") + (raw ? "-raw " : "") + "'" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  // fpcalc 1.5 reports the end of a short file as a decoding error (exit code 3) after printing
  // its answer, so the answer counts, not the exit code.
  ::pclose(p);
  Fpcalc out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("DURATION=")) out.duration = std::stoul(line.substr(9));
    if (line.starts_with("FINGERPRINT=")) out.fingerprint = line.substr(12);
  }
  if (out.fingerprint.empty()) return std::nullopt;
  return out;
}

std::vector<std::uint32_t> parse_raw(const std::string& text) {
  std::vector<std::uint32_t> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    out.push_back(static_cast<std::uint32_t>(std::stoul(part)));
  return out;
}

std::string join_raw(const std::vector<std::uint32_t>& raw) {
  std::string out;
  for (auto v : raw) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

bool have_fpcalc() {
  return std::system("fpcalc -version >/dev/null 2>&1") == 0;
}

TEST(Fingerprint, MatchesFpcalcOnTheSameSamples) {
  if (!have_fpcalc()) GTEST_SKIP() << "fpcalc (libchromaprint-tools) is not installed";
  TempDir dir;
  struct Case {
    std::uint32_t rate;
    double secs;
  };
  // Native rate, the two common ones (resampled), and a file longer than the 120 s fingerprinted.
  for (const Case c : {Case{11025, 20}, Case{44100, 30}, Case{48000, 15}, Case{22050, 150}}) {
    SCOPED_TRACE(c.rate);
    const auto samples = melody(c.rate, c.secs, c.rate);
    const auto path = dir.path() / ("m" + std::to_string(c.rate) + ".wav");
    write_pcm16(path, samples, c.rate);
    const std::size_t limit = std::min<std::size_t>(samples.size(), c.rate * 240ull);
    auto raw = raw_fingerprint(std::span(samples).first(limit), c.rate);
    ASSERT_TRUE(raw.has_value()) << display(raw.error());
    const auto reference_raw = fpcalc(path, true);
    const auto reference = fpcalc(path, false);
    ASSERT_TRUE(reference_raw && reference);
    EXPECT_EQ(join_raw(*raw), reference_raw->fingerprint);
    EXPECT_EQ(compress_fingerprint(*raw), reference->fingerprint);
    EXPECT_EQ(reference->duration, static_cast<std::uint32_t>(c.secs));
    EXPECT_EQ(fingerprint_pcm(std::span(samples).first(limit), c.rate).value(),
              reference->fingerprint);
  }
}

TEST(Fingerprint, ADecodedFileGivesFpcalcsFingerprintAndItsWholeDuration) {
  TempDir dir;
  const auto samples = melody(44100, 137, 3);
  const auto path = dir.path() / "song.wav";
  write_pcm16(path, samples, 44100);
  auto track = decode_audio_file(path);
  ASSERT_TRUE(track.has_value());
  const auto input = fingerprint_input(*track);
  EXPECT_EQ(input.size(), 44100u * 240u) << "only the first 120 seconds";
  EXPECT_EQ(fingerprint_duration(*track), 137u);
  // The stored 16-bit samples reach the fingerprinter unchanged, as fpcalc hands them over.
  EXPECT_TRUE(std::equal(input.begin(), input.end(), samples.begin()));
  auto text = fingerprint_pcm(input, track->sample_rate);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("AQ")) << *text;
  EXPECT_EQ(
      text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(fingerprint_pcm(input, track->sample_rate).value(), *text) << "deterministic";
}

bool make_with_ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -v error -y " + args + " > /dev/null 2>&1").c_str()) == 0;
}

// The raw values of a fingerprint text, as the fingerprinting library reads it back.
std::vector<std::uint32_t> raw_of_text(const std::string& text) {
  std::uint32_t* raw = nullptr;
  int size = 0;
  int algorithm = 0;
  std::vector<std::uint32_t> out;
  if (chromaprint_decode_fingerprint(text.data(), static_cast<int>(text.size()), &raw, &size,
                                     &algorithm, 1) != 0 &&
      raw != nullptr)
    out.assign(raw, raw + size);
  if (raw != nullptr) chromaprint_dealloc(raw);
  return out;
}

// Generated files, 16-bit and float, at the fingerprinter's rate and resampled, clipped, mono,
// longer than the 120 s fingerprinted, and with channels that differ (seeded noise on each, seeds
// whose mean of the channels once came out a sub-fingerprint away): the fingerprint identification
// sends is fpcalc's, raw value for raw value; for a 16-bit file also the fingerprint of the
// samples fingerprint_input_of_file gives.
TEST(Fingerprint, FilesGiveFpcalcsFingerprintToTheBit) {
  if (!have_fpcalc()) GTEST_SKIP() << "fpcalc (libchromaprint-tools) is not installed";
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto source = dir.path() / "source.wav";
  write_pcm16(source, melody(44100, 125, 9), 44100);
  const auto quiet = dir.path() / "quiet.wav";
  write_pcm16(quiet, melody(48000, 40, 2), 48000);
  std::vector<std::filesystem::path> files = {source};
  std::set<std::filesystem::path> sixteen = {source};  // the files that decode to 16 bits
  const auto make = [&](const std::filesystem::path& from, const std::string& name,
                        const std::string& codec) {
    const auto path = dir.path() / name;
    ASSERT_TRUE(
        make_with_ffmpeg("-i '" + from.string() + "' " + codec + " '" + path.string() + "'"))
        << name;
    files.push_back(path);
    if (codec.find("s16") != std::string::npos || codec.find("flac") != std::string::npos)
      sixteen.insert(path);
  };
  make(quiet, "song.flac", "-c:a flac");
  make(quiet, "mono.wav", "-ac 1 -c:a pcm_s16le");
  // Floats at the fingerprinter's own rate, one past full scale and clipped.
  make(source, "float.wav", "-ar 11025 -c:a pcm_f32le");
  make(quiet, "loud.wav", "-ar 11025 -af volume=9dB -c:a pcm_f32le");
  make(quiet, "song.ogg", "-ar 11025 -c:a libvorbis -q:a 4");
  struct Wide {
    std::uint32_t rate;
    bool float32;
    unsigned seed;
    double secs;
  };
  for (const Wide w :
       {Wide{11025, false, 25, 80}, Wide{44100, false, 18, 80}, Wide{48000, false, 5, 60},
        Wide{22050, true, 14, 80}, Wide{44100, true, 7, 80}, Wide{48000, true, 3, 130}}) {
    const auto path = dir.path() / ("wide" + std::to_string(w.rate) + (w.float32 ? "f" : "s") +
                                    std::to_string(w.seed) + ".wav");
    testing::write_wav(path, testing::wide_stereo_melody(w.rate, w.secs, w.seed), 2, w.rate,
                       w.float32);
    files.push_back(path);
    if (!w.float32) sixteen.insert(path);
  }
  make(dir.path() / "wide44100s18.wav", "wide.mp3", "-c:a libmp3lame -b:a 192k");
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto reference_raw = fpcalc(path, true);
    ASSERT_TRUE(reference_raw.has_value());
    const auto reference = parse_raw(reference_raw->fingerprint);
    const auto file = fingerprint_file(path);
    ASSERT_TRUE(file.has_value() && file->text.has_value());
    const auto raw = raw_of_text(*file->text);
    ASSERT_EQ(raw.size(), reference.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) differing += raw[i] != reference[i];
    EXPECT_EQ(differing, 0u) << "of " << raw.size() << " sub-fingerprints";
    EXPECT_TRUE(*file->text == fpcalc(path, false).value().fingerprint) << "the compressed text";
    EXPECT_EQ(file->duration, reference_raw->duration);
    if (sixteen.contains(path)) {
      const auto input = fingerprint_input_of_file(path);
      ASSERT_TRUE(input.has_value()) << fmt_decode_error(input.error());
      EXPECT_EQ(raw_fingerprint(input->stereo, input->sample_rate).value(), reference);
    }
  }
}

// Identification decodes only the first 120 s of a file: the same samples, rate, fingerprint and
// whole length as decoding all of it, for files shorter and longer than that, mono and surround,
// MP3 (whose packets carry the encoder's delay and padding) and a stream that states no length.
TEST(Fingerprint, TheOpeningOfAFileGivesWhatTheWholeDecodeGives) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  const auto add = [&](const std::string& name) { return files.emplace_back(dir.path() / name); };
  write_pcm16(add("long.wav"), melody(44100, 137, 3), 44100);
  write_pcm16(add("short.wav"), melody(44100, 30, 4), 44100);
  {
    const auto stereo = melody(22050, 150, 5);
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i] / 32768.0f;
    testing::write_wav(add("mono.wav"), mono, 1, 22050);
    std::vector<float> six;
    for (std::size_t i = 0; i < 125 * 8000; ++i) {
      const float v = mono[i % mono.size()];
      for (float k : {1.0f, -0.5f, 0.25f, 0.5f, -0.75f, 0.1f}) six.push_back(v * k);
    }
    testing::write_wav(add("six.wav"), six, 6, 8000, true);
  }
  if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) {
    ASSERT_TRUE(make_with_ffmpeg(
        " -f lavfi -i 'sine=frequency=330:sample_rate=44100:duration=150' -ac 2 -c:a libmp3lame "
        "-b:a 128k '" +
        add("stereo.mp3").string() + "'"));
    ASSERT_TRUE(make_with_ffmpeg(
        " -f lavfi -i 'sine=frequency=500:sample_rate=48000:duration=131.3' -c:a libmp3lame "
        "-b:a 64k '" +
        add("mono48k.mp3").string() + "'"));
    ASSERT_TRUE(make_with_ffmpeg(
        " -f lavfi -i 'sine=frequency=700:sample_rate=16000:duration=125' -c:a pcm_s16le "
        "-f matroska -live 1 '" +
        add("live.mka").string() + "'"));
  }
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto whole = decode_audio_file(path);
    ASSERT_TRUE(whole.has_value()) << fmt_decode_error(whole.error());
    const auto opening = fingerprint_input_of_file(path);
    ASSERT_TRUE(opening.has_value()) << fmt_decode_error(opening.error());
    EXPECT_EQ(opening->sample_rate, whole->sample_rate);
    EXPECT_TRUE(opening->stereo == fingerprint_input(*whole));
    EXPECT_EQ(opening->duration, fingerprint_duration(*whole));
    const auto streamed = fingerprint_file(path);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(streamed->duration, fingerprint_duration(*whole));
    // Fingerprinted in the decoder's own format: the whole decode's floats, or their 16 bits.
    const bool floats = path.extension() == ".mp3" || path.filename() == "six.wav";
    const std::size_t first = std::min<std::size_t>(
        whole->samples.size(), whole->sample_rate * 2ull * kFingerprintSeconds);
    const auto expected =
        floats ? raw_fingerprint(std::span(whole->samples).first(first), whole->sample_rate)
               : raw_fingerprint(fingerprint_input(*whole), whole->sample_rate);
    ASSERT_TRUE(expected.has_value() && streamed->text.has_value());
    EXPECT_EQ(*streamed->text, compress_fingerprint(*expected));
    const auto length =
        decode_audio_opening(path, kFingerprintSeconds, [](const StereoBlock&, std::uint32_t) {});
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(length->frames, whole->frames());
  }
}

// The same refusals as the whole decode: a missing file, and a track over 20 minutes whether its
// container says so or only its packets do.
TEST(Fingerprint, TheOpeningKeepsTheWholeDecodesRefusals) {
  TempDir dir;
  EXPECT_EQ(fmt_decode_error(fingerprint_input_of_file(dir.path() / "none.wav").error()),
            "io: No such file or directory");
  testing::write_wav(dir.path() / "declared.wav", std::vector<float>(1200 * 1000, 0.1f), 1, 1000);
  EXPECT_EQ(fingerprint_input_of_file(dir.path() / "declared.wav").error().kind,
            DecodeErrorKind::TooLong);
  EXPECT_EQ(fingerprint_file(dir.path() / "declared.wav").error().kind, DecodeErrorKind::TooLong);
  // A file too short or too slow to fingerprint: its duration, and the fingerprinter's reason.
  write_pcm16(dir.path() / "blip.wav", melody(44100, 0.1, 1), 44100);
  const auto blip = fingerprint_file(dir.path() / "blip.wav");
  ASSERT_TRUE(blip.has_value());
  EXPECT_EQ(display(blip->text.error()), "fingerprint error: audio too short to fingerprint");
  testing::write_wav(dir.path() / "low.wav", std::vector<float>(20000, 0.2f), 1, 1000);
  const auto low = fingerprint_file(dir.path() / "low.wav");
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->duration, 20u);
  EXPECT_EQ(display(low->text.error()), "fingerprint error: SampleRateTooLow");
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return;
  const auto live = dir.path() / "live.mka";
  ASSERT_TRUE(
      make_with_ffmpeg("-f lavfi -i anullsrc=r=1000:cl=mono -t 1201 -c:a pcm_s16le -f matroska "
                       "-live 1 '" +
                       live.string() + "'"));
  EXPECT_EQ(fingerprint_input_of_file(live).error().kind, DecodeErrorKind::TooLong);
}

TEST(Fingerprint, DurationRoundsHalvesAwayFromZero) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
    std::uint32_t secs;
  };
  for (const Case c : {Case{1000, 2500, 3}, Case{1000, 2490, 2}, Case{1000, 2499, 2},
                       Case{0, 5000, 0}, Case{1000, 600000, 600}, Case{8000, 0, 0}}) {
    DecodedTrack t;
    t.sample_rate = c.rate;
    t.samples.assign(2 * c.frames, 0.0f);
    EXPECT_EQ(fingerprint_duration(t), c.secs) << c.rate << " " << c.frames;
  }
}

TEST(Fingerprint, SamplesAreScaledRoundedAndClipped) {
  const std::pair<float, std::int16_t> cases[] = {
      {1.5f, 32767},
      {-1.5f, -32768},
      {0.99999f, 32767},  // 32767.67 rounds up to 32768 and is clipped
      {1.0f, 32767},
      {-1.0f, -32768},
      {0.5f, 16384},
      {-0.5f, -16384},
      {2.5f / 32768, 2},  // halves go to the even neighbour
      {3.5f / 32768, 4},
      {-2.5f / 32768, -2},
      {1.49f / 32768, 1},
      {-0.51f / 32768, -1},
      {0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fingerprint_sample(in), out) << in;

  // A stored 16-bit sample gives what its float gives.
  for (int v = -32768; v <= 32767; ++v) {
    const auto x = static_cast<std::int16_t>(v);
    ASSERT_EQ(fingerprint_sample16(x), fingerprint_sample(static_cast<float>(x) / 32768.0f)) << v;
  }

  // A track's samples are converted in runs, to the same values one by one would give.
  DecodedTrack track;
  track.sample_rate = 8000;
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> any(-1.2f, 1.2f);
  for (const auto& c : cases) track.samples.push_back(c.first);
  for (float v : {-std::numeric_limits<float>::infinity(), -0.0f, 1e-40f, -32767.0f / 32768})
    track.samples.push_back(v);
  while (track.samples.size() < 1001) track.samples.push_back(any(gen));
  const auto converted = fingerprint_input(track);
  ASSERT_EQ(converted.size(), track.samples.size());
  for (std::size_t i = 0; i < converted.size(); ++i)
    ASSERT_EQ(converted[i], fingerprint_sample(track.samples[i])) << i << " " << track.samples[i];
}

TEST(Fingerprint, FailuresNameTheirCause) {
  DecodedTrack silent_rate;
  silent_rate.samples.assign(2000, 0.3f);
  EXPECT_TRUE(fingerprint_input(silent_rate).empty());
  EXPECT_EQ(display(fingerprint_pcm(fingerprint_input(silent_rate), 0).error()),
            "fingerprint error: no samples");

  const auto low = melody(1000, 20, 1);
  EXPECT_EQ(display(fingerprint_pcm(low, 1000).error()), "fingerprint error: SampleRateTooLow");
  EXPECT_TRUE(fingerprint_pcm(melody(1002, 20, 1), 1001).has_value()) << "1001 Hz is accepted";

  const auto blip = melody(44100, 0.1, 1);
  EXPECT_EQ(display(fingerprint_pcm(blip, 44100).error()),
            "fingerprint error: audio too short to fingerprint");
}

}  // namespace
}  // namespace orv::dj
