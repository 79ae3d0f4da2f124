// The CD+G interpreter on any packets: playing forward, jumping back and ahead never leaves the
// screen's memory, whatever the instructions say.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "playback/cdg_player.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const orv::playback::Bytes>(data, data + size);
  auto player = orv::playback::cdg_player_new(bytes);
  if (!player || !*player) return 0;
  auto& p = **player;
  const double end = p.duration();
  for (double t : {end, end / 3, end / 2, 0.0, end + 1}) p.seek(t);
  return 0;
}
