/*
 * Runs the cycle of turns: start_next_turn chooses a slot that can sing and brings it to the head,
 * and the turn then ends by completion, which seats the performers again further back, or by
 * return, which gives a solo song back. `in_progress` is the shared state: starting is refused
 * while it is set, and completing, returning or changing extras is refused while it is not.
 * Pending group songs lie in pockets as claims, which are passed over when a solo song is chosen.
 */
#include "rotation/turns.hpp"

#include <algorithm>
#include <unordered_set>

#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/placement.hpp"

namespace orv::rotation {

namespace {

using K = LineError::Kind;

std::ptrdiff_t at(std::size_t i) {
  return static_cast<std::ptrdiff_t>(i);
}

// The result points into the pocket, so it holds only until that pocket changes.
const LineSong* first_unclaimed(const LineEntry& e, const std::unordered_set<Uuid>& claims) {
  for (const auto& s : e.pocket)
    if (!claims.contains(s.request_id)) return &s;
  return nullptr;
}

// A block needs at least one seat and nobody paused; a lone singer must be unpaused and have a
// song that is not a claim.
bool can_sing(const Slot& slot, const std::unordered_set<Uuid>& claims) {
  if (const Block* b = slot.block()) return !b->seats.empty() && !slot.any_paused();
  const LineEntry& e = *slot.lone();
  return !e.paused && first_unclaimed(e, claims) != nullptr;
}

// The slots passed over keep their order: with i = 2, [a, b, c, d] becomes [c, a, b, d].
void move_to_head(Line& line, std::size_t i) {
  std::rotate(line.slots.begin(), line.slots.begin() + at(i), line.slots.begin() + at(i + 1));
}

Turn group_turn(const Block& b) {
  Turn t{TurnKind::group(b.id), b.song, {}};
  for (const auto& s : b.seats) t.performers.push_back(s.singer);
  return t;
}

}  // namespace

// Looks the slot up by identity, the group id for a block and the first performer for a lone seat,
// so it does not depend on the slot being at the head.
std::optional<std::size_t> performing_slot_index(const Line& line) {
  if (!line.in_progress) return std::nullopt;
  const Turn& t = *line.in_progress;
  for (std::size_t i = 0; i < line.slots.size(); ++i) {
    const Slot& s = line.slots[i];
    if (t.kind.group_id) {
      if (const Block* b = s.block(); b && b->id == *t.kind.group_id) return i;
    } else if (const LineEntry* e = s.lone();
               e && !t.performers.empty() && e->singer == t.performers.front()) {
      return i;
    }
  }
  return std::nullopt;
}

std::expected<TurnStart, LineError> start_next_turn(Line& line) {
  if (line.in_progress) return std::unexpected(LineError::of(K::TurnInProgress));
  TurnStart result;

  // Seats that the opening housekeeping sets aside to wait for their group songs are reported
  // with the others moved during the call.
  std::unordered_set<Uuid> waiting_before;
  for (const auto& slot : line.pause_queue)
    for (const auto& e : slot.entries()) waiting_before.insert(e.singer);
  normalise_line(line);
  for (const auto& slot : line.pause_queue)
    if (const LineEntry* e = slot.lone(); e && !waiting_before.contains(e->singer))
      result.moved_to_pause_queue.push_back(e->singer);

  // Collected after normalise_line, so that they match the groups and seats as the call below will
  // use them.
  const auto claims = pending_group_ids(line);
  const auto members = pending_group_members(line);
  // A member of a pending group who also has a solo song and no turn yet this lap is noted as owed
  // that solo. Both lists are searched, since such a seat may be waiting in the pause queue.
  for (const auto* list : {&line.slots, &line.pause_queue})
    for (const auto& slot : *list)
      for (const auto& e : slot.entries())
        if (members.contains(e.singer) && !e.paused && !e.had_turn_this_lap &&
            first_unclaimed(e, claims))
          line.group_solo_turns.insert(e.singer);

  for (const auto& id : shift_paused_from_head(line)) result.moved_to_pause_queue.push_back(id);

  // Without this check a line where nobody can sing would be walked only to hand out strikes. The
  // result then has no turn but still reports the seats moved so far.
  if (std::none_of(line.slots.begin(), line.slots.end(),
                   [&](const Slot& s) { return can_sing(s, claims); }))
    return result;

  // `i` advances only past slots that stay; after an erase the next slot already stands at the
  // same index.
  for (std::size_t i = 0; i < line.slots.size();) {
    Slot& slot = line.slots[i];
    if (const Block* b = slot.block()) {
      if (b->seats.empty() || slot.any_paused()) {
        ++i;
        continue;
      }
      // Built before the rotation, because `b` points into a slot whose contents are about to
      // change place.
      Turn turn = group_turn(*b);
      move_to_head(line, i);
      line.in_progress = turn;
      result.turn = std::move(turn);
      return result;
    }

    LineEntry& e = *slot.lone();
    if (e.paused) {
      ++i;
      continue;
    }
    if (!e.pocket.empty()) {
      auto song = std::find_if(e.pocket.begin(), e.pocket.end(),
                               [&](const LineSong& s) { return !claims.contains(s.request_id); });
      if (song != e.pocket.end()) {
        Turn turn{TurnKind::solo(), *song, {e.singer}};
        // From here the turn holds the song, and return_turn is what puts it back into the pocket.
        e.pocket.erase(song);
        move_to_head(line, i);
        line.in_progress = turn;
        result.turn = std::move(turn);
        return result;
      }
    }
    if (!e.pocket.empty() || members.contains(e.singer)) {
      // Nothing but group songs to wait for: set the seat aside, unpaused.
      result.moved_to_pause_queue.push_back(e.singer);
      line.pause_queue.push_back(std::move(slot));
      line.slots.erase(line.slots.begin() + at(i));
      continue;
    }
    // With automatic removal on, a singer whose phone request is still undecided is passed over
    // without a strike.
    if (line.auto_remove_empty && holds_pending_reservation(line, e)) {
      ++i;
      continue;
    }

    // A no-show: the first strike flags and sends them to the end, the second takes them out.
    Slot struck = std::move(slot);
    line.slots.erase(line.slots.begin() + at(i));
    LineEntry& s = *struck.lone();
    if (s.strikes < 255) ++s.strikes;
    if (s.strikes >= 2) {
      // The entry is dropped along with `struck`, so the skip carries the id and name for the
      // caller.
      result.skips.push_back({LineSkip::Kind::Removed, s.singer, s.name});
      continue;
    }
    s.flagged_no_show = true;
    // Counted as a turn, so that an absent singer does not hold the lap open.
    s.had_turn_this_lap = true;
    result.skips.push_back({LineSkip::Kind::Flagged, s.singer, s.name});
    line.slots.push_back(std::move(struck));
    end_lap_if_complete(line);
  }
  // Not reached: the check above guarantees a slot that can sing stays ahead of every struck one.
  return result;
}

// Follows the choice made by start_next_turn but changes nothing: no housekeeping, moves or
// strikes, just the line as it stands. A running turn is answered as it is.
std::optional<Turn> next_up(const Line& line) {
  if (line.in_progress) return line.in_progress;
  const auto claims = pending_group_ids(line);
  for (const auto& slot : line.slots) {
    if (const Block* b = slot.block()) {
      if (!b->seats.empty() && !slot.any_paused()) return group_turn(*b);
      continue;
    }
    const LineEntry& e = *slot.lone();
    if (e.paused) continue;
    if (const LineSong* s = first_unclaimed(e, claims))
      return Turn{TurnKind::solo(), *s, {e.singer}};
  }
  return std::nullopt;
}

std::expected<Turn, LineError> complete_turn(Line& line) {
  if (!line.in_progress) return std::unexpected(LineError::of(K::NoTurnInProgress));
  // The performing slot always stands in the line during a turn; should it be missing, refuse
  // before anything changes rather than leave a half-completed turn.
  const auto index = performing_slot_index(line);
  if (!index) return std::unexpected(LineError::of(K::NoTurnInProgress));

  Turn turn = std::move(*line.in_progress);
  line.in_progress.reset();
  // One number for the whole turn, so all members of a group share it.
  const std::uint64_t n = ++line.turns_completed;

  for (const auto& p : turn.performers) {
    line.group_solo_turns.erase(p);
    line.waiting_successors.erase(p);
    std::erase(line.restored_from_pause, p);
  }

  Slot slot = std::move(line.slots[*index]);
  line.slots.erase(line.slots.begin() + at(*index));

  // Must come before the loop below records this turn, or a first-time performer would no longer
  // look new.
  if (line.join_policy == JoinPolicy::AlternateNewReturning)
    advance_cadence(line.alternation_cadence, slot_is_new(slot));

  std::vector<LineEntry> entries;
  for (auto& e : slot.entries()) {
    e.strikes = 0;
    e.flagged_no_show = false;
    e.paused = false;
    e.last_performed_turn = n;
    line.performed_turns[e.singer] = n;
    e.had_turn_this_lap = true;
    entries.push_back(std::move(e));
  }

  const Block* block = slot.block();
  // A named band uses 100, which puts its members at the back together; other guests land at
  // `guest_tax` percent of the line.
  const std::uint64_t rate = block && block->band_name ? 100 : line.guest_tax;
  if (!entries.empty()) {
    line.slots.emplace_back(std::move(entries.front()));
    std::uint64_t p = 0;
    // The first performer goes to the back and the rest are spread by the rate, with `p` keeping
    // them in seat order. With rate 50 and 7 slots, the first guest goes to index 3 and `p`
    // becomes 4; with 8 slots, the next goes to 4. A rate above 100 is capped at the end of the
    // line.
    for (std::size_t g = 1; g < entries.size(); ++g) {
      const std::uint64_t len = line.slots.size();
      const std::uint64_t idx = std::min(len, std::max(p, rate * len / 100));
      line.slots.insert(line.slots.begin() + at(idx), Slot(std::move(entries[g])));
      p = idx + 1;
    }
  }

  // Waits until all performers are seated again, because the lap is judged by the entries in
  // `slots`.
  end_lap_if_complete(line);
  normalise_line(line);
  return turn;
}

std::expected<void, LineError> return_turn(Line& line) {
  if (!line.in_progress) return std::unexpected(LineError::of(K::NoTurnInProgress));
  Turn turn = std::move(*line.in_progress);
  line.in_progress.reset();
  // A group turn needs nothing put back, as its block still stands in `slots` with its seats and
  // song.
  if (!turn.kind.is_group() && !turn.performers.empty()) {
    if (LineEntry* e = find_singer_entry(line, turn.performers.front()))
      e->pocket.insert(e->pocket.begin(), turn.song);
  }
  normalise_line(line);
  return {};
}

std::expected<void, LineError> set_turn_extras(Line& line, const std::vector<Uuid>& extras) {
  // Works on a copy, so a refusal anywhere below also undoes the singers brought back from the
  // idle list.
  Line work = line;
  for (const auto& id : extras) reactivate_singer(work, id);

  if (!work.in_progress || work.in_progress->performers.empty())
    return std::unexpected(LineError::of(K::NoTurnInProgress));
  Turn& turn = *work.in_progress;
  const Uuid lead = turn.performers.front();
  {
    // Sorted only to bring duplicates side by side; `extras` itself keeps the order that becomes
    // the seating order. The size limit leaves one place for the lead.
    std::vector<Uuid> unique = extras;
    std::sort(unique.begin(), unique.end());
    if (std::find(extras.begin(), extras.end(), lead) != extras.end() ||
        std::adjacent_find(unique.begin(), unique.end()) != unique.end() ||
        extras.size() > kMaxGroupSize - 1)
      return std::unexpected(LineError::of(K::BadGroupSize));
  }
  for (const auto& id : extras) {
    // Those already on stage sit in the performing slot, so the tests for being grouped or paused
    // do not apply to them.
    if (is_performer(work, id)) continue;
    if (auto place = locate_in(work, LineList::Slots, id)) {
      if (place->in_block) return std::unexpected(LineError::already_in_group(id));
      if (work.slots[place->slot].lone()->paused)
        return std::unexpected(LineError::member_paused(id));
    } else if (locate_in(work, LineList::PauseQueue, id)) {
      return std::unexpected(LineError::member_paused(id));
    } else {
      return std::unexpected(LineError::of(K::UnknownSinger));
    }
  }
  auto index = performing_slot_index(work);
  if (!index) return std::unexpected(LineError::of(K::NoTurnInProgress));

  std::size_t pos = *index;
  Slot slot = std::move(work.slots[pos]);
  work.slots.erase(work.slots.begin() + at(pos));
  // Relies on the lead being the first entry, which holds because performers are listed in seat
  // order and the block built below puts the lead first.
  std::vector<LineEntry> former(slot.entries().begin(), slot.entries().end());
  LineEntry lead_entry = std::move(former.front());
  former.erase(former.begin());

  std::vector<LineEntry> seats;
  for (const auto& id : extras) {
    auto kept = std::find_if(former.begin(), former.end(),
                             [&](const LineEntry& e) { return e.singer == id; });
    if (kept != former.end()) {
      seats.push_back(std::move(*kept));
      former.erase(kept);
      continue;
    }
    // Checked above: a singer who is not on stage waits alone in the line.
    const auto place = locate_in(work, LineList::Slots, id);
    LineEntry* alone = place ? work.slots[place->slot].lone() : nullptr;
    if (!place || !alone) return std::unexpected(LineError::of(K::UnknownSinger));
    seats.push_back(std::move(*alone));
    work.slots.erase(work.slots.begin() + at(place->slot));
    // Taking out a slot ahead of the stage shifts it by one: with the stage at 2 and an extra from
    // slot 0, `pos` becomes 1.
    if (place->slot < pos) --pos;
  }

  if (seats.empty()) {
    turn.kind = TurnKind::solo();
    turn.performers = {lead};
    work.slots.insert(work.slots.begin() + at(std::min(pos, work.slots.size())),
                      Slot(std::move(lead_entry)));
  } else {
    // An existing group keeps its id, while a solo turn that gains extras takes the song's request
    // id.
    const Uuid id = turn.kind.group_id.value_or(turn.song.request_id);
    Block block{id, turn.song, {}, std::nullopt};
    block.seats.push_back(std::move(lead_entry));
    turn.kind = TurnKind::group(id);
    turn.performers = {lead};
    for (auto& s : seats) {
      turn.performers.push_back(s.singer);
      block.seats.push_back(std::move(s));
    }
    work.slots.insert(work.slots.begin() + at(std::min(pos, work.slots.size())),
                      Slot(std::move(block)));
  }
  // Whoever is left in `former` has been dropped from the stage and gets a lone seat straight
  // behind it, in the old seat order: pos + 1, pos + 2 and so on.
  for (std::size_t r = 0; r < former.size(); ++r) {
    const std::size_t to = std::min(pos + 1 + r, work.slots.size());
    work.slots.insert(work.slots.begin() + at(to), Slot(std::move(former[r])));
  }

  normalise_line(work);
  line = std::move(work);
  return {};
}

}  // namespace orv::rotation
