/*
 * Folds two line entries into one on a copy of the line, which replaces the show's line only once
 * every step has succeeded, so a refusal halfway needs no undoing. On the copy, both singers are
 * reactivated and the name bindings redirected before the two places are compared; then one entry
 * is removed, its content is combined into the other, and the records kept by singer id are
 * rewritten. Pause and account records live in the show beside the line, so they change only after
 * the copy is in place. The command handler holds the show's lock from the merge through the push.
 */
#include "app/commands/singers_merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_parts.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/placement.hpp"
#include "rotation/pocket_order.hpp"

namespace orv::app {
namespace {

using rotation::Line;
using rotation::LineEntry;
using rotation::LineError;
using rotation::LineList;
using Kind = rotation::LineError::Kind;

// The singer's place in `slots`, else in `pause_queue`.
std::optional<rotation::SingerPlace> place_in_line(const Line& line, const Uuid& singer) {
  if (auto p = rotation::locate_in(line, LineList::Slots, singer)) return p;
  return rotation::locate_in(line, LineList::PauseQueue, singer);
}

// True when the place at `a` is the one to keep over the one at `b` (both lone seats).
bool keeps_over(const rotation::SingerPlace& a, const rotation::SingerPlace& b) {
  // The list outweighs the position: slot 5 of the line is kept over slot 0 of the pause queue.
  // Within one list the lower slot wins.
  if (a.list != b.list) return a.list == LineList::Slots;
  return a.slot < b.slot;
}

// Combines the removed entry into the one that stays; the result carries the survivor's id and
// name whichever of the two entries stayed.
void combine_entries(LineEntry& kept, LineEntry removed, const LineEntry& survivor_entry,
                     const LineEntry& absorbed_entry) {
  // `kept` may be the absorbed singer's entry, which takes on the survivor's identity here. From
  // now on the line must be searched by the survivor's id.
  kept.singer = survivor_entry.singer;
  kept.name = survivor_entry.name;

  // Built from the two copies and not from `kept`, so the survivor's songs come first even when
  // the absorbed entry stayed. Requests r1, r2 and r2, r3 become r1, r2, r3.
  std::vector<rotation::LineSong> pocket = survivor_entry.pocket;
  pocket.insert(pocket.end(), absorbed_entry.pocket.begin(), absorbed_entry.pocket.end());
  std::set<Uuid> seen;
  // The set is captured by reference, so it stays one set even if the algorithm copies the
  // predicate. The first occurrence of a request inserts its id and stays.
  std::erase_if(pocket,
                [&](const rotation::LineSong& s) { return !seen.insert(s.request_id).second; });
  kept.pocket = std::move(pocket);

  // The milder record wins: strikes 2 and 0 give 0, and the no-show flag stays only when both
  // entries carry it.
  kept.strikes = std::min(kept.strikes, removed.strikes);
  kept.flagged_no_show = kept.flagged_no_show && removed.flagged_no_show;
  const auto& a = kept.last_performed_turn;
  const auto& b = removed.last_performed_turn;
  // The later turn wins, 7 over 4, and an entry without a turn takes the other's. With none on
  // either side the field stays empty.
  if (!a || (b && *b > *a)) kept.last_performed_turn = b;
}

void rewrite_group_bookkeeping(Line& line, const Uuid& s, const Uuid& a) {
  for (auto& group : line.pending_groups) {
    auto& members = group.members;
    // A group of a and x becomes s and x with the position kept. A group that holds both loses a,
    // so a pair of just s and a shrinks to one member and is dropped below.
    if (std::find(members.begin(), members.end(), a) == members.end()) continue;
    if (std::find(members.begin(), members.end(), s) != members.end()) {
      std::erase(members, a);
    } else {
      std::replace(members.begin(), members.end(), a, s);
    }
  }
  std::erase_if(line.pending_groups,
                [](const rotation::PendingGroup& g) { return g.members.size() < 2; });

  if (line.group_solo_turns.erase(a) > 0) line.group_solo_turns.insert(s);

  if (auto it = line.waiting_successors.find(a); it != line.waiting_successors.end()) {
    // The list is moved out before the erase destroys it. If the survivor already has a list of
    // their own, try_emplace leaves that one in place.
    auto list = std::move(it->second);
    line.waiting_successors.erase(it);
    line.waiting_successors.try_emplace(s, std::move(list));
  }

  auto& restored = line.restored_from_pause;
  if (std::find(restored.begin(), restored.end(), a) != restored.end()) {
    std::erase(restored, a);
    if (std::find(restored.begin(), restored.end(), s) == restored.end()) restored.push_back(s);
  }
}

void merge_manual_barriers(Line& line, const Uuid& s, const Uuid& a) {
  auto& barriers = line.incoming_order.manual_barriers;
  auto it = barriers.find(a);
  if (it == barriers.end()) return;
  // Taken out by value first, because the erase ends the element and `barriers[s]` may insert a
  // new one. A survivor without a barrier starts from a default ManualOrder; the larger `through`
  // is kept and the anchors are added together.
  rotation::ManualOrder absorbed = std::move(it->second);
  barriers.erase(it);
  rotation::ManualOrder& kept = barriers[s];
  kept.through = std::max(kept.through, absorbed.through);
  kept.anchors.insert(absorbed.anchors.begin(), absorbed.anchors.end());
}

std::expected<void, LineError> merge_into_copy(Line& line, const Uuid& s, const Uuid& a) {
  // Both calls precede the place lookups, which search only the slots and the pause queue and must
  // see the line as reactivation leaves it.
  rotation::reactivate_singer(line, s);
  rotation::reactivate_singer(line, a);

  for (auto& [token, names] : line.incoming_identities)
    for (auto& [name, singer] : names)
      if (singer == a) singer = s;

  // Tested before the places, so a merge involving a performer answers TurnInProgress even when
  // the other singer is unknown.
  if (rotation::is_performer(line, s) || rotation::is_performer(line, a))
    return std::unexpected(LineError::of(Kind::TurnInProgress));

  const auto s_place = place_in_line(line, s);
  if (!s_place) return std::unexpected(LineError::of(Kind::UnknownSinger));
  const auto a_place = place_in_line(line, a);
  if (!a_place) return std::unexpected(LineError::of(Kind::UnknownSinger));

  bool keep_survivor_entry = true;
  // Two block seats cannot be joined. A single block seat stays wherever it stands: with the
  // survivor alone in slot 1 and the absorbed singer in a block at slot 6, the entry at slot 6
  // remains.
  if (s_place->in_block && a_place->in_block) {
    return std::unexpected(LineError::already_in_group(a));
  } else if (s_place->in_block || a_place->in_block) {
    keep_survivor_entry = s_place->in_block;
  } else {
    keep_survivor_entry = keeps_over(*s_place, *a_place);
  }

  // Full copies, since the removal below takes one entry out and `combine_entries` overwrites the
  // other. For the same reason the pointer to the kept entry is fetched only after the removal.
  const LineEntry survivor_entry = *rotation::find_singer_entry(line, s);
  const LineEntry absorbed_entry = *rotation::find_singer_entry(line, a);
  const Uuid kept_id = keep_survivor_entry ? s : a;
  const Uuid removed_id = keep_survivor_entry ? a : s;

  auto removed = rotation::remove_singer(line, removed_id);
  if (!removed) return std::unexpected(removed.error());
  LineEntry* kept = rotation::find_singer_entry(line, kept_id);
  if (kept == nullptr) return std::unexpected(LineError::of(Kind::UnknownSinger));
  combine_entries(*kept, std::move(*removed), survivor_entry, absorbed_entry);
  if (kept->last_performed_turn) {
    // Both ids get the merged turn, so a lookup by the absorbed id gives the same answer as one by
    // the survivor's.
    line.performed_turns[s] = *kept->last_performed_turn;
    line.performed_turns[a] = *kept->last_performed_turn;
  }

  rewrite_group_bookkeeping(line, s, a);
  rotation::normalise_line(line);
  merge_manual_barriers(line, s, a);
  // Checked once groups and barriers both name the survivor, because joining two singers' records
  // can close a circle that neither had alone. The line is then normalised again, as the barriers
  // changed after the first pass.
  if (!rotation::group_order_is_consistent(line))
    return std::unexpected(LineError::of(Kind::CircularGroupOrder));
  rotation::normalise_line(line);
  return {};
}

}  // namespace

std::expected<void, LineError> merge_singer_entries(show::LineShow& show, const Uuid& survivor,
                                                    const Uuid& absorbed) {
  // Merging a singer into themself would only drop their own pause, expiry mark and account.
  if (survivor == absorbed) return {};

  Line copy = show.line;
  if (auto merged = merge_into_copy(copy, survivor, absorbed); !merged) return merged;
  show.line = std::move(copy);

  forget_singer_pause(show, absorbed);
  // The absorbed singer's account passes to a survivor who has none; a survivor's own link is left
  // as it is. The text is moved out before its map entry is erased.
  if (auto it = show.account_ids.find(absorbed); it != show.account_ids.end()) {
    std::string account = std::move(it->second);
    show.account_ids.erase(it);
    show.account_ids.try_emplace(survivor, std::move(account));
  }
  return {};
}

void register_merge_commands(CommandRegistry& registry) {
  registry.immediate(
      "merge_singers", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto survivor_text = c.arg<std::string>("survivorId");
        const auto absorbed_text = c.arg<std::string>("absorbedId");
        // The ids are parsed before the lock is taken, the survivor's first, so that one is
        // reported when both are malformed.
        const auto survivor = parse_id_arg(survivor_text, "Invalid survivor_id: ");
        if (!survivor) return std::unexpected(survivor.error());
        const auto absorbed = parse_id_arg(absorbed_text, "Invalid absorbed_id: ");
        if (!absorbed) return std::unexpected(absorbed.error());
        if (*survivor == *absorbed) return nullptr;  // nothing to fold, nothing for phones to learn
        auto show = show_cell.lock();
        if (auto merged = merge_singer_entries(*show, *survivor, *absorbed); !merged)
          return std::unexpected(rotation::display_line_error(merged.error()));
        push_rotation_update(server, *show);
        return nullptr;
      });
}

}  // namespace orv::app
