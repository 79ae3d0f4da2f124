#pragma once
// The sample rates and channel counts a file may state before its audio is decoded. A header can
// claim anything (a rate of a billion Hz, sixty-five thousand channels), and buffers, resamplers
// and length limits are all sized from those claims, so a claim no real recording makes is
// refused before anything is made from it.
#include <cstdint>
#include <optional>
#include <string>

namespace orv::playback {

inline constexpr std::int64_t kMinStatedRate = 1000;    // Hz; telephone audio is 8000
inline constexpr std::int64_t kMaxStatedRate = 768000;  // Hz; the highest studio rate

// Why a file stating `rate` Hz is refused, or nothing when the rate is one audio files hold. A
// rate of 0 counts as stating none and is left to the decoder.
std::optional<std::string> stated_rate_refusal(std::int64_t rate);

// Why a file stating `channels` channels is refused when at most `mappable` can be mapped to the
// output, or nothing when they can. A count of 0 counts as stating none.
std::optional<std::string> stated_channels_refusal(std::int64_t channels, std::int64_t mappable);

}  // namespace orv::playback
