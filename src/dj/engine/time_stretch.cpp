#include "dj/engine/time_stretch.hpp"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orv::dj {

namespace {

using RubberBand::RubberBandStretcher;

constexpr RubberBandStretcher::Options kCommonOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionChannelsTogether |
    RubberBandStretcher::OptionThreadingNever;

// The finer engine (R3) keeps pitch exact while the tempo changes; its short window keeps the
// latency, and so the priming work, low, and its pitch path runs even at an unchanged pitch so
// that a pitch moving through 1 stays smooth.
//
// The standard engine (R2) with its short window and bins whose phases move independently costs
// a little over half as much; it shifts pitch only when asked to, so at an unchanged pitch, key
// lock's usual case, it runs no resampler at all (which alone halves its work). It resets phases
// at transients only above the range of fundamentals: resetting them everywhere smears held
// tones into a wobble a few percent off their pitch.
RubberBandStretcher::Options options_for(StretchEngine engine) {
  if (engine == StretchEngine::Finer) {
    return kCommonOptions | RubberBandStretcher::OptionEngineFiner |
           RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionPitchHighConsistency;
  }
  return kCommonOptions | RubberBandStretcher::OptionEngineFaster |
         RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionPhaseIndependent |
         RubberBandStretcher::OptionTransientsMixed | RubberBandStretcher::OptionPitchHighQuality;
}

constexpr std::size_t kFifoFrames = 65536;
// Level control: averaging over about 64 calls, then about 1 % of ratio per 1000 frames of error.
constexpr double kLevelSmoothing = 1.0 / 64.0;
constexpr std::size_t kSettleCalls = 64;
constexpr double kLevelGain = 1e-5;
constexpr double kMaxCorrection = 0.02;
// The stretch ratios `seek` and `process` give Rubber Band.
constexpr double kMinRatio = 0.05;
constexpr double kMaxRatio = 20.0;
// The lowest pitch a deck asks of it: half, an octave down by the master's key.
constexpr double kMinPitchScale = 0.5;

}  // namespace

// Rubber Band's reports (errors, and a window it had to allocate while running), as
// "dj: rubberband: ..." lines.
class StretchLog final : public RubberBandStretcher::Logger {
 public:
  void log(const char* text) override { std::fprintf(stderr, "dj: rubberband: %s\n", text); }
  void log(const char* text, double a) override {
    std::fprintf(stderr, "dj: rubberband: %s %g\n", text, a);
  }
  void log(const char* text, double a, double b) override {
    std::fprintf(stderr, "dj: rubberband: %s %g %g\n", text, a, b);
  }
};

const char* stretch_engine_name(StretchEngine engine) {
  return engine == StretchEngine::Finer ? "finer" : "standard";
}

TimeStretch::TimeStretch(std::uint32_t sample_rate, StretchEngine engine)
    : engine_(engine),
      log_(std::make_shared<StretchLog>()),
      rb_(std::make_unique<RubberBandStretcher>(sample_rate == 0 ? 48000 : sample_rate, 2, log_,
                                                options_for(engine), 1.0, 1.0)) {
  rb_->setMaxProcessSize(max_chunk_);
  const std::size_t pad = std::max<std::size_t>(rb_->getPreferredStartPad(), 64);
  // The lookahead that priming builds (input latency + output latency x rate, in input frames)
  // must cover the stretcher's own delay at every rate from 0.4 to 2.1, with room for its output
  // bursts: about two pads of input for the finer engine, and about four for the standard one,
  // whose pad is shorter than the delay it builds up away from a rate of 1.
  const bool finer = engine == StretchEngine::Finer;
  input_latency_ = finer ? pad * 5 / 2 : pad * 4;
  output_latency_ = finer ? pad : pad * 2;
  for (auto& v : planar_in_) v.assign(max_chunk_, 0.0f);
  for (auto& v : planar_out_) v.assign(max_chunk_, 0.0f);
  // The standard engine sizes its window and resampler buffer for the rate and pitch it is given
  // and allocates when they outgrow what it built. Its first sizes hold every rate and pitch a
  // deck can ask for (a rate up to 4.2 times the pitch: 2.1 at half the pitch with key lock, or
  // the deck's rate in both without it), given at most 512 frames per call; larger pieces at a
  // low pitch would make its resampler grow on the audio thread.
  feed_chunk_ = finer ? max_chunk_ : 512;
  // Its output buffers, though, grow (a new buffer, the old one freed) whenever a ratio above
  // any it had, or a lower pitch, needs more room, which the FIFO's correction nudging the ratio
  // up did on the audio thread in a deck's first second of play. They are grown here for the
  // highest ratio and the lowest pitch it will be given; the reset keeps them.
  if (!finer) {
    rb_->setTimeRatio(kMaxRatio);
    rb_->setPitchScale(kMinPitchScale);
    rb_->setTimeRatio(1.0);
    rb_->setPitchScale(1.0);
    rb_->reset();
  }
  fifo_capacity_ = kFifoFrames;
  fifo_.assign(2 * fifo_capacity_, 0.0f);
  held_input_.assign(2 * max_chunk_, 0.0f);
}

