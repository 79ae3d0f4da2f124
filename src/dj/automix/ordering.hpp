#pragma once
// The order of an automix set: a moderate start, a long high plateau and a calm end in energy,
// neighbours whose tempos and keys mix well, same-artist tracks kept apart, and a seeded draw
// among the best candidates, so the same playlist and seed always give the same set.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "dj/automix/automix_track.hpp"

namespace orv::dj {

AutomixOrder order_break_tracks(std::span<const AutomixTrack> tracks,
                                std::optional<std::size_t> start, std::uint64_t seed,
                                bool allow_same_artist);

// A Camelot code's number (1..12) and letter ('A' or 'B'); nothing for anything else.
std::optional<std::pair<int, char>> parse_camelot(std::string_view text);

// The part of an artist text that decides which tracks count as the same artist ("Alpha feat.
// Beta" and "Alpha & Beta" are both "alpha"); nothing for a blank artist.
std::optional<std::string> artist_key(std::string_view artist);

// Planner energy of a track, 0..1 (0.5 without a waveform).
float track_energy(const AutomixTrack& track);

// The target energy at a point 0..1 of the set.
float energy_target(float x);

// Compatibility terms of the ordering score.
float tempo_match(const AutomixTrack& prev, const AutomixTrack& next);
float key_match(const AutomixTrack& prev, const AutomixTrack& next);

// SplitMix64, the planner's only source of randomness.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed + kGolden) {}
  std::uint64_t next() {
    state_ += kGolden;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  static constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
  std::uint64_t state_;
};

}  // namespace orv::dj
