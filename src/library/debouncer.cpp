/*
 * Folds bursts of notifications into Settled or Changing events, one pending record per path.
 * note() stores instants, take_due() compares them with the timeout, and next_due() gives the
 * earliest instant at which take_due() has something to return.
 */
#include "library/debouncer.hpp"

#include <algorithm>

namespace orv::library {

void Debouncer::note(const std::filesystem::path& path, Instant now) {
  auto [it, inserted] = pending_.try_emplace(path.native());
  if (inserted) {
    it->second = Pending{path, now, now, next_seq_++};
  } else {
    it->second.last = now;
  }
}

std::vector<DebouncedEvent> Debouncer::take_due(Instant now) {
  std::vector<std::pair<std::uint64_t, DebouncedEvent>> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    Pending& p = it->second;
    if (now - p.last >= timeout_) {
      due.push_back({p.seq, DebouncedEvent{p.path, DebouncedKind::Settled}});
      it = pending_.erase(it);
      continue;
    }
    // With a 2 s timeout and notes at 0, 1 and 2 s, a call at 2 s reports Changing, and the next
    // such report is due at 4 s.
    if (now - p.reported >= timeout_) {
      due.push_back({p.seq, DebouncedEvent{p.path, DebouncedKind::Changing}});
      p.reported = now;
    }
    ++it;
  }
  // The map has no order, so the sequence numbers restore that of the first notes.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DebouncedEvent> out;
  out.reserve(due.size());
  for (auto& d : due) out.push_back(std::move(d.second));
  return out;
}

std::optional<Debouncer::Instant> Debouncer::next_due() const {
  std::optional<Instant> next;
  // Not a structured binding: clang-tidy 16's optional-access analysis crashes on one here.
  for (const auto& entry : pending_) {
    const Pending& p = entry.second;
    const Instant at = std::min(p.last, p.reported) + timeout_;
    if (!next || at < *next) next = at;
  }
  return next;
}

}  // namespace orv::library