TimeStretch::~TimeStretch() = default;

void TimeStretch::reset() {
  rb_->reset();
  holding_ = false;
  held_turns_ = nullptr;
  fifo_head_ = fifo_count_ = 0;
  skip_ = prefix_left_ = 0;
  flushed_ = false;
  level_avg_ = level_target_ = 0.0;
  settle_calls_ = 0;
  tracking_ = false;
}

void TimeStretch::set_transpose(double factor) {
  if (!std::isfinite(factor) || factor <= 0.0) factor = 1.0;
  run_held();  // it was given before the pitch changed
  rb_->setPitchScale(factor);
}

void TimeStretch::seek(const float* input, std::size_t frames, double playback_rate) {
  reset();
  double j = playback_rate;
  if (!std::isfinite(j) || j <= 0.0) j = 1.0;
  j = std::clamp(j, 0.05, 8.0);
  rb_->setTimeRatio(1.0 / j);
  const std::size_t pad = rb_->getPreferredStartPad();
  skip_ = rb_->getStartDelay();
  // The history doubles as the stretcher's start pad, so the audio just after it comes out
  // aligned once the start delay is dropped.
  if (frames < pad) {
    feed(nullptr, pad - frames, true);
    feed(input, frames, false);
  } else {
    feed(input + 2 * (frames - pad), pad, false);
  }
  const auto lead = static_cast<std::size_t>(std::round(static_cast<double>(input_latency_) / j));
  prefix_left_ = std::min(output_latency_ + lead, fifo_capacity_ / 2);
  fifo_push_zeros(prefix_left_);
  drain_stretcher();
}

void TimeStretch::process(const float* input, std::size_t in_frames, float* output,
                          std::size_t out_frames, StretchTurns* turns) {
  run_held();
  if (in_frames > 0 && !flushed_) {
    if (out_frames > 0) {
      const double ratio = static_cast<double>(out_frames) / static_cast<double>(in_frames);
      const double corrected = std::clamp(ratio * drift_correction(), kMinRatio, kMaxRatio);
      if (turns && hold(*turns, input, in_frames, corrected, out_frames)) {
        fifo_pop(output, out_frames);
        held_level_due_ = prefix_left_ == 0;
        return;
      }
      rb_->setTimeRatio(corrected);
    }
    const bool steps = turns && in_frames >= rb_->getSamplesRequired();
    feed(input, in_frames, false);
    if (steps) ++turns->steps_;
  }
  fifo_pop(output, out_frames);
  if (prefix_left_ == 0) track_level();
}

bool TimeStretch::hold(StretchTurns& turns, const float* input, std::size_t in_frames, double ratio,
                       std::size_t out_frames) {
  // Only a call that runs a step is worth holding, and only while the FIFO covers its output.
  // The standard engine runs a step every 256 frames or so, every block alike: there is nothing
  // to spread.
  if (engine_ != StretchEngine::Finer) return false;
  if (in_frames > max_chunk_ || fifo_count_ < out_frames || !turns.should_hold()) return false;
  if (in_frames < rb_->getSamplesRequired()) return false;
  std::copy_n(input, 2 * in_frames, held_input_.data());
  held_frames_ = in_frames;
  held_ratio_ = ratio;
  holding_ = true;
  held_turns_ = &turns;
  ++held_calls_;
  ++turns.due_next_;
  return true;
}

