#pragma once
// Reordering a singer's pocket without letting group songs wait on each other for ever.
#include <cstddef>
#include <expected>

#include "rotation/line.hpp"
#include "rotation/line_error.hpp"

namespace orv::rotation {

// Moves the song at `from` so that it stands at `to`, and marks the pocket's order as the host's
// own so later phone requests do not reshuffle it. Refusals, in this order: UnknownSinger,
// BadPosition, CircularGroupOrder.
std::expected<void, LineError> reorder_pocket(Line& line, const Uuid& singer, std::size_t from,
                                              std::size_t to);

// True when the members' pocket orders make pending group songs wait on each other in a circle.
bool group_order_has_cycle(const Line& line);
inline bool group_order_is_consistent(const Line& line) {
  return !group_order_has_cycle(line);
}

}  // namespace orv::rotation
