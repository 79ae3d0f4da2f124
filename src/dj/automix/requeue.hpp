#pragma once
// A running set after the break playlist changed: the played tracks and the one on air stay,
// the incoming track of a running transition stays next, and the rest follows the playlist from
// the current track on (After), then wraps to the unplayed tracks before it (Wrap). Pure.
#include <vector>

#include "dj/automix/automix_track.hpp"
#include "dj/automix/runner.hpp"

namespace orv::dj {

// `candidates` in playlist order. The caller holds the runner's lock and has checked that the
// runner is not halted and its current index lies inside the queue.
void requeue_automix_set(AutomixRunner& runner, std::vector<AutomixTrack> candidates);

}  // namespace orv::dj
