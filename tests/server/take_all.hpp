#pragma once
// Everything a broadcast channel's receiver holds now, in the order it was sent.
#include <type_traits>
#include <vector>

namespace orv::server::testing {

template <class Rx>
auto take_all(Rx& rx) {
  std::vector<std::decay_t<decltype(rx.try_recv().item->value)>> out;
  for (auto r = rx.try_recv(); r.item; r = rx.try_recv()) out.push_back(r.item->value);
  return out;
}

}  // namespace orv::server::testing
