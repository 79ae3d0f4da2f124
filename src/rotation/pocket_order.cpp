/*
 * Moves one song within a singer's pocket and refuses a move that would leave pending group songs
 * waiting on each other in a circle. The check treats each pending group song as a node and takes
 * edges from the order of claims in the pockets. The move is made on the live line and checked
 * there, so a refused one has to be undone.
 */
#include "rotation/pocket_order.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rotation/groups.hpp"

namespace orv::rotation {

namespace {

struct PairHash {
  std::size_t operator()(const std::pair<Uuid, Uuid>& p) const noexcept {
    const std::hash<Uuid> h;
    return h(p.first) * 31u ^ h(p.second);
  }
};

}  // namespace

bool group_order_has_cycle(const Line& line) {
  const auto nodes = pending_group_ids(line);
  if (nodes.empty()) return false;

  // An edge A -> B when some pocket holds A's claim right before B's (solo songs between count
  // for nothing).
  std::unordered_set<std::pair<Uuid, Uuid>, PairHash> edges;
  for (const auto* list : {&line.slots, &line.pause_queue})
    for (const auto& slot : *list)
      for (const auto& e : slot.entries()) {
        const Uuid* prev = nullptr;
        for (const auto& s : e.pocket) {
          if (!nodes.contains(s.request_id)) continue;
          // A pocket of A, solo, B gives A -> B; if another holds B before A, neither node can be
          // removed and the answer is true.
          if (prev && *prev != s.request_id) edges.emplace(*prev, s.request_id);
          prev = &s.request_id;
        }
      }

  // Remove, sweep by sweep, every node nothing remaining points at.
  std::unordered_set<Uuid> remaining = nodes;
  while (!remaining.empty()) {
    std::unordered_set<Uuid> pointed_at;
    for (const auto& [from, to] : edges)
      if (remaining.contains(from) && remaining.contains(to)) pointed_at.insert(to);
    std::vector<Uuid> free;
    for (const auto& n : remaining)
      if (!pointed_at.contains(n)) free.push_back(n);
    if (free.empty()) return true;
    for (const auto& n : free) remaining.erase(n);
  }
  return false;
}

std::expected<void, LineError> reorder_pocket(Line& line, const Uuid& singer, std::size_t from,
                                              std::size_t to) {
  LineEntry* e = find_singer_entry(line, singer);
  if (!e) return std::unexpected(LineError::of(LineError::Kind::UnknownSinger));
  auto& pocket = e->pocket;
  if (from >= pocket.size() || to >= pocket.size())
    return std::unexpected(LineError::of(LineError::Kind::BadPosition));

  const auto kept = pocket;
  LineSong song = std::move(pocket[from]);
  pocket.erase(pocket.begin() + static_cast<std::ptrdiff_t>(from));
  // `to` is the index after removal: in [a, b, c], moving 0 to 2 gives [b, c, a].
  pocket.insert(pocket.begin() + static_cast<std::ptrdiff_t>(to), std::move(song));
  if (group_order_has_cycle(line)) {
    pocket = kept;
    return std::unexpected(LineError::of(LineError::Kind::CircularGroupOrder));
  }

  // Set only once the move stands, so a refusal leaves any earlier barrier alone. It keeps the
  // arrival number reached so far and the ids now in the pocket.
  ManualOrder barrier{line.incoming_order.next, {}};
  for (const auto& s : pocket) barrier.anchors.insert(s.request_id);
  line.incoming_order.manual_barriers[singer] = std::move(barrier);
  normalise_line(line);
  return {};
}

}  // namespace orv::rotation
