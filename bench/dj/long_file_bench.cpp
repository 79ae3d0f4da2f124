// Files too long for a deck on the DJ path of the real program (build/orvella, headless): the
// three commands that decode a break-music file, `dj_load_track`, `dj_get_waveform` and
// `dj_analyze_file`, sent at once for the same file, as the interface does when a track is
// dropped on a deck. Each scenario reports
// - `answer_s`: until the last of the three has answered (all of them the too-long refusal);
// - `peak_mib` and `rest_mib`: the program's peak resident memory (VmHWM) over its life, and
//   its resident memory just before the commands;
// `BM_ThreeDecodesOfA96kHz8ChannelFloatWav` sends the three at once for a 2 GiB WAV at 96 kHz,
// 8 channels, 32-bit float (11 min 39 s, within the limit, so all three decode) and reports
// `answer_s`, `peak_mib` and `rest_mib` as above, and `exit_s` for SIGTERM 2 s into them, with
// the decodes and the analyses under way; `BM_ExitDuringLongDecodes` sends SIGTERM 0.3 s into
// the three commands on a 15-minute MP3 (within the limit, so they decode) and reports `exit_s`,
// from SIGTERM to the exit; and `BM_RefuseATwoGiBSparseMp3` sends the three for 2 GiB of nothing
// named .mp3 (a sparse file, as a broken download leaves it) and reports each command's answer
// time (`load_s`, `waveform_s`, `analyze_s`; all of them a refusal), `peak_mib` and `rest_mib`,
// and `exit_s` for SIGTERM 0.1 s into the three.
// The files are generated in a temporary folder: a streamed WAV recording of 2 GiB (3 h 22 min,
// a sparse file whose header states no length), the float WAV (sparse, silence, its length
// stated), and MP3s without the header that states their length, made by joining one 5-minute
// MP3 (`ffmpeg` with LAME) to itself. The scenarios that need ffmpeg are skipped without it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_program.hpp"
#include "support/wav_file.hpp"

