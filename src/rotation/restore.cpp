/*
 * Turns a saved snapshot into a live line by copying its fields and then repairing what may
 * disagree between them. Turn numbers and reservations are brought up to date first, and missing
 * group claims are added after that. Normalising happens only when a claim was added; otherwise
 * the line is returned as it stands after the reservations.
 */
#include "rotation/restore.hpp"

#include <algorithm>
#include <unordered_map>

#include "rotation/groups.hpp"
#include "rotation/pocket_order.hpp"
#include "rotation/reservations.hpp"

namespace orv::rotation {

namespace {

void reconcile_turn_numbers(Line& line) {
  for (const auto* list : {&line.slots, &line.pause_queue})
    for (const auto& slot : *list)
      for (const auto& e : slot.entries()) {
        if (!e.last_performed_turn) continue;
        auto [it, added] = line.performed_turns.try_emplace(e.singer, *e.last_performed_turn);
        // The higher number wins: a record of 5 and an entry of 7 give 7, while an entry of 3
        // leaves 5.
        if (!added) it->second = std::max(it->second, *e.last_performed_turn);
      }
}

bool add_missing_claims(Line& line) {
  bool appended = false;
  for (const auto& g : line.pending_groups)
    for (const auto& m : g.members) {
      LineEntry* e = find_singer_entry(line, m);
      if (!e) continue;
      // Matched by request id, so a member who already has the claim does not get a second one.
      const bool has = std::any_of(e->pocket.begin(), e->pocket.end(),
                                   [&](const LineSong& s) { return s.request_id == g.id; });
      if (has) continue;
      e->pocket.push_back(LineSong{g.id, g.song.song_id, g.song.label});
      appended = true;
    }
  return appended;
}

// Puts the group songs of every pocket into the order of `pending_groups`; solo songs keep
// their places.
void order_claims_by_group(Line& line) {
  std::unordered_map<Uuid, std::size_t> rank;
  for (std::size_t i = 0; i < line.pending_groups.size(); ++i)
    rank.try_emplace(line.pending_groups[i].id, i);
  for (auto* list : {&line.slots, &line.pause_queue})
    for (auto& slot : *list)
      for (auto& e : slot.entries()) {
        std::vector<LineSong> claims;
        for (const auto& s : e.pocket)
          if (rank.contains(s.request_id)) claims.push_back(s);
        if (claims.size() < 2) continue;
        std::stable_sort(claims.begin(), claims.end(), [&](const LineSong& a, const LineSong& b) {
          return rank.at(a.request_id) < rank.at(b.request_id);
        });
        std::size_t next = 0;
        // Only the places held by claims are refilled: with groups G1, G2 pending, [G2, solo, G1]
        // becomes [G1, solo, G2].
        for (auto& s : e.pocket)
          if (rank.contains(s.request_id)) s = claims[next++];
      }
}

}  // namespace

Line line_from_snapshot(const LineSnapshot& snapshot) {
  Line line;
  static_cast<LineFields&>(line) = snapshot;
  line.alternation.ratio = std::clamp<std::uint8_t>(line.alternation.ratio, 1, 4);

  reconcile_turn_numbers(line);

  // A copy, because reserve_incoming_request writes to the very map this would otherwise walk.
  const auto reservations = line.incoming_reservations;
  for (const auto& [token, names] : reservations) reserve_incoming_request(line, token, names);

  if (!add_missing_claims(line)) return line;
  // With one common rank every edge runs from a lower to a higher group, so no circle can remain.
  if (group_order_has_cycle(line)) order_claims_by_group(line);
  normalise_line(line);
  return line;
}

}  // namespace orv::rotation
