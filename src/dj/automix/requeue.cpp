/*
 * Rebuilds the queue behind the track on air and keeps the phase in step with the new next track.
 * Candidates are split at the current track's place in the list, and each path is appended at most
 * once.
 */
#include "dj/automix/requeue.hpp"

#include <optional>
#include <set>
#include <string>

namespace orv::dj {

void requeue_automix_set(AutomixRunner& r, std::vector<AutomixTrack> candidates) {
  const std::size_t i = r.index;
  const std::string cur = r.queue[i].filepath;
  std::set<std::string, std::less<>> played;
  for (std::size_t j = 0; j < i; ++j) played.insert(r.queue[j].filepath);
  std::set<std::string, std::less<>> seen{cur};
  std::optional<std::size_t> at;
  for (std::size_t z = 0; z < candidates.size(); ++z) {
    if (candidates[z].filepath == cur) {
      at = z;
      break;
    }
  }
  std::vector<AutomixTrack> after, wrap;
  for (std::size_t z = 0; z < candidates.size(); ++z) {
    AutomixTrack& c = candidates[z];
    if (seen.contains(c.filepath)) continue;
    // A played track standing after the current one is queued again, while one before it is
    // dropped. If the current track is not in the list, everything counts as before it.
    const bool past_current = at && z >= *at;
    if (!past_current && played.contains(c.filepath)) continue;
    seen.insert(c.filepath);
    (past_current ? after : wrap).push_back(std::move(c));
  }

  std::optional<std::string> old_next;
  if (i + 1 < r.queue.size()) old_next = r.queue[i + 1].filepath;
  std::optional<AutomixTrack> kept;
  if (r.phase == AutomixPhase::Transitioning && i + 1 < r.queue.size()) kept = r.queue[i + 1];

  r.queue.resize(i + 1);
  if (kept) r.queue.push_back(*kept);
  for (auto* part : {&after, &wrap}) {
    for (auto& t : *part) {
      if (kept && t.filepath == kept->filepath) continue;
      r.queue.push_back(std::move(t));
    }
  }

  // Only a changed successor restarts the phase: A,B turned into A,C reloads, while A,B turned
  // into A,B,C keeps the cued deck and its plan.
  std::optional<AutomixPhase> reset;
  if (i + 1 >= r.queue.size()) {
    if (old_next) reset = AutomixPhase::EndOfSet;
  } else if (!kept && r.queue[i + 1].filepath != old_next) {
    reset = AutomixPhase::LoadingNext;
  }
  if (reset) {
    r.transition.reset();
    r.pending_load.reset();
    r.transition_now = r.rate_sent = r.ended = false;
    r.phase = *reset;
  }
  r.publish_pending = true;
}

}  // namespace orv::dj
