#pragma once
// The catalog searches a link has been asked for (phones browsing, the remote page searching),
// waiting for the link's search workers, kept fair between the askers: each asker (a singer by
// stage name, or the remote page) has a line of its own, and the workers take the first of each
// line in turn, so an asker with hundreds waiting holds up another's one search by one of its own
// at most. At most `capacity` wait; beyond that the oldest of the longest line gives way, no page
// being made for it. A search that has waited `stale_after` is dropped unsearched: its asker has
// given up by then, and so has the server that forwarded it.
//
// The queue also counts its workers, under its own lock, so that a search put in line while the
// last worker leaves is never left without one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "link/server_message.hpp"

namespace orv::hostlink {

class SearchQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Well above the phones of a busy venue, each of which the local server lets have one search
  // with the host at a time.
  static constexpr std::size_t kCapacity = 1024;
  static constexpr Clock::duration kStaleAfter = std::chrono::seconds(9);

  explicit SearchQueue(std::size_t workers, std::size_t capacity = kCapacity,
                       Clock::duration stale_after = kStaleAfter);

  // The messages that are catalog searches, and whose line each goes in.
  static bool is_search(const link::ServerToHostMessage& message);
  static std::string asker(const link::ServerToHostMessage& message);

  // Puts a search in its asker's line. True when the caller is to start one more worker, which
  // then takes searches with `next` until it is told there are none.
  bool push(link::ServerToHostMessage search, Clock::time_point now);
  // The next search for a worker; none when nothing (fresh) waits, and the worker is then done.
  std::optional<link::ServerToHostMessage> next(Clock::time_point now);
  // No more searches are handed out; those waiting are dropped.
  void close();

  std::size_t waiting() const;
  // Nothing waits and no worker is busy.
  bool idle() const;
  // Searches that gave way to others or were dropped as stale.
  std::uint64_t dropped() const;

 private:
  struct Waiting {
    link::ServerToHostMessage search;
    Clock::time_point since;
  };
  void drop_oldest_of_longest();

  const std::size_t max_workers_;
  const std::size_t capacity_;
  const Clock::duration stale_after_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Waiting>> lines_;  // asker ->
  std::deque<std::string> turns_;  // the askers with searches waiting, next first
  std::size_t waiting_ = 0;
  std::size_t workers_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace orv::hostlink
