#pragma once
// The key and tempo stage: a phase vocoder between a decoded song source and its sink.
//
// Each channel is cut into 1024-sample frames every 128 input samples (Hann window, overlap 8),
// analysed by a real FFT, its spectrum moved by the pitch ratio with the phases advanced for the
// output spacing `hop`, and overlap-added every `hop` output samples. 128 input samples per `hop`
// output samples changes the tempo; moving the spectrum changes the key.
//
// The output lags the input by most of a frame: at tempo 1.0 output frame j carries input frame
// j - 896, so the first 896 frames are (nearly) silent: the primed analysis phases and the
// approximate cosine leave a residue far below audibility, not exact zeros. The stage never
// flushes: at the end of the source the accumulators and a final partial block are dropped.
//
// All buffers are allocated when the stage is built; reading allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "playback/output/sample_source.hpp"

namespace orv::playback {

inline constexpr std::size_t kVocoderFrame = 1024;
inline constexpr std::size_t kVocoderBins = 512;
inline constexpr std::size_t kVocoderStep = 128;  // input samples per frame
inline constexpr std::size_t kVocoderBatch = 16;  // blocks per refill
inline constexpr std::uint16_t kVocoderMaxChannels = 32;

// The cosine approximation of the vocoder (within 0.0011 of cos x).
float fast_cos(float x);

// roundf(128 / tempo), a negative or NaN result taken as 0, limited to 64..1000.
std::size_t vocoder_hop(float tempo);
// The speed a stage built with `tempo` plays the song at: 128 input samples for every `hop`
// output samples, which is the tempo itself only where 128 / tempo is a whole number (1.1 plays
// at 128 / 116 = 1.1034).
double vocoder_speed(float tempo);

// A buffer of floats aligned for the FFT.
class AlignedFloats {
 public:
  explicit AlignedFloats(std::size_t count);
  ~AlignedFloats();
  AlignedFloats(AlignedFloats&& other) noexcept;
  AlignedFloats& operator=(AlignedFloats&&) = delete;
  AlignedFloats(const AlignedFloats&) = delete;
  float* data() { return data_; }
  const float* data() const { return data_; }
  float& operator[](std::size_t i) { return data_[i]; }
  float operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

 private:
  float* data_;
  std::size_t size_;
};

// The per-channel vocoder state, zeroed at build time.
struct VocoderChannel {
  AlignedFloats input_frame{kVocoderFrame};     // last 1024 input samples, oldest first
  AlignedFloats analysis_frame{kVocoderFrame};  // input_frame x analysis window
  AlignedFloats accumulator{kVocoderFrame};     // overlap-add output, oldest first
  AlignedFloats last_phase{kVocoderBins};
  AlignedFloats sum_phase{kVocoderBins};  // kept in [-pi, pi)
  AlignedFloats magnitude{kVocoderBins};
  AlignedFloats frequency{kVocoderBins};  // true frequency of each bin, in bins
  // (magnitude, frequency) of each bin side by side and a zero pair after bin 511: the synthesis
  // reads both at two neighbouring bins from one place.
  AlignedFloats pairs{2 * (kVocoderBins + 1)};
  // Half spectra as interleaved (re, im): the forward transform's bins 0..512 (entry 0 then holds
  // the packed pair (X[0], X[512])) and the synthesis spectrum 0..512 (its upper half is the
  // conjugate mirror and is not stored).
  AlignedFloats analysis_spectrum{2 * (kVocoderBins + 1)};
  AlignedFloats spectrum{2 * (kVocoderBins + 1)};
  AlignedFloats output_frame{kVocoderFrame};  // the time-domain synthesis frame
};

// Transforms `analysis_frame` into the time-domain synthesis frame (`output_frame`), updating the
// phase, magnitude and frequency buffers. `ratio` is the pitch ratio, `hop` the output spacing.
void pitch_shift_frame(VocoderChannel& channel, float ratio, std::size_t hop);

// The analysis window (Hann over 1023 with the fast cosine) and the synthesis window (the
// analysis window divided by the sum of its squares).
const std::vector<float>& vocoder_analysis_window();
const std::vector<float>& vocoder_synthesis_window();

class PitchTempoStage final : public output::SampleSource {
 public:
  // `tempo` is limited to 0.5..2.0; the channel count (0 taken as 1, at most 32) and the rate are
  // read from the source now and kept.
  PitchTempoStage(std::unique_ptr<output::SampleSource> source, float pitch, float tempo);
  ~PitchTempoStage() override;

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::size_t read(float* out, std::size_t max) override;

  // The next output sample, or nothing at the end of the stream.
  std::optional<float> next();

  std::size_t hop() const { return hop_; }
  float pitch() const { return pitch_; }
  float tempo() const { return tempo_; }

 private:
  void prime();
  void refill();
  bool collect_block();
  void process_channel(VocoderChannel& channel, const float* fresh);

  std::unique_ptr<output::SampleSource> source_;
  float pitch_;
  float tempo_;
  float ratio_;
  std::size_t hop_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  std::vector<VocoderChannel> channel_states_;
  std::vector<float> input_block_;
  std::size_t input_count_ = 0;
  std::vector<std::vector<float>> channel_outputs_;
  std::vector<float> fresh_;  // one channel's 128 new samples
  std::vector<float> output_;
  std::size_t read_pos_ = 0;
  bool input_ended_ = false;
  bool primed_ = false;
};

}  // namespace orv::playback
