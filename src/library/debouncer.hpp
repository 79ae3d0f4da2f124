#pragma once
// The per-path debouncing of the folder watcher, as plain logic over instants so it can be
// driven by any clock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/folder_watcher.hpp"

namespace orv::library {

class Debouncer {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit Debouncer(std::chrono::nanoseconds timeout) : timeout_(timeout) {}

  // One raw notification for `path` at `now`.
  void note(const std::filesystem::path& path, Instant now);
  // The paths due at `now`, in the order they were first noted: settled ones (quiet for the
  // timeout; they are forgotten) and still-changing ones (busy for another whole timeout since
  // their last report).
  std::vector<DebouncedEvent> take_due(Instant now);
  // When the next path comes due; none while nothing is pending.
  std::optional<Instant> next_due() const;
  bool empty() const { return pending_.empty(); }

 private:
  struct Pending {
    std::filesystem::path path;
    Instant last;
    Instant reported;  // first note, then each still-changing report
    std::uint64_t seq;
  };
  std::chrono::nanoseconds timeout_;
  std::unordered_map<std::string, Pending> pending_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace orv::library
