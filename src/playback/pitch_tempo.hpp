#pragma once
// The key and tempo stage: a phase vocoder and a resampler between a decoded song source and its
// sink.
//
// The key moves by resampling: reading `ratio` samples for every one played raises every
// frequency by `ratio` (2^(pitch / 12)) and shortens the song by as much. The phase vocoder
// (phase_vocoder.hpp) first stretches the song by ratio / tempo without touching its pitch, so
// that after the resampler the song plays at exactly `tempo` times its speed in the new key.
//
// The vocoder takes 1024-sample frames `analysis hop` input samples apart and lays them
// `synthesis hop` samples apart; the longer of the two hops is 256 (a quarter of the frame) and
// their ratio is the stretch. Neither hop need be whole: each frame takes the whole number of
// samples nearest to what is due and carries the rest, so the speed is the tempo asked for over
// any length, to a sample.
//
// Overlap-add is divided by the sum of the windows that overlap at each sample, which keeps a
// tone's level at any spacing. Where the frames do not add up coherently (noise, or the noisy
// part of a song), their sum is weaker than the frames; the stage then measures the power the
// frames carry against the power of their sum and makes up the difference with a gain that
// follows over about 0.1 s, limited to 0.5 .. 2.
//
// The output lags the input by most of a frame (768 samples at tempo 1.0 without a key change)
// and starts with that much near-silence. The stage never flushes: at the end of the source what
// is still in the vocoder's overlap is dropped, so the output lasts exactly the input's time
// divided by the tempo, and the song's position counted from the samples played meets its length
// as its audio ends.
//
// All buffers are allocated when the stage is built; reading allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "playback/output/sample_source.hpp"
#include "playback/phase_vocoder.hpp"
#include "playback/polyphase_resampler.hpp"

namespace orv::playback {

inline constexpr std::uint16_t kVocoderMaxChannels = 32;

// The speed a stage built with `tempo` plays the song at: the tempo as the stage limits it
// (0.5 .. 2.0, NaN taken as 2.0).
double vocoder_speed(float tempo);

class PitchTempoStage final : public output::SampleSource {
 public:
  // `tempo` is limited to 0.5 .. 2.0 (NaN taken as 2.0); `pitch` in semitones to -48 .. +48, and
  // a pitch that is not a number gives silence at the tempo. The channel count (0 taken as 1, at
  // most 32) and the rate are read from the source now and kept.
  PitchTempoStage(std::unique_ptr<output::SampleSource> source, float pitch, float tempo);
  ~PitchTempoStage() override;

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::size_t read(float* out, std::size_t max) override;

  // The next output sample, or nothing at the end of the stream.
  std::optional<float> next();

  float pitch() const { return pitch_; }
  float tempo() const { return tempo_; }
  // The hops the frames keep on average (see above).
  double analysis_hop() const { return analysis_hop_; }
  double synthesis_hop() const { return synthesis_hop_; }

 private:
  std::size_t collect(std::size_t frames);
  void run_frame();
  void emit(std::size_t hop);
  void refill();

  std::unique_ptr<output::SampleSource> source_;
  float pitch_;
  float tempo_;
  double ratio_;  // the pitch ratio
  double analysis_hop_;
  double synthesis_hop_;
  double analysis_carry_ = 0.0;
  double synthesis_carry_ = 0.0;
  std::size_t last_synthesis_hop_;
  float level_;  // 0 when the pitch is not a number
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  std::vector<VocoderChannel> channel_states_;
  VocoderTransforms transforms_;
  AlignedFloats window_squares_;
  SlidingFrame weights_;  // the sum of the overlapping windows' products at each sample
  SlidingFrame powers_;   // the same, weighted by each frame's power
  AlignedFloats reciprocal_;
  AlignedFloats hop_samples_;  // each channel's output of a hop, without a key change
  std::vector<float> input_block_;
  std::unique_ptr<PolyphaseResampler> resampler_;  // none without a key change
  std::size_t band_ = kVocoderBins;                // the bins the vocoder keeps
  // The level make-up: smoothed sums of the frames' power and of the output's power.
  double frame_power_ = 0.0;
  double output_power_ = 0.0;
  float gain_ = 1.0f;
  std::vector<float> output_;  // interleaved output of the current batch
  std::size_t output_frames_ = 0;
  std::size_t read_pos_ = 0;
  bool input_ended_ = false;
  bool finished_ = false;
};

}  // namespace orv::playback
