/*
 * Turns a playback time into a packet count and feeds the screen until the cursor matches, so the
 * work of a seek depends on where the last one ended. The builders turn away unusable data before
 * constructing a player.
 */
#include "playback/cdg_player.hpp"

#include <cmath>
#include <utility>

namespace orv::playback {

CdgPlayer::CdgPlayer(const Bytes& data)
    : packets_(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                data.size() / kCdgPacketSize * kCdgPacketSize)),
      screen_(std::make_unique<CdgScreen>()) {}

void CdgPlayer::seek(double seconds) {
  const std::size_t count = packet_count();
  std::size_t target = 0;
  if (seconds > 0.0) {  // false for NaN too
    const double wanted = std::floor(seconds * kCdgPacketsPerSecond);
    // Compared as doubles first, since casting a value too large for size_t is undefined; 2.5 s
    // gives a target of 750.
    target = wanted >= static_cast<double>(count) ? count : static_cast<std::size_t>(wanted);
  }
  if (target == cursor_) return;
  // XOR tiles and scrolls build on earlier packets, so going back means a full replay.
  if (target < cursor_) {
    screen_->reset();
    cursor_ = 0;
  }
  const std::uint8_t* base = packets_.data();
  for (; cursor_ < target; ++cursor_) {
    screen_->apply(std::span<const std::uint8_t>(base + cursor_ * kCdgPacketSize, kCdgPacketSize));
  }
}

std::expected<std::optional<CdgPlayer>, AudioError> cdg_player_new(const SharedBytes& cdg) {
  if (!cdg) return std::optional<CdgPlayer>();
  if (cdg->size() < kCdgPacketSize) return std::unexpected(AudioError::cdg("No CDG data found"));
  return std::optional<CdgPlayer>(CdgPlayer(*cdg));
}

std::optional<CdgPlayer> cdg_player_for(const SongMedia& media) {
  auto made = cdg_player_new(media.cdg);
  if (!made) return std::nullopt;
  return std::move(*made);
}

}  // namespace orv::playback
