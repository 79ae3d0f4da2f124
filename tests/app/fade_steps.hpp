#pragma once
// The volume fades as the playback thread meets them: taken off the channel as they come, while
// the fade threads run. A taker that is late finds some steps folded into later ones (the
// channel keeps the newest waiting volume), never a step that was not sent or one out of order.
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "playback/audio_state.hpp"
#include "support/wait.hpp"

namespace orv::reqtest {

// Everything sent while the fades run, taken at once, until they are done and nothing waits.
inline std::vector<playback::PlayerCommand> take_while_fading(playback::AudioState& audio) {
  std::vector<playback::PlayerCommand> got;
  // Each look waits up to 5 ms for the next command itself.
  testing::wait_until(
      [&] {
        if (auto next = audio.commands->receive(std::chrono::milliseconds(5))) {
          got.push_back(std::move(*next));
          return false;
        }
        return audio.sender_threads->running() == 0 && audio.commands->size() == 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(0));
  return got;
}

// Whether `volumes` are steps of a 30-step half-cosine fade from `level` (out: down to 0, in: up
// to `level`), each at a later step than the one before.
inline bool on_fade_curve(const std::vector<float>& volumes, float level, bool out) {
  int at = 0;
  for (float v : volumes) {
    int found = 0;
    for (int i = at + 1; i <= 30 && found == 0; ++i) {
      const double c = std::cos(i / 30.0 * std::numbers::pi);
      double want = out ? (c + 1.0) * 0.5 * level : (1.0 - c) * 0.5 * level;
      if (i == 30) want = out ? 0.0 : level;
      if (std::abs(v - want) < 1e-5) found = i;
    }
    if (found == 0) return false;
    at = found;
  }
  return !volumes.empty();
}

}  // namespace orv::reqtest
