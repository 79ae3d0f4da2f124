// The acoustic fingerprint of a file as identification makes it (decode and convert the first
// 120 s, count the rest, fingerprint), next to Debian's fpcalc on the same files in the same run:
// BM_FingerprintFileBesideFpcalc runs fpcalc and then the fingerprint in every iteration and
// reports their ratio ("vs_fpcalc", within 1.2 is the aim) on the same load of the machine, in
// wall time and in processor time ("vs_fpcalc_cpu"); BM_FingerprintMp3BesideFpcalc the same on
// MP3s of the same audio. Both also report how many of the raw values of the fingerprint that
// identification sends differ from fpcalc's ("raw_values_differing" of "raw_values"), and
// BM_FingerprintWideStereoAgreesWithFpcalc the same alone on files whose two channels differ.
// BM_FingerprintWholeDecode is the way before (decode the whole file, then convert its first
// 120 s), BM_FingerprintSamples the fingerprinting alone. The counter "s_per_audio_minute" is the
// time per minute of the file's audio. The fpcalc runs are skipped when the tool is not installed
// (libchromaprint-tools).
#include <benchmark/benchmark.h>
#include <chromaprint.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "dj/identify/fingerprint.hpp"
#include "dj/source/track_decoder.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

constexpr std::uint32_t kRate = 44100;

const std::filesystem::path& work_dir() {
  static testing::TempDir dir;
  return dir.path();
}

// A generated file of that many minutes, made once.
const std::filesystem::path& file_of(int minutes) {
  static std::map<int, std::filesystem::path> files;
  auto [it, added] = files.try_emplace(minutes);
  if (added) {
    it->second = work_dir() / ("melody_" + std::to_string(minutes) + "min.wav");
    testing::write_wav(it->second, testing::stereo_melody(kRate, 60.0 * minutes, 11), 2, kRate);
  }
  return it->second;
}