namespace orv::dj {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const testing::TempDir& folder() {
  static const testing::TempDir dir;
  return dir;
}

// A header as a streaming recorder leaves it (data size 0xFFFFFFFF), then a hole up to `bytes`.
fs::path streamed_recording(std::uint64_t bytes) {
  const fs::path p = folder().path() / "recording.wav";
  if (!fs::exists(p))
    orv::testing::write_silent_wav(p, {}, static_cast<std::uint32_t>(bytes - 44), false);
  return p;
}

// A float WAV with a header that states its length, silence up to `bytes` (a sparse file).
fs::path surround_float_recording(std::uint64_t bytes) {
  const fs::path p = folder().path() / "surround-96k-f32.wav";
  if (fs::exists(p)) return p;
  const orv::testing::WavFormat format{.channels = 8, .rate = 96000, .bits = 32, .floating = true};
  const std::uint64_t align = format.channels * 4;
  orv::testing::write_silent_wav(p, format,
                                 static_cast<std::uint32_t>((bytes - 44) / align * align));
  return p;
}

// `parts` copies of one 5-minute MP3 (a tone over noise, 192 kbps) without a length header, or
// nothing when ffmpeg cannot make it.
std::optional<fs::path> joined_mp3(int parts) {
  const fs::path part = folder().path() / "part.mp3";
  if (!fs::exists(part)) {
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=44100:duration=300 -f lavfi "
        "-i anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:duration=300 -filter_complex "
        "amix=inputs=2 -ac 2 -c:a libmp3lame -b:a 192k -write_xing 0 '" +
        part.string() + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
  }
  const fs::path p = folder().path() / ("joined-" + std::to_string(parts) + ".mp3");
  if (!fs::exists(p)) {
    std::ofstream out(p, std::ios::binary);
    for (int i = 0; i < parts; ++i) {
      std::ifstream in(part, std::ios::binary);
      out << in.rdbuf();
    }
  }
  return p;
}

// 2 GiB of nothing named .mp3: a sparse file.
fs::path sparse_mp3() {
  const fs::path p = folder().path() / "zeros.mp3";
  if (fs::exists(p)) return p;
  std::ofstream(p).close();
  fs::resize_file(p, std::uint64_t{2} << 30);
  return p;
}

// The three decoding commands for one file at once; answers them in that order, and when asked
// the seconds each took to answer.
std::vector<nlohmann::json> decode_three(bench::HeadlessProgram& p, const fs::path& file,
                                         std::vector<double>* seconds = nullptr) {
  std::vector<nlohmann::json> answers(3);
  std::vector<double> took(3);
  const std::string path = file.string();
  const auto timed = [&](int i, const std::string& command, const nlohmann::json& args) {
    const auto t0 = Clock::now();
    answers[i] = p.call(command, args);
    took[i] = std::chrono::duration<double>(Clock::now() - t0).count();
  };
  std::vector<std::thread> calls;
  calls.emplace_back([&] { timed(0, "dj_load_track", {{"deck", 0}, {"filepath", path}}); });
  calls.emplace_back([&] { timed(1, "dj_get_waveform", {{"filepath", path}}); });
  calls.emplace_back([&] { timed(2, "dj_analyze_file", {{"filepath", path}}); });
  for (auto& t : calls) t.join();
  if (seconds != nullptr) *seconds = took;
  return answers;
}

// The three decodes in a fresh program: their answers, the seconds each took and until the last
// one answered, and the program's memory just before them and at its peak; the program is ended
// after them.
struct Decodes {
  std::vector<nlohmann::json> answers;
  std::vector<double> took;
  double answer_s = 0.0;
  double rest_mib = 0.0;
  double peak_mib = 0.0;
};

Decodes decodes_in_a_fresh_program(const fs::path& file) {
  bench::HeadlessProgram p("");
  (void)p.call("dj_get_snapshot");  // the console answers: start-up is over
  Decodes d;
  d.rest_mib = p.resident_mib();
  const auto t0 = Clock::now();
  d.answers = decode_three(p, file, &d.took);
  d.answer_s = std::chrono::duration<double>(Clock::now() - t0).count();
  d.peak_mib = p.peak_resident_mib();
  (void)p.terminate();
  return d;
}

// True when `wanted` takes every answer; otherwise the benchmark is skipped, saying `what` the
// answer was not.
template <typename Wanted>
bool every_answer(benchmark::State& state, const Decodes& d, const char* what, Wanted wanted) {
  for (const auto& a : d.answers) {
    if (!wanted(a)) {
      const std::string why = std::string(what) + ": " + (a.is_null() ? "none" : a.dump());
      state.SkipWithError(why.c_str());
      return false;
    }
  }
  return true;
}

// The seconds from SIGTERM, sent `after` into the three decodes in a fresh program, to its exit.
double exit_during_decodes(const fs::path& file, std::chrono::milliseconds after) {
  bench::HeadlessProgram p("");
  (void)p.call("dj_get_snapshot");
  std::thread calls([&] { (void)decode_three(p, file); });
  std::this_thread::sleep_for(after);
  const double exit_s = p.terminate();
  calls.join();  // the answers end with the program
  return exit_s;
}

void refusal(benchmark::State& state, const std::optional<fs::path>& file) {
  if (!file) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  double answer_s = 0.0, peak = 0.0, rest = 0.0;
  for (auto _ : state) {
    const Decodes d = decodes_in_a_fresh_program(*file);
    answer_s += d.answer_s;
    peak += d.peak_mib;
    rest += d.rest_mib;
    if (!every_answer(state, d, "not the too-long refusal", [](const nlohmann::json& a) {
          return a.is_object() &&
                 a.value("error", "").starts_with("track is longer than 20 minutes");
        }))
      return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["answer_s"] = answer_s / n;
  state.counters["peak_mib"] = peak / n;
  state.counters["rest_mib"] = rest / n;
}

void BM_RefuseAStreamedRecordingOfTwoGiB(benchmark::State& state) {
  refusal(state, streamed_recording(std::uint64_t{2} << 30));
}
BENCHMARK(BM_RefuseAStreamedRecordingOfTwoGiB)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RefuseA40MinuteMp3WithoutALength(benchmark::State& state) {
  refusal(state, joined_mp3(8));
}
BENCHMARK(BM_RefuseA40MinuteMp3WithoutALength)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ThreeDecodesOfA96kHz8ChannelFloatWav(benchmark::State& state) {
  const fs::path file = surround_float_recording((std::uint64_t{2} << 30) - 1);
  double answer_s = 0.0, peak = 0.0, rest = 0.0, exit_s = 0.0;
  for (auto _ : state) {
    const Decodes d = decodes_in_a_fresh_program(file);
    answer_s += d.answer_s;
    peak += d.peak_mib;
    rest += d.rest_mib;
    if (!every_answer(state, d, "a command failed", [](const nlohmann::json& a) {
          return a.is_object() && !a.contains("error");
        }))
      return;
    exit_s += exit_during_decodes(file, std::chrono::seconds(2));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["answer_s"] = answer_s / n;
  state.counters["peak_mib"] = peak / n;
  state.counters["rest_mib"] = rest / n;
  state.counters["exit_s"] = exit_s / n;
}
BENCHMARK(BM_ThreeDecodesOfA96kHz8ChannelFloatWav)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ExitDuringLongDecodes(benchmark::State& state) {
  const auto file = joined_mp3(3);
  if (!file) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  double exit_s = 0.0;
  for (auto _ : state) exit_s += exit_during_decodes(*file, std::chrono::milliseconds(300));
  state.counters["exit_s"] = exit_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExitDuringLongDecodes)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RefuseATwoGiBSparseMp3(benchmark::State& state) {
  const fs::path file = sparse_mp3();
  double load_s = 0.0, waveform_s = 0.0, analyze_s = 0.0, peak = 0.0, rest = 0.0, exit_s = 0.0;
  for (auto _ : state) {
    const Decodes d = decodes_in_a_fresh_program(file);
    peak += d.peak_mib;
    rest += d.rest_mib;
    load_s += d.took[0];
    waveform_s += d.took[1];
    analyze_s += d.took[2];
    if (!every_answer(state, d, "not a refusal",
                      [](const nlohmann::json& a) { return a.is_object() && a.contains("error"); }))
      return;
    exit_s += exit_during_decodes(file, std::chrono::milliseconds(100));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_s"] = load_s / n;
  state.counters["waveform_s"] = waveform_s / n;
  state.counters["analyze_s"] = analyze_s / n;
  state.counters["peak_mib"] = peak / n;
  state.counters["rest_mib"] = rest / n;
  state.counters["exit_s"] = exit_s / n;
}
BENCHMARK(BM_RefuseATwoGiBSparseMp3)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::dj

BENCHMARK_MAIN();
