/*
 * Keeps one line of searches per asker and a rotation of asker keys, so that workers serve the
 * askers in turn. `push` adds a search and may tell its caller to start a worker, which calls
 * `next` until it gets none. One mutex guards it all, and a key stands in `turns_` exactly once
 * while its line has searches.
 */
#include "hostlink/search_queue.hpp"

#include <algorithm>
#include <variant>

namespace orv::hostlink {

SearchQueue::SearchQueue(std::size_t workers, std::size_t capacity, Clock::duration stale_after)
    : max_workers_(std::max<std::size_t>(workers, 1)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      stale_after_(stale_after) {}

bool SearchQueue::is_search(const link::ServerToHostMessage& message) {
  return std::holds_alternative<link::BrowseLibraryForwarded>(message) ||
         std::holds_alternative<link::RemoteSearchSongsRequested>(message);
}

// Stage names are never empty, so no singer's line is the remote page's.
std::string SearchQueue::asker(const link::ServerToHostMessage& message) {
  if (const auto* browse = std::get_if<link::BrowseLibraryForwarded>(&message))
    return "singer " + browse->singer_name;
  return "";
}

bool SearchQueue::push(link::ServerToHostMessage search, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // Room is made before the line is looked up, since this can erase the asker's own line and would
  // leave a reference to it dangling.
  if (waiting_ >= capacity_) drop_oldest_of_longest();
  std::string key = asker(search);
  auto& line = lines_[key];
  if (line.empty()) turns_.push_back(std::move(key));
  line.push_back(Waiting{std::move(search), now});
  ++waiting_;
  // The search is already in line here; false only means the running workers will take it.
  if (workers_ >= max_workers_) return false;
  ++workers_;
  return true;
}

std::optional<link::ServerToHostMessage> SearchQueue::next(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  while (!closed_ && !turns_.empty()) {
    std::string key = std::move(turns_.front());
    turns_.pop_front();
    auto it = lines_.find(key);
    Waiting w = std::move(it->second.front());
    it->second.pop_front();
    --waiting_;
    if (it->second.empty()) {
      lines_.erase(it);
    } else {
      turns_.push_back(std::move(key));
    }
    if (now - w.since >= stale_after_) {
      ++dropped_;
      continue;
    }
    return std::move(w.search);
  }
  // Uncounted under the same lock that found nothing waiting, so a later `push` sees a free place
  // and asks for a new worker.
  --workers_;
  return std::nullopt;
}

void SearchQueue::drop_oldest_of_longest() {
  auto longest = std::max_element(lines_.begin(), lines_.end(), [](const auto& a, const auto& b) {
    return a.second.size() < b.second.size();
  });
  if (longest == lines_.end()) return;
  longest->second.pop_front();
  --waiting_;
  ++dropped_;
  if (longest->second.empty()) {
    // Comes before the line's erasure, which destroys the key referred to here.
    std::erase(turns_, longest->first);
    lines_.erase(longest);
  }
}

void SearchQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped_ += waiting_;
  waiting_ = 0;
  lines_.clear();
  turns_.clear();
}

std::size_t SearchQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool SearchQueue::idle() const {
  std::lock_guard lock(mutex_);
  return waiting_ == 0 && workers_ == 0;
}

std::uint64_t SearchQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace orv::hostlink
