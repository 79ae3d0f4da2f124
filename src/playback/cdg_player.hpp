#pragma once
// The CD+G packets of the loaded song and the interpreter brought to a playback time, at 300
// packets per second.
//
// A CdgPlayer has no lock of its own: its owner keeps it under one lock shared by the code that
// seeks it and the code that renders it and clears the dirty flag.
//
//   auto made = cdg_player_new(media.cdg);      // nothing / Cdg "No CDG data found" / a player
//   player.seek(position_seconds);              // incremental forward, replay on a jump back
//   if (player.screen().take_dirty()) encode_cdg_frame(player.screen().render_rgba());
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "playback/audio_error.hpp"
#include "playback/cdg_screen.hpp"
#include "playback/media.hpp"

namespace orv::playback {

inline constexpr double kCdgPacketsPerSecond = 300.0;

class CdgPlayer {
 public:
  // A copy of the whole packets (trailing bytes that do not fill a packet are dropped), cursor 0
  // and the interpreter in its initial (dirty) state. Needs at least one packet.
  explicit CdgPlayer(const Bytes& data);

  // Brings the interpreter to `seconds`: packet target floor(300 x t) (negative or NaN: 0,
  // limited to the packet count). Behind the cursor it resets and replays from packet 0; ahead it
  // feeds only the packets in between; at the cursor it does nothing (dirty flag unchanged).
  void seek(double seconds);

  std::size_t packet_count() const { return packets_.size() / kCdgPacketSize; }
  std::size_t cursor() const { return cursor_; }
  // The length of the graphics: packet count / 300.
  double duration() const { return static_cast<double>(packet_count()) / kCdgPacketsPerSecond; }

  CdgScreen& screen() { return *screen_; }
  const CdgScreen& screen() const { return *screen_; }

 private:
  std::vector<std::uint8_t> packets_;
  std::size_t cursor_ = 0;
  std::unique_ptr<CdgScreen> screen_;  // on the heap so moving a player stays cheap
};

// Nothing when the song has no CD+G data (null); the Cdg error "No CDG data found" for fewer
// than 24 bytes; otherwise a fresh player.
std::expected<std::optional<CdgPlayer>, AudioError> cdg_player_new(const SharedBytes& cdg);

// A fresh player for the song's graphics; none without CD+G data or when the data cannot be used.
std::optional<CdgPlayer> cdg_player_for(const SongMedia& media);

inline void cdg_player_seek(CdgPlayer& player, double seconds) {
  player.seek(seconds);
}

}  // namespace orv::playback
