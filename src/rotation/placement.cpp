/*
 * Works out where a slot enters the line and where a song enters a pocket, and moves singers to
 * and from the idle list. Two marks on each entry drive this: had_turn_this_lap tells who still
 * waits in this lap, and last_performed_turn tells newcomers from returning singers.
 * reactivate_singer asks join_position for an index, which may replay the alternation cadence;
 * auto_remove_empty_singers goes the other way and may complete the lap. An index holds only until
 * the slots change, so insert at once.
 */
#include "rotation/placement.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "rotation/groups.hpp"

namespace orv::rotation {

namespace {

bool has_unsung_entry(const Slot& slot) {
  const auto e = slot.entries();
  return std::any_of(e.begin(), e.end(), [](const LineEntry& x) { return !x.had_turn_this_lap; });
}

bool has_sung_entry(const Slot& slot) {
  const auto e = slot.entries();
  return std::any_of(e.begin(), e.end(), [](const LineEntry& x) { return x.had_turn_this_lap; });
}

bool holds_waiting_newcomer(const Slot& slot) {
  const auto e = slot.entries();
  return std::any_of(e.begin(), e.end(), [](const LineEntry& x) {
    return !x.last_performed_turn && !x.had_turn_this_lap;
  });
}

// Places a newcomer behind the last waiting one, plus the returning singers still owed a turn.
// With two returning per newcomer, no cadence yet and four unsung returning slots, the first
// newcomer gets index 2. The next starts behind that one, is owed two more and lands at 5, the
// end.
std::size_t newcomer_position(const Line& line) {
  const auto& slots = line.slots;
  const std::size_t n = slots.size();
  const std::size_t ratio = line.alternation.ratio;
  const std::size_t returning_allowance = line.alternation.new_per_returning ? 1 : ratio;
  const std::size_t newcomer_allowance = line.alternation.new_per_returning ? ratio : 1;

  std::size_t j = 0;
  for (std::size_t i = n; i-- > 0;) {
    if (holds_waiting_newcomer(slots[i])) {
      j = i + 1;
      break;
    }
  }

  // A copy is advanced over the slots ahead, so the line's own cadence stays as it is.
  auto cadence = line.alternation_cadence;
  for (std::size_t i = 0; i < j; ++i) advance_cadence(cadence, slot_is_new(slots[i]));

  std::size_t pos = j;
  std::size_t owed = 0;
  // A returning run already under way counts towards the allowance: a run of 1 with an allowance
  // of 2 leaves 1 owed. A newcomer run below its own allowance owes nothing, so the singer joins
  // right at j.
  if (cadence && !cadence->is_new) {
    owed = cadence->run >= returning_allowance ? 0 : returning_allowance - cadence->run;
  } else if (!cadence || cadence->run >= newcomer_allowance) {
    owed = returning_allowance;
  }

  if (owed > 0) {
    // Let the returning singers owed this lap go first, but never pass another newcomer or the
    // start of the next lap.
    pos = j + owed;
    for (std::size_t i = j, walked = 0; walked < owed; ++i, ++walked) {
      if (i >= n) {
        pos = n;
        break;
      }
      if (slot_is_new(slots[i]) || has_sung_entry(slots[i])) {
        pos = i;
        break;
      }
    }
  }

  // Keeps the newcomer off the first place, and off the second too during a turn. The limit to n
  // comes last, so an empty line gives 0.
  pos = std::max<std::size_t>(pos, line.in_progress ? 2 : 1);
  return std::min(pos, n);
}

}  // namespace

bool slot_is_new(const Slot& slot) {
  const auto e = slot.entries();
  return std::any_of(e.begin(), e.end(),
                     [](const LineEntry& x) { return !x.last_performed_turn.has_value(); });
}

// Extends the current run or starts a new one at 1 when the kind changes. The run stops growing at
// 255.
void advance_cadence(std::optional<AlternationCadence>& cadence, bool slot_new) {
  if (cadence && cadence->is_new == slot_new) {
    if (cadence->run < 255) ++cadence->run;
  } else {
    cadence = AlternationCadence{slot_new, 1};
  }
}

std::size_t join_position(const Line& line, bool returning) {
  const std::size_t n = line.slots.size();
  switch (line.join_policy) {
    case JoinPolicy::EndOfLine:
      return n;
    case JoinPolicy::EndOfLap:
      // Joins right behind the last slot with an unsung entry: for unsung, unsung, sung the answer
      // is 2. If all have sung, the end is used.
      for (std::size_t i = n; i-- > 0;)
        if (has_unsung_entry(line.slots[i])) return i + 1;
      return n;
    case JoinPolicy::AlternateNewReturning:
      return returning ? n : newcomer_position(line);
  }
  return n;
}

void reactivate_singer(Line& line, const Uuid& singer) {
  auto place = locate_in(line, LineList::Idle, singer);
  if (!place) return;
  Slot slot = std::move(line.idle_singers[place->slot]);
  line.idle_singers.erase(line.idle_singers.begin() + static_cast<std::ptrdiff_t>(place->slot));
  // An old mark from before the idle time would make the singer count as done in this lap.
  for (auto& e : slot.entries()) e.had_turn_this_lap = false;
  if (slot.any_paused()) {
    line.pause_queue.push_back(std::move(slot));
    return;
  }
  const auto entries = slot.entries();
  const bool returning = std::any_of(entries.begin(), entries.end(), [](const LineEntry& x) {
    return x.last_performed_turn.has_value();
  });
  const std::size_t at = join_position(line, returning);
  line.slots.insert(line.slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
}

std::size_t restored_entry_index(Line& line) {
  std::unordered_map<Uuid, std::size_t> index_of;
  for (std::size_t i = 0; i < line.slots.size(); ++i)
    for (const auto& e : line.slots[i].entries()) index_of.try_emplace(e.singer, i);

  // Forgets restored singers who have left the slots or reached the first two places, since they
  // no longer hold back later returns.
  std::erase_if(line.restored_from_pause, [&](const Uuid& id) {
    auto it = index_of.find(id);
    return it == index_of.end() || it->second < 2;
  });

  const std::size_t n = line.slots.size();
  // Starts behind the first two places and passes the restored slots that follow on directly, so
  // singers come back in the order they returned. With C at index 2 already restored, the next one
  // gets 3.
  std::size_t i = std::min<std::size_t>(2, n);
  if (n < 3) return i;
  const std::unordered_set<Uuid> waiting(line.restored_from_pause.begin(),
                                         line.restored_from_pause.end());
  auto holds_waiting = [&](const Slot& slot) {
    const auto e = slot.entries();
    return std::any_of(e.begin(), e.end(),
                       [&](const LineEntry& x) { return waiting.contains(x.singer); });
  };
  while (i < n && holds_waiting(line.slots[i])) ++i;
  return i;
}

std::size_t ordered_pocket_position(const Line& line, const Uuid& singer, const LineSong& song) {
  const LineEntry* entry = find_singer_entry(line, singer);
  if (!entry) return 0;
  const auto& pocket = entry->pocket;
  const auto& songs = line.incoming_order.songs;
  auto seq = songs.find(song.request_id);
  if (seq == songs.end()) return pocket.size();
  const std::uint64_t g = seq->second;

  const ManualOrder* barrier = nullptr;
  if (auto b = line.incoming_order.manual_barriers.find(singer);
      b != line.incoming_order.manual_barriers.end())
    barrier = &b->second;
  const std::uint64_t through = barrier ? barrier->through : 0;
  // Sequence numbers up to the barrier's value are not sorted in; such songs go to the end.
  if (g <= through) return pocket.size();

  // Sequenced songs never go in front of the last fixed song.
  std::size_t start = 0;
  // Songs without a sequence number and the barrier's anchors are fixed. In a pocket of 5,
  // unnumbered, 7, 9, the search starts at index 2: number 8 goes to 3, and number 4 goes to 2
  // rather than to the front.
  for (std::size_t i = 0; i < pocket.size(); ++i) {
    const Uuid& rid = pocket[i].request_id;
    const bool fixed = !songs.contains(rid) || (barrier && barrier->anchors.contains(rid));
    if (fixed) start = i + 1;
  }
  for (std::size_t i = start; i < pocket.size(); ++i) {
    auto s = songs.find(pocket[i].request_id);
    if (s != songs.end() && s->second > g) return i;
  }
  return pocket.size();
}

std::expected<void, LineError> bind_reservations_to_singer(Line& line, const Uuid& singer) {
  const LineEntry* entry = find_singer_entry(line, singer);
  if (!entry) return std::unexpected(LineError::of(LineError::Kind::UnknownSinger));
  const std::string key = name_key(entry->name);
  for (const auto& [token, names] : line.incoming_reservations) {
    if (std::find(names.begin(), names.end(), key) == names.end()) continue;
    auto& identities = line.incoming_identities[token];
    // An existing binding of this name is kept, even if it points to another singer.
    identities.try_emplace(key, singer);
  }
  return {};
}

bool holds_pending_reservation(const Line& line, const LineEntry& entry) {
  const std::string key = name_key(entry.name);
  for (const auto& [token, names] : line.incoming_reservations) {
    const std::map<std::string, Uuid, std::less<>>* ids = nullptr;
    if (auto it = line.incoming_identities.find(token); it != line.incoming_identities.end())
      ids = &it->second;
    if (ids) {
      for (const auto& [name, id] : *ids)
        if (id == entry.singer) return true;
    }
    for (const auto& name : names) {
      if (name != key) continue;
      // A binding to this singer has already returned above, so a bound name here belongs to
      // someone else and does not count. An unbound name still matches.
      if (!ids || ids->empty() || !ids->contains(name)) return true;
    }
  }
  return false;
}

// Starts a new lap once no slot holds an unsung entry, which is also true of an empty line. Queued
// slots with a paused seat keep their marks.
void end_lap_if_complete(Line& line) {
  for (const auto& slot : line.slots)
    if (has_unsung_entry(slot)) return;
  for (auto& slot : line.slots)
    for (auto& e : slot.entries()) e.had_turn_this_lap = false;
  for (auto& slot : line.pause_queue) {
    if (slot.any_paused()) continue;
    for (auto& e : slot.entries()) e.had_turn_this_lap = false;
  }
}

void auto_remove_empty_singers(Line& line) {
  // The pending group members are gathered only when the setting is on.
  if (line.auto_remove_empty) auto_remove_empty_singers(line, pending_group_members(line));
}

void auto_remove_empty_singers(Line& line, const std::unordered_set<Uuid>& members) {
  if (!line.auto_remove_empty) return;
  bool removed = false;
  for (std::size_t i = 0; i < line.slots.size();) {
    // Blocks have no lone entry, so they are never removed here.
    const LineEntry* e = line.slots[i].lone();
    const bool remove = e && e->pocket.empty() && !e->paused && !is_performer(line, e->singer) &&
                        !members.contains(e->singer) && !holds_pending_reservation(line, *e);
    if (!remove) {
      ++i;
      continue;
    }
    // Copied because the entry lives in the slot that is moved away below.
    const Uuid id = e->singer;
    std::erase(line.restored_from_pause, id);
    line.group_solo_turns.erase(id);
    line.waiting_successors.erase(id);
    line.idle_singers.push_back(std::move(line.slots[i]));
    // The index stays put, as the next slot has moved into this place.
    line.slots.erase(line.slots.begin() + static_cast<std::ptrdiff_t>(i));
    removed = true;
  }
  // The removed singer may have been the last one unsung, which completes the lap for the rest.
  if (removed) end_lap_if_complete(line);
}

}  // namespace orv::rotation
