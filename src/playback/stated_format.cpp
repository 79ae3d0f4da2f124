/*
 * Checks the rate and channel count a file claims and gives the text of a refusal, or nothing when
 * the claim may stand.
 */
#include "playback/stated_format.hpp"

#include <fmt/format.h>

namespace orv::playback {

// Both limits are accepted themselves: 768000 passes, 768001 is refused.
std::optional<std::string> stated_rate_refusal(std::int64_t rate) {
  if (rate == 0 || (rate >= kMinStatedRate && rate <= kMaxStatedRate)) return std::nullopt;
  return fmt::format("the file states a sample rate of {} Hz; audio files hold {} to {} Hz", rate,
                     kMinStatedRate, kMaxStatedRate);
}

std::optional<std::string> stated_channels_refusal(std::int64_t channels, std::int64_t mappable) {
  if (channels <= mappable) return std::nullopt;
  return fmt::format("the file states {} channels; at most {} can be played", channels, mappable);
}

}  // namespace orv::playback
