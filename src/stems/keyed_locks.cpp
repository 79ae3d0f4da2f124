/*
 * Blocks a caller until its key is free, with one mutex and one condition variable serving all
 * keys.
 */
#include "stems/keyed_locks.hpp"

namespace orv::stems {

KeyedLocks::Hold::Hold(KeyedLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
  std::unique_lock g(owner_.mutex_);
  Slot& slot = owner_.slots_[key_];
  ++slot.waiting;
  owner_.released_.wait(g, [&] { return !slot.held; });
  --slot.waiting;
  slot.held = true;
}

KeyedLocks::Hold::~Hold() {
  std::lock_guard g(owner_.mutex_);
  auto it = owner_.slots_.find(key_);
  it->second.held = false;
  // A waiter keeps a reference to its slot, so the slot is erased only when nobody waits.
  if (it->second.waiting == 0) owner_.slots_.erase(it);
  owner_.released_.notify_all();
}

}  // namespace orv::stems
