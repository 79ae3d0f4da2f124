#pragma once
// One mutex per key (a file's path, a job id), made when first wanted and dropped when nobody
// holds or waits for it, so work on one file or job runs one at a time while others go on.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace orv::stems {

class KeyedLocks {
 public:
  class Hold {
   public:
    Hold(KeyedLocks& owner, std::string key);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    KeyedLocks& owner_;
    std::string key_;
  };

  // Waits until no other holder of `key` is left, then holds it until the Hold is dropped.
  Hold hold(std::string key) { return Hold(*this, std::move(key)); }

 private:
  struct Slot {
    bool held = false;
    int waiting = 0;
  };
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Slot> slots_;
};

}  // namespace orv::stems
