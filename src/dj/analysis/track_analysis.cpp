/*
 * Cuts a track into fixed slices and runs waveform, tempo and key analysis over each on the TBB
 * pool while the caller gathers the next. The calling thread fills one buffer while a single
 * background task reads the other. run_slice swaps them only after waiting for the task before, so
 * slices reach the three streams in track order. A decoded track in memory and a file being
 * decoded both take this path.
 */
#include "dj/analysis/track_analysis.hpp"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace orv::dj {

TrackAnalyzer::TrackAnalyzer(std::uint32_t rate)
    : rate_(rate), waveform_(rate), tempo_(rate), key_(rate) {
  slice_.reserve(2 * kSliceFrames);
  running_.reserve(2 * kSliceFrames);
  mono_.reserve(kSliceFrames);
}

TrackAnalyzer::~TrackAnalyzer() {
  // An analysis left unfinished (the decode failed or was stopped) is waited for; what it
  // failed with no longer matters.
  try {
    group_.wait();
  } catch (...) {
  }
}

// A piece may end anywhere, even between left and right, because samples gather until the slice is
// full: of 100000 floats, 65536 start one slice and 34464 wait for the next call.
void TrackAnalyzer::feed(std::span<const float> x) {
  while (!x.empty()) {
    const std::size_t room = 2 * kSliceFrames - slice_.size();
    const std::size_t take = std::min(room, x.size());
    slice_.insert(slice_.end(), x.begin(), x.begin() + static_cast<std::ptrdiff_t>(take));
    x = x.subspan(take);
    if (slice_.size() == 2 * kSliceFrames) run_slice();
  }
}

void TrackAnalyzer::feed(std::span<const std::int16_t> x) {
  while (!x.empty()) {
    const std::size_t room = 2 * kSliceFrames - slice_.size();
    const std::size_t take = std::min(room, x.size());
    for (std::size_t i = 0; i < take; ++i) slice_.push_back(static_cast<float>(x[i]) / 32768.0f);
    x = x.subspan(take);
    if (slice_.size() == 2 * kSliceFrames) run_slice();
  }
}

void TrackAnalyzer::analyse(const std::vector<float>& slice) {
  const std::size_t frames = slice.size() / 2;
  mono_.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    mono_[i] = (slice[2 * i] + slice[2 * i + 1]) * 0.5f;
  }
  // Tempo and key both read mono_, so the mix has to be complete before they start.
  tbb::parallel_invoke(
      [&] { waveform_.feed(slice); },
      [&] { tbb::parallel_invoke([&] { tempo_.feed(mono_); }, [&] { key_.feed(mono_); }); });
}

void TrackAnalyzer::run_slice() {
  if (slice_.empty()) return;
  // The running task still reads running_, so the swap must wait; an exception thrown by that task
  // comes out here.
  group_.wait();
  frames_ += slice_.size() / 2;
  running_.swap(slice_);
  slice_.clear();
  group_.run([this] { analyse(running_); });
}

TrackAnalysis TrackAnalyzer::finish() {
  // Sends off a part-filled last slice; the streams may be finished only once their last feed has
  // returned.
  run_slice();
  group_.wait();
  TrackAnalysis out;
  if (frames_ == 0 || rate_ == 0) return out;
  tbb::parallel_invoke([&] { out.waveform = waveform_.finish(); },
                       [&] {
                         tbb::parallel_invoke([&] { out.tempo = tempo_.finish(); },
                                              [&] { out.key = key_.finish(); });
                       });
  out.duration_secs = static_cast<double>(frames_) / static_cast<double>(rate_);
  return out;
}

TrackAnalysis analyze_audio(const DecodedTrack& track) {
  if (track.frames() == 0 || track.sample_rate == 0) return {};
  TrackAnalyzer analyzer(track.sample_rate);
  analyzer.feed(std::span<const float>(track.samples.data(), 2 * track.frames()));
  return analyzer.finish();
}

std::expected<TrackAnalysis, DecodeError> analyze_audio_file(const std::filesystem::path& path,
                                                             const std::atomic<bool>* stop) {
  std::optional<TrackAnalyzer> analyzer;
  auto length = decode_audio_stream(
      path,
      [&](const StereoBlock& block, std::uint32_t rate) {
        // The rate is known only when the first block arrives, and that rate then serves the whole
        // file.
        if (!analyzer) analyzer.emplace(rate);
        if (block.sixteen.empty()) {
          analyzer->feed(block.floats);
        } else {
          analyzer->feed(block.sixteen);
        }
      },
      stop);
  if (!length) return std::unexpected(length.error());
  if (!analyzer) return TrackAnalysis{};
  return analyzer->finish();
}

}  // namespace orv::dj
