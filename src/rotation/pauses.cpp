/*
 * Moves whole slots between the active line, the pause queue and the idle list, and takes singers
 * or single requests out. Pausing only sets a flag; shift_paused_from_head then acts on it near
 * the head. Coming back goes through restored_entry_index for the place. Most changes end in
 * normalise_line, but remove_singer leaves that to its caller.
 */
#include "rotation/pauses.hpp"

#include <algorithm>

#include "rotation/groups.hpp"
#include "rotation/placement.hpp"
#include "rotation/turns.hpp"

namespace orv::rotation {

namespace {

using K = LineError::Kind;

std::ptrdiff_t at(std::size_t i) {
  return static_cast<std::ptrdiff_t>(i);
}

}  // namespace

std::vector<Uuid> shift_paused_from_head(Line& line) {
  std::vector<Uuid> moved;
  // Read once, before the loop: a performing slot at 0 is never taken, so it stays at 0
  // throughout.
  const bool performing_head = performing_slot_index(line) == std::size_t{0};
  for (;;) {
    auto& slots = line.slots;
    if (slots.empty()) break;
    std::size_t take;
    // Each removal pulls the next slot forward, so both places are tested again. With A and B
    // paused, C not and no turn running, A goes, then B from place 0, and C ends the loop.
    if (!performing_head && slots[0].any_paused()) {
      take = 0;
    } else if (slots.size() > 1 && slots[1].any_paused()) {
      take = 1;
    } else {
      break;
    }
    // The ids are read before the move below empties the slot.
    for (const auto& e : slots[take].entries()) moved.push_back(e.singer);
    line.pause_queue.push_back(std::move(slots[take]));
    slots.erase(slots.begin() + at(take));
  }
  return moved;
}

std::expected<void, LineError> set_singer_paused(Line& line, const Uuid& singer) {
  if (is_performer(line, singer)) return std::unexpected(LineError::of(K::TurnInProgress));
  LineEntry* e = find_singer_entry(line, singer);
  if (!e) return std::unexpected(LineError::of(K::UnknownSinger));
  e->paused = true;
  // The flag has to be set first, as the shift looks for it. One paused seat takes its whole block
  // along.
  shift_paused_from_head(line);
  normalise_line(line);
  return {};
}

std::expected<void, LineError> return_from_pause(Line& line, const Uuid& singer) {
  if (auto place = locate_in(line, LineList::PauseQueue, singer)) {
    Slot slot = std::move(line.pause_queue[place->slot]);
    line.pause_queue.erase(line.pause_queue.begin() + at(place->slot));
    // Coming back from the queue clears the flag of the whole block, not just of the singer asked
    // for.
    for (auto& e : slot.entries()) e.paused = false;
    // Must run before the singers are noted as restored: it drops noted ids that are not in the
    // slots, and this slot is not back there yet.
    const std::size_t index = restored_entry_index(line);
    for (const auto& e : slot.entries())
      if (std::find(line.restored_from_pause.begin(), line.restored_from_pause.end(), e.singer) ==
          line.restored_from_pause.end())
        line.restored_from_pause.push_back(e.singer);
    line.slots.insert(line.slots.begin() + at(index), std::move(slot));
    normalise_line(line);
    return {};
  }
  // A singer who never reached the pause queue keeps their place, and only their own seat is
  // cleared.
  for (auto list : {LineList::Slots, LineList::Idle}) {
    if (auto place = locate_in(line, list, singer)) {
      slot_list(line, list)[place->slot].entries()[place->seat].paused = false;
      normalise_line(line);
      return {};
    }
  }
  return std::unexpected(LineError::of(K::UnknownSinger));
}

std::expected<void, LineError> move_slot(Line& line, const Uuid& singer, std::size_t target) {
  reactivate_singer(line, singer);
  auto from = slot_position_of_singer(line.slots, singer);
  // Also the answer for a paused idle singer, whom the call above puts into the pause queue
  // instead of the slots.
  if (!from) return std::unexpected(LineError::of(K::UnknownSinger));
  if (target >= line.slots.size()) return std::unexpected(LineError::of(K::BadPosition));
  // The performing slot keeps the head for the whole turn.
  if (auto performing = performing_slot_index(line);
      performing && (*from == *performing || target <= *performing))
    return std::unexpected(LineError::of(K::TurnInProgress));

  Slot slot = std::move(line.slots[*from]);
  line.slots.erase(line.slots.begin() + at(*from));
  // The target is the index after removal. Moving slot 0 of four to 3 leaves three slots, and
  // inserting at 3 is the end.
  line.slots.insert(line.slots.begin() + at(target), std::move(slot));
  normalise_line(line);
  return {};
}

std::expected<LineEntry, LineError> remove_singer(Line& line, const Uuid& singer) {
  if (is_performer(line, singer)) return std::unexpected(LineError::of(K::TurnInProgress));
  auto place = locate_singer(line, singer);
  if (!place) return std::unexpected(LineError::of(K::UnknownSinger));
  auto& list = slot_list(line, place->list);
  if (!place->in_block) {
    LineEntry entry = std::move(*list[place->slot].lone());
    list.erase(list.begin() + at(place->slot));
    return entry;
  }
  Block& block = *list[place->slot].block();
  LineEntry entry = std::move(block.seats[place->seat]);
  block.seats.erase(block.seats.begin() + at(place->seat));
  // A block of three stays a block of two. At one seat, the entry is moved out and the song copied
  // before the assignment destroys the block holding both.
  if (block.seats.size() == 1) {
    LineEntry rest = std::move(block.seats.front());
    rest.pocket.insert(rest.pocket.begin(), block.song);
    list[place->slot] = Slot(std::move(rest));
  }
  return entry;
}

std::expected<void, LineError> remove_request(Line& line, const Uuid& singer,
                                              const Uuid& request_id) {
  // The first member counts as the lead, so the order of the ids passed in decides between
  // cancelling and leaving.
  auto lead_or_leave = [&](const std::vector<Uuid>& members) -> std::expected<void, LineError> {
    if (std::find(members.begin(), members.end(), singer) == members.end())
      return std::unexpected(LineError::of(K::UnknownSinger));
    if (members.front() == singer) return cancel_group_song(line, request_id);
    return leave_group_song(line, request_id, singer);
  };

  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      const Block* b = slot.block();
      if (!b || b->id != request_id) continue;
      std::vector<Uuid> seats;
      for (const auto& s : b->seats) seats.push_back(s.singer);
      return lead_or_leave(seats);
    }
  }
  // The members are copied so that the list does not refer into the line while the group calls
  // change it.
  for (const auto& g : line.pending_groups)
    if (g.id == request_id) return lead_or_leave(std::vector<Uuid>(g.members));

  LineEntry* e = find_singer_entry(line, singer);
  if (!e) return std::unexpected(LineError::of(K::UnknownSinger));
  // An id that matches no song in the pocket is not refused; the call still succeeds.
  std::erase_if(e->pocket, [&](const LineSong& s) { return s.request_id == request_id; });
  normalise_line(line);
  return {};
}

}  // namespace orv::rotation
