#pragma once
// How one track blends into the next, from the cached analysis only: where in the outgoing track
// the blend starts, how long it lasts, where the incoming track is cued, and whether it is
// tempo-matched and held on the beat (with a bass swap) or simply faded in over eight seconds.
// Pure functions.
#include <cstdint>
#include <span>
#include <vector>

#include "dj/automix/automix_track.hpp"

namespace orv::dj {

// The mean of the middle half of the bins (all bins when that half is empty), as 32-bit float.
float middle_half_mean(std::span<const std::uint8_t> rms);

// Centred moving average over `window` bins, shrinking at both ends.
std::vector<float> smooth_energy(std::span<const std::uint8_t> rms, std::size_t window);

// Seconds into the track at which it becomes loud enough to be heard (0 without a waveform).
double intro_point(std::span<const std::uint8_t> rms, std::uint32_t bins_per_sec);

// Where the outgoing track may start to give way.
double outro_point(const AutomixTrack& track);

AutomixTransition plan_transition(const AutomixTrack& outgoing, const AutomixTrack& incoming);

// One transition per consecutive pair of `order` (every index valid for `tracks`).
AutomixOrder plan_transitions(std::span<const AutomixTrack> tracks, std::vector<std::size_t> order);

}  // namespace orv::dj
