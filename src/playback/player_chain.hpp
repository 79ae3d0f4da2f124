#pragma once
// The chain a sink plays: a decoded 16-bit source, advanced to the start offset, then the key and
// tempo stage when key or tempo differ from neutral, then the level meter on the main track.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "playback/audio_error.hpp"
#include "playback/decode.hpp"
#include "playback/meter.hpp"
#include "playback/output/mixer.hpp"
#include "playback/output/sample_source.hpp"

namespace orv::playback {

// Presents a 16-bit source as floats (value x 2^-15).
class Pcm16Source final : public output::SampleSource {
 public:
  explicit Pcm16Source(std::unique_ptr<AudioSource> source);
  std::uint16_t channels() const override { return source_->channels(); }
  std::uint32_t sample_rate() const override { return source_->sample_rate(); }
  std::size_t read(float* out, std::size_t max) override;

 private:
  std::unique_ptr<AudioSource> source_;
  std::vector<std::int16_t> scratch_;
};

// Decodes and discards the first `seconds` of the source, frame by frame at its current format,
// or until it ends. Any offset is accepted: a huge one simply runs the source dry. With
// `given_up`, asked between chunks of about a third of a second of song, it stops once that
// answers true and returns false.
bool advance_source(AudioSource& source, double seconds,
                    const std::function<bool()>& given_up = {});

// Whether the key/tempo stage is needed (a value that is not a number counts as a change).
bool needs_pitch_tempo(float pitch, float tempo);
// Song seconds per played second of a chain built with this key and tempo: 1 without the stage,
// the tempo as the stage limits it with it.
double chain_speed(float pitch, float tempo);

struct AppendedSink {
  output::Sink sink;
  std::shared_ptr<LevelTaps> taps;  // only for a metered sink
};

// Creates a sink on the handle at `volume`, advances the source by `offset_seconds` (song time,
// before any tempo change), adds the stage and, when `metered`, the meter, and appends the
// chain. Fails with the Playback error "NoDevice" when the output has been closed.
std::expected<AppendedSink, AudioError> append_to_sinks(const output::MixerHandle& handle,
                                                        std::unique_ptr<AudioSource> source,
                                                        float volume, float pitch, float tempo,
                                                        double offset_seconds, bool metered);

}  // namespace orv::playback
