#pragma once
// The interface's own audio on its way into the DJ engine: the per-route resampler that brings
// pushed blocks to the engine's rate, and the two request headers that describe a block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::app {

// One route's conversion state, carried from block to block so that the converted stream has no
// seam: the fractional read position and the last frame of the previous block.
struct AuxResampler {
  double position = 0.0;  // of the next output frame, in input frames from the held-back frame
  bool has_previous = false;
  float previous[2] = {0.0f, 0.0f};
  std::uint32_t source_rate = 0;
  std::uint32_t destination_rate = 0;
};

// Converts one block of interleaved stereo (an odd last float is ignored) from `source_rate` to
// `destination_rate` by linear interpolation and appends it to `out`. Equal rates, or a rate of
// 0, pass the frames through and reset the carried position. At most `max_frames` frames are
// appended; the state advances as if every frame had been, so the next block still joins
// seamlessly (the ones beyond the cap would have been dropped by the full ring anyway).
void resample_aux_block(AuxResampler& state, std::uint32_t source_rate,
                        std::uint32_t destination_rate, std::span<const float> input,
                        std::size_t max_frames, std::vector<float>& out);

inline constexpr std::uint32_t kMinAuxRate = 8000;
inline constexpr std::uint32_t kMaxAuxRate = 384000;

// The `x-aux-rate` header: decimal digits of a rate from 8000 to 384000 Hz; none for a missing
// header, one with characters outside printable ASCII, anything that is not a whole number, or
// a rate outside that range.
std::optional<std::uint32_t> parse_aux_rate(const std::string* header);

// The `x-aux-route` header: exactly "cue" selects the headphone cue; anything else the master.
bool is_cue_route(const std::string* header);

// The body as 32-bit floats in the machine's byte order; a trailing part of a float is ignored.
std::vector<float> floats_from_bytes(std::string_view bytes);

}  // namespace orv::app