void per_audio_minute(benchmark::State& state, int minutes) {
  state.counters["s_per_audio_minute"] = benchmark::Counter(
      minutes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The fingerprint text of the file as identification makes it; empty on a failure.
std::string fingerprint_text(const std::filesystem::path& path) {
  auto made = fingerprint_file(path);
  return made && made->text ? *made->text : std::string();
}

void BM_FingerprintFile(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto& path = file_of(minutes);
  std::size_t length = 0;
  for (auto _ : state) {
    const std::string text = fingerprint_text(path);
    if (text.empty()) {
      state.SkipWithError("fingerprint failed");
      return;
    }
    length = text.size();
    benchmark::DoNotOptimize(text);
  }
  per_audio_minute(state, minutes);
  state.counters["fingerprint_chars"] = static_cast<double>(length);
}
BENCHMARK(BM_FingerprintFile)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FingerprintWholeDecode(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto& path = file_of(minutes);
  const auto whole_decode = [&]() -> std::string {
    auto track = decode_audio_file(path);
    if (!track) return {};
    auto text = fingerprint_pcm(fingerprint_input(*track), track->sample_rate);
    return text ? *text : std::string();
  };
  const std::string expected = whole_decode();
  if (expected.empty() || expected != fingerprint_text(path)) {
    state.SkipWithError("the two ways gave different fingerprints");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(whole_decode());
  per_audio_minute(state, minutes);
}
BENCHMARK(BM_FingerprintWholeDecode)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

bool have_fpcalc() {
  return std::system("fpcalc -version > /dev/null 2>&1") == 0;
}

std::string fpcalc_command(const std::filesystem::path& path) {
  return "fpcalc '" + path.string() + "' > /dev/null 2>&1";
}

double children_cpu_s() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_s() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// fpcalc's raw fingerprint of the file; empty when it gave none.
std::vector<std::uint32_t> fpcalc_raw(const std::filesystem::path& path) {
  FILE* p = ::popen(("fpcalc -raw '" + path.string() + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return {};
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  ::pclose(p);
  std::vector<std::uint32_t> out;
  const auto at = text.find("FINGERPRINT=");
  if (at == std::string::npos) return out;
  const char* c = text.c_str() + at + 12;
  while (*c >= '0' && *c <= '9') {
    char* after = nullptr;
    out.push_back(static_cast<std::uint32_t>(std::strtoul(c, &after, 10)));
    c = *after == ',' ? after + 1 : after;
  }
  return out;
}

// The raw values of a fingerprint text, as the fingerprinting library reads it back.
std::vector<std::uint32_t> raw_of_text(const std::string& text) {
  std::uint32_t* raw = nullptr;
  int size = 0;
  int algorithm = 0;
  std::vector<std::uint32_t> out;
  if (chromaprint_decode_fingerprint(text.data(), static_cast<int>(text.size()), &raw, &size,
                                     &algorithm, 1) != 0 &&
      raw != nullptr) {
    out.assign(raw, raw + size);
  }
  if (raw != nullptr) chromaprint_dealloc(raw);
  return out;
}

// How far the fingerprint identification sends for the file is from fpcalc's: the raw values that
// differ (0 is the aim), of how many; -1 when the two have different lengths or either failed.
void agreement_with_fpcalc(benchmark::State& state, const std::filesystem::path& path) {
  const auto theirs = fpcalc_raw(path);
  const auto ours = raw_of_text(fingerprint_text(path));
  double differing = -1;
  if (!theirs.empty() && ours.size() == theirs.size()) {
    differing = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) differing += ours[i] != theirs[i];
  }
  state.counters["raw_values"] = static_cast<double>(theirs.size());
  state.counters["raw_values_differing"] = differing;
}

// Each iteration runs fpcalc and then the fingerprint; the time is the fingerprint's.
void fingerprint_beside_fpcalc(benchmark::State& state, const std::filesystem::path& path) {
  agreement_with_fpcalc(state, path);
  const std::string cmd = fpcalc_command(path);
  using Clock = std::chrono::steady_clock;
  double fpcalc_s = 0, ours_s = 0, fpcalc_cpu = 0, ours_cpu = 0;
  for (auto _ : state) {
    const double children0 = children_cpu_s();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(std::system(cmd.c_str()));
    const auto t1 = Clock::now();
    const double children1 = children_cpu_s();
    const double cpu0 = thread_cpu_s();
    const std::string text = fingerprint_text(path);
    const double cpu1 = thread_cpu_s();
    const auto t2 = Clock::now();
    if (text.empty()) {
      state.SkipWithError("fingerprint failed");
      return;
    }
    fpcalc_s += std::chrono::duration<double>(t1 - t0).count();
    ours_s += std::chrono::duration<double>(t2 - t1).count();
    fpcalc_cpu += children1 - children0;
    ours_cpu += cpu1 - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["fpcalc_ms"] =
      benchmark::Counter(1000 * fpcalc_s, benchmark::Counter::kAvgIterations);
  state.counters["vs_fpcalc"] = benchmark::Counter(fpcalc_s > 0 ? ours_s / fpcalc_s : 0);
  // The same in processor time (fpcalc's as a child's), which a busy machine disturbs less.
  state.counters["fpcalc_cpu_ms"] =
      benchmark::Counter(1000 * fpcalc_cpu, benchmark::Counter::kAvgIterations);
  state.counters["cpu_ms"] =
      benchmark::Counter(1000 * ours_cpu, benchmark::Counter::kAvgIterations);
  state.counters["vs_fpcalc_cpu"] = benchmark::Counter(fpcalc_cpu > 0 ? ours_cpu / fpcalc_cpu : 0);
}

void BM_FingerprintFileBesideFpcalc(benchmark::State& state) {
  if (!have_fpcalc()) {
    state.SkipWithError("fpcalc (libchromaprint-tools) is not installed");
    return;
  }
  fingerprint_beside_fpcalc(state, file_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_FingerprintFileBesideFpcalc)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->UseManualTime();

// The same files as MP3 (192 kbit/s, made by Debian's ffmpeg), where decoding costs more than
// reading PCM and only the opening is decoded.
void BM_FingerprintMp3BesideFpcalc(benchmark::State& state) {
  if (!have_fpcalc() || std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
    state.SkipWithError("fpcalc (libchromaprint-tools) or ffmpeg is not installed");
    return;
  }
  const int minutes = static_cast<int>(state.range(0));
  const auto mp3 = work_dir() / ("melody_" + std::to_string(minutes) + "min.mp3");
  if (!std::filesystem::exists(mp3)) {
    const std::string make = "ffmpeg -v error -y -i '" + file_of(minutes).string() +
                             "' -c:a libmp3lame -b:a 192k '" + mp3.string() + "' > /dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("ffmpeg could not make the MP3");
      return;
    }
  }
  fingerprint_beside_fpcalc(state, mp3);
}
BENCHMARK(BM_FingerprintMp3BesideFpcalc)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->UseManualTime();

// Agreement alone, on 80-second files whose channels differ (seeded noise on each): 16-bit at
// 11025, 22050, 44100 and 48000 Hz, 32-bit float at 22050 and 44100 Hz, and MP3 at 44100 Hz made
// from the 16-bit file. The argument is the kind, the seed is fixed per kind.
void BM_FingerprintWideStereoAgreesWithFpcalc(benchmark::State& state) {
  if (!have_fpcalc() || std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
    state.SkipWithError("fpcalc (libchromaprint-tools) or ffmpeg is not installed");
    return;
  }
  struct Kind {
    std::uint32_t rate;
    bool float32;
    bool mp3;
    unsigned seed;
  };
  constexpr Kind kKinds[] = {{11025, false, false, 25}, {22050, false, false, 3},
                             {44100, false, false, 18}, {48000, false, false, 5},
                             {22050, true, false, 14},  {44100, true, false, 7},
                             {44100, false, true, 18}};
  const Kind k = kKinds[state.range(0)];
  const std::string name = "wide_" + std::to_string(k.rate) + (k.float32 ? "_f32" : "_s16") + "_" +
                           std::to_string(k.seed);
  const auto wav = work_dir() / (name + ".wav");
  if (!std::filesystem::exists(wav))
    testing::write_wav(wav, testing::wide_stereo_melody(k.rate, 80, k.seed), 2, k.rate, k.float32);
  auto path = wav;
  if (k.mp3) {
    path = work_dir() / (name + ".mp3");
    const std::string make = "ffmpeg -v error -y -i '" + wav.string() +
                             "' -c:a libmp3lame -b:a 192k '" + path.string() + "' > /dev/null 2>&1";
    if (!std::filesystem::exists(path) && std::system(make.c_str()) != 0) {
      state.SkipWithError("ffmpeg could not make the MP3");
      return;
    }
  }
  for (auto _ : state) agreement_with_fpcalc(state, path);
  state.SetLabel(path.filename().string());
}
BENCHMARK(BM_FingerprintWideStereoAgreesWithFpcalc)
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The fingerprinting alone, on samples already decoded and converted.
void BM_FingerprintSamples(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  auto track = decode_audio_file(file_of(minutes));
  if (!track) {
    state.SkipWithError("decode failed");
    return;
  }
  const auto input = fingerprint_input(*track);
  for (auto _ : state) benchmark::DoNotOptimize(fingerprint_pcm(input, track->sample_rate));
  per_audio_minute(state, minutes);
}
BENCHMARK(BM_FingerprintSamples)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FpcalcFile(benchmark::State& state) {
  if (!have_fpcalc()) {
    state.SkipWithError("fpcalc (libchromaprint-tools) is not installed");
    return;
  }
  const int minutes = static_cast<int>(state.range(0));
  const std::string cmd = fpcalc_command(file_of(minutes));
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  per_audio_minute(state, minutes);
}
BENCHMARK(BM_FpcalcFile)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orv::dj

BENCHMARK_MAIN();