void TimeStretch::run_held() {
  if (!holding_) return;
  holding_ = false;
  rb_->setTimeRatio(held_ratio_);
  feed(held_input_.data(), held_frames_, false);
  if (held_turns_) {
    ++held_turns_->steps_;
    if (held_turns_->due_now_ > 0) --held_turns_->due_now_;
    held_turns_ = nullptr;
  }
  if (held_level_due_) track_level();
}

void TimeStretch::track_level() {
  const double level = static_cast<double>(fifo_count_);
  if (!tracking_) {
    tracking_ = true;
    level_avg_ = level;
  } else {
    level_avg_ += (level - level_avg_) * kLevelSmoothing;
  }
  if (settle_calls_ < kSettleCalls && ++settle_calls_ == kSettleCalls) level_target_ = level_avg_;
}

void TimeStretch::flush(float* output, std::size_t out_frames) {
  run_held();
  if (!flushed_) {
    flushed_ = true;
    float* ptrs[2] = {planar_in_[0].data(), planar_in_[1].data()};
    rb_->process(ptrs, 0, true);
    drain_stretcher();
  }
  fifo_pop(output, out_frames);
}

double TimeStretch::drift_correction() {
  if (settle_calls_ < kSettleCalls) return 1.0;
  // Too much output queued: stretch a little less, and the other way round.
  const double c = (level_avg_ - level_target_) * kLevelGain;
  return 1.0 - std::clamp(c, -kMaxCorrection, kMaxCorrection);
}

void TimeStretch::feed(const float* input, std::size_t frames, bool zeros) {
  float* ptrs[2] = {planar_in_[0].data(), planar_in_[1].data()};
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min(feed_chunk_, frames - done);
    if (zeros) {
      std::fill_n(planar_in_[0].data(), n, 0.0f);
      std::fill_n(planar_in_[1].data(), n, 0.0f);
    } else {
      const float* src = input + 2 * done;
      for (std::size_t i = 0; i < n; ++i) {
        planar_in_[0][i] = src[2 * i];
        planar_in_[1][i] = src[2 * i + 1];
      }
    }
    rb_->process(ptrs, n, false);
    done += n;
    drain_stretcher();
  }
}

void TimeStretch::drain_stretcher() {
  float* ptrs[2] = {planar_out_[0].data(), planar_out_[1].data()};
  for (;;) {
    const int available = rb_->available();
    if (available <= 0) break;
    const std::size_t n =
        rb_->retrieve(ptrs, std::min<std::size_t>(static_cast<std::size_t>(available), max_chunk_));
    if (n == 0) break;
    std::size_t from = 0;
    if (skip_ > 0) {
      from = std::min(skip_, n);
      skip_ -= from;
    }
    for (std::size_t i = from; i < n; ++i) {
      if (fifo_count_ == fifo_capacity_) break;  // cannot happen at sane ratios; drop the excess
      const std::size_t at = (fifo_head_ + fifo_count_) % fifo_capacity_;
      fifo_[2 * at] = planar_out_[0][i];
      fifo_[2 * at + 1] = planar_out_[1][i];
      ++fifo_count_;
    }
  }
}

void TimeStretch::fifo_push_zeros(std::size_t frames) {
  for (std::size_t i = 0; i < frames && fifo_count_ < fifo_capacity_; ++i) {
    const std::size_t at = (fifo_head_ + fifo_count_) % fifo_capacity_;
    fifo_[2 * at] = fifo_[2 * at + 1] = 0.0f;
    ++fifo_count_;
  }
}

void TimeStretch::fifo_pop(float* output, std::size_t frames) {
  const std::size_t n = std::min(frames, fifo_count_);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = (fifo_head_ + i) % fifo_capacity_;
    output[2 * i] = fifo_[2 * at];
    output[2 * i + 1] = fifo_[2 * at + 1];
  }
  fifo_head_ = (fifo_head_ + n) % fifo_capacity_;
  fifo_count_ -= n;
  prefix_left_ -= std::min(prefix_left_, n);
  if (n < frames) {
    std::fill(output + 2 * n, output + 2 * frames, 0.0f);
    if (!flushed_) underruns_ += frames - n;
  }
}

}  // namespace orv::dj
