#pragma once
// The deck's effect chain, in processing order: a one-knob low-pass/high-pass filter, a flanger,
// a tempo-synced echo and a reverb. Every level glides; all delay lines are allocated up front.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dj/engine/commands.hpp"
#include "dj/engine/dsp.hpp"

namespace orv::dj {

struct FilterFx {
  Smoother knob;  // -1 .. 0 .. +1, 12 ms
  Smoother wet;
  BiquadCoefs coefs;
  BiquadState state[2][2];  // [section][channel]
  bool engaged = false;
};

struct FlangerFx {
  std::vector<float> line;  // stereo, P frames
  std::size_t write = 0;
  std::size_t mask = 0;
  float feedback[2] = {0.0f, 0.0f};
  float phase = 0.0f;
  Smoother wet;
  Smoother depth;
};

struct EchoFx {
  std::vector<float> line;  // stereo, E frames
  std::size_t write = 0;
  std::size_t mask = 0;
  std::size_t frames = 0;
  float damping[2] = {0.0f, 0.0f};
  Smoother wet;
  Smoother feedback;
  Smoother time;  // in samples, 80 ms glide
};

struct ReverbLine {
  std::vector<float> line;
  std::size_t index = 0;
  float store = 0.0f;  // comb damping store
};

struct ReverbFx {
  ReverbLine combs[2][8];
  ReverbLine allpasses[2][4];
  Smoother wet;
  Smoother size;
};

struct FilterDesign {
  BiquadKind kind;
  double freq;
};

// The filter knob's law: off inside +-0.02; below, a low-pass from 20 kHz (knob 0) down to 60 Hz
// (knob -1); above, a high-pass from 20 Hz up to 8 kHz (knob +1); never above 0.497 x rate.
std::optional<FilterDesign> filter_design(float knob, float rate);

class EffectChain {
 public:
  explicit EffectChain(std::uint32_t rate);

  void set_params(const FxParams& params);
  const FxParams& params() const { return params_; }

  // Runs in place over `frames` interleaved stereo frames. `beat_secs` is the track's beat length
  // at the current speed (0.5 s without a beat grid); it sets the echo time.
  void process(float* interleaved, std::size_t frames, double beat_secs);

  // Whether the last call did any work (for tests of the idle path).
  bool active() const;

  const FilterFx& filter() const { return filter_; }
  const EchoFx& echo() const { return echo_; }
  const ReverbFx& reverb() const { return reverb_; }
  const FlangerFx& flanger() const { return flanger_; }

 private:
  void run_filter(float* x, std::size_t frames);
  void run_flanger(float* x, std::size_t frames);
  void run_echo(float* x, std::size_t frames, double beat_secs);
  void run_reverb(float* x, std::size_t frames);

  float rate_;
  FxParams params_;
  FilterFx filter_;
  FlangerFx flanger_;
  EchoFx echo_;
  ReverbFx reverb_;
};

}  // namespace orv::dj
