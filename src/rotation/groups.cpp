/*
 * Carries group songs from request to seated block. A request puts a copy of the song, its claim,
 * in each member's pocket and records a pending group; once group_waits has no reason left for a
 * member to wait, form_block trades the lone seats and their claims for one block. Claims are
 * recognised only by matching a pending group's id, so pockets and pending_groups must change
 * together. normalise_line prunes solo turns, forms blocks and moves seats between slots and
 * pause_queue, in that order. Slot indices go stale whenever a list changes, so a SeatIndex serves
 * only until the next block forms.
 */
#include "rotation/groups.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "rotation/placement.hpp"

namespace orv::rotation {

namespace {

using Kind = GroupWait::Kind;

// Works on its own copy, so the caller's member order, lead first, survives; two sorted lists are
// equal when they name the same singers in whatever order.
std::vector<Uuid> sorted(std::vector<Uuid> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool has_solo_song(const LineEntry& e, const std::unordered_set<Uuid>& claims) {
  return std::any_of(e.pocket.begin(), e.pocket.end(),
                     [&](const LineSong& s) { return !claims.contains(s.request_id); });
}

// True for an empty pocket as well, which is why park_seats tests for an empty pocket before
// asking this.
bool all_claims(const LineEntry& e, const std::unordered_set<Uuid>& claims) {
  return std::all_of(e.pocket.begin(), e.pocket.end(),
                     [&](const LineSong& s) { return claims.contains(s.request_id); });
}

// Where every singer stands, built once for a pass over many groups so that each member is
// found without scanning the line.
class SeatIndex {
 public:
  explicit SeatIndex(const Line& line) : line_(line), claims_(pending_group_ids(line)) {
    places_.reserve(2 * line.slots.size() + line.pause_queue.size() + line.idle_singers.size());
    for (auto list : {LineList::Slots, LineList::PauseQueue, LineList::Idle}) {
      const auto& slots = slot_list(line, list);
      for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto entries = slots[i].entries();
        for (std::size_t k = 0; k < entries.size(); ++k) {
          // The first visit to a singer creates three empty places, one per list, and later finds
          // in the same list are ignored. That gives the same first place as locate_in.
          auto& first = places_[entries[k].singer][static_cast<std::size_t>(list)];
          if (!first) first = SingerPlace{list, i, k, slots[i].is_block()};
        }
      }
    }
  }

  const std::unordered_set<Uuid>& claims() const { return claims_; }

  // The member's lone seat in `slots`, else in `pause_queue`.
  std::optional<SingerPlace> lone_seat(const Uuid& singer) const {
    auto it = places_.find(singer);
    if (it == places_.end()) return std::nullopt;
    // Relies on the order of LineList: 0 is Slots, 1 is PauseQueue, and Idle at 2 is left out. A
    // block seat in slots does not end the search, since the singer may still have a lone seat in
    // pause_queue.
    for (std::size_t list = 0; list < 2; ++list)
      if (const auto& p = it->second[list]; p && !p->in_block) return p;
    return std::nullopt;
  }

  // The first entry of the singer anywhere in the line.
  const LineEntry* entry(const Uuid& singer) const {
    auto it = places_.find(singer);
    if (it == places_.end()) return nullptr;
    for (const auto& p : it->second)
      if (p) return &at(*p);
    return nullptr;
  }

  const LineEntry& at(const SingerPlace& p) const {
    return slot_list(line_, p.list)[p.slot].entries()[p.seat];
  }

 private:
  // Held by reference, and the places are plain indices into it, so the line must outlive the
  // index and its lists must not change while the index is in use.
  const Line& line_;
  std::unordered_set<Uuid> claims_;
  // The singer's first place in `slots`, `pause_queue` and `idle_singers`.
  std::unordered_map<Uuid, std::array<std::optional<SingerPlace>, 3>> places_;
};

// The pending groups' ids (claims) and members, built once for the steps that share them.
struct GroupSets {
  explicit GroupSets(const Line& line)
      : claims(pending_group_ids(line)), members(pending_group_members(line)) {}
  std::unordered_set<Uuid> claims;
  std::unordered_set<Uuid> members;
};

std::vector<GroupWait> group_waits(const Line& line, const SeatIndex& index,
                                   const PendingGroup& group) {
  std::vector<GroupWait> waits;
  for (const auto& m : group.members) {
    // Remembered so that the solo-turn test below can tell whether this member has already been
    // given a reason.
    const std::size_t before = waits.size();
    if (auto place = index.lone_seat(m)) {
      const LineEntry& e = index.at(*place);
      if (e.paused) {
        waits.push_back({Kind::Paused, m, e.name});
      } else {
        // The claim's index is the number of songs to sing first: a pocket of A, B, claim gives 2,
        // and a claim in front gives no reason. Without a claim the whole pocket counts, and an
        // empty one is reported as 1, so the reason never says zero songs.
        auto it = std::find_if(e.pocket.begin(), e.pocket.end(),
                               [&](const LineSong& s) { return s.request_id == group.id; });
        if (it == e.pocket.end()) {
          waits.push_back({Kind::SongsFirst, m, e.name, std::max<std::size_t>(e.pocket.size(), 1)});
        } else if (it != e.pocket.begin()) {
          waits.push_back(
              {Kind::SongsFirst, m, e.name, static_cast<std::size_t>(it - e.pocket.begin())});
        }
        // Reached with no new reason only when the claim is in front, so the solo song found here
        // stands behind it. The member still sings that one alone this round before the group may
        // form.
        if (waits.size() == before && line.group_solo_turns.contains(m) &&
            has_solo_song(e, index.claims()))
          waits.push_back({Kind::SoloTurnThisRound, m, e.name});
      }
      // Independent of the reasons above, so one member can appear twice, for instance as Paused
      // and as SingingNow.
      if (is_performer(line, m)) waits.push_back({Kind::SingingNow, m, e.name});
    } else if (const LineEntry* e = index.entry(m)) {
      waits.push_back({Kind::InAnotherGroup, m, e->name});
    } else {
      waits.push_back({Kind::LeftLine, m, {}});
    }
  }
  return waits;
}

// Seats a ready group as one block at the place of its rearmost member in `slots`. Answers false
// and changes nothing when a member cannot be taken as a lone seat (a damaged line).
bool form_block(Line& line, const SeatIndex& index, std::size_t group_index) {
  const PendingGroup& group = line.pending_groups[group_index];

  struct Take {
    LineList list;
    std::size_t slot;
  };
  // All seats are checked and noted before the first change, so that each refusal below leaves the
  // line as it was.
  std::vector<Take> takes;
  for (const auto& m : group.members) {
    auto place = index.lone_seat(m);
    if (!place) return false;
    // Two members resolving to one seat would make the removal below take a stranger's seat the
    // second time.
    for (const auto& t : takes)
      if (t.list == place->list && t.slot == place->slot) return false;
    const LineEntry& e = *slot_list(line, place->list)[place->slot].lone();
    if (e.pocket.empty() || e.pocket.front().request_id != group.id) return false;
    takes.push_back({place->list, place->slot});
  }

  std::optional<std::size_t> target;
  {
    std::vector<std::size_t> in_slots;
    for (const auto& t : takes)
      if (t.list == LineList::Slots) in_slots.push_back(t.slot);
    // The target is counted as if the members' seats were already gone. With members at slots 1, 3
    // and 5, the rearmost is 5 and two stand in front, so the target is 3: behind the three other
    // slots that preceded slot 5. Members in pause_queue do not influence it.
    if (!in_slots.empty()) {
      const std::size_t rearmost = *std::max_element(in_slots.begin(), in_slots.end());
      const auto in_front = std::count_if(in_slots.begin(), in_slots.end(),
                                          [&](std::size_t i) { return i < rearmost; });
      target = rearmost - static_cast<std::size_t>(in_front);
    }
  }

  // Moved out before the erase, after which the reference `group` no longer names this group and
  // must not be used.
  PendingGroup pending = std::move(line.pending_groups[group_index]);
  line.pending_groups.erase(line.pending_groups.begin() + static_cast<std::ptrdiff_t>(group_index));

  // Take the seats out; later indices of the same list shift as earlier ones go.
  std::vector<LineEntry> seats;
  for (std::size_t k = 0; k < takes.size(); ++k) {
    auto& list = slot_list(line, takes[k].list);
    LineEntry entry = std::move(*list[takes[k].slot].lone());
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(takes[k].slot));
    // Takes follow member order, not line order, so only larger indices move down. For slots 3, 1,
    // 5, removing 3 turns 5 into 4 and leaves 1 alone; removing 1 then turns 4 into 3.
    for (std::size_t later = k + 1; later < takes.size(); ++later)
      if (takes[later].list == takes[k].list && takes[later].slot > takes[k].slot)
        --takes[later].slot;
    // The check above made sure the front song is this claim. The song itself lives on in the
    // block, so keeping the claim would queue it twice.
    entry.pocket.erase(entry.pocket.begin());  // the claim
    seats.push_back(std::move(entry));
  }

  Block block{pending.id, std::move(pending.song), std::move(seats), std::move(pending.band_name)};
  // With no member in slots there is no place to inherit, and the block goes to the end of the
  // line.
  const std::size_t at = target ? std::min(*target, line.slots.size()) : line.slots.size();
  line.slots.insert(line.slots.begin() + static_cast<std::ptrdiff_t>(at), Slot(std::move(block)));
  return true;
}

// Starts over with a fresh index after each block, because the seats have moved and a shared
// member now sits in a block, which makes that member's other groups wait. Earlier pending groups
// therefore win. The loop ends because each block uses up one pending group.
void form_ready_blocks(Line& line) {
  for (bool formed = !line.pending_groups.empty(); formed;) {
    formed = false;
    const SeatIndex index(line);
    for (std::size_t g = 0; g < line.pending_groups.size(); ++g) {
      if (!group_waits(line, index, line.pending_groups[g]).empty()) continue;
      if (form_block(line, index, g)) {
        formed = true;
        break;
      }
    }
  }
}

// Chooses the slot for a seat coming back from pause_queue. A seat without recorded successors
// gets the general restore position and is noted once in restored_from_pause; a seat parked by
// park_seats uses its recorded successors instead, and that record is consumed here.
std::size_t unpark_position(Line& line, const LineEntry& entry) {
  auto ws = line.waiting_successors.find(entry.singer);
  if (ws == line.waiting_successors.end()) {
    const std::size_t at = restored_entry_index(line);
    if (std::find(line.restored_from_pause.begin(), line.restored_from_pause.end(), entry.singer) ==
        line.restored_from_pause.end())
      line.restored_from_pause.push_back(entry.singer);
    return at;
  }
  const std::vector<Uuid> successors = std::move(ws->second);
  line.waiting_successors.erase(ws);
  const std::size_t n = line.slots.size();
  // Whoever has already sung this lap goes to the end, whatever the recorded successors say.
  if (entry.had_turn_this_lap) return n;

  auto unsung = [](const Slot& s) {
    const auto e = s.entries();
    return std::any_of(e.begin(), e.end(), [](const LineEntry& x) { return !x.had_turn_this_lap; });
  };
  // The seat returns in front of the first recorded successor who is still in slots with someone
  // unsung. If B was parked from A, B, C, the record is C; with C unsung at index 1 of A, C, B
  // gets index 1 and the old order is back.
  std::optional<std::size_t> pos;
  for (const auto& id : successors) {
    auto idx = slot_position_of_singer(line.slots, id);
    if (idx && unsung(line.slots[*idx])) {
      pos = idx;
      break;
    }
  }
  // No recorded successor is still due, so the seat goes before the first slot where everyone has
  // sung, or to the end if there is none.
  if (!pos) {
    pos = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (!unsung(line.slots[i])) {
        pos = i;
        break;
      }
    }
  }
  // While a turn is in progress slot 0 is not given away, so the lowest answer is 1; the outer
  // limit keeps the index valid when slots is empty.
  return std::min(std::max<std::size_t>(*pos, line.in_progress ? 1 : 0), n);
}

void unpark_seats(Line& line, const GroupSets& sets) {
  const auto& claims = sets.claims;
  const auto& members = sets.members;
  // The index advances only past seats that stay, since an erase brings the next seat to the same
  // index. Blocks stay too, as lone() is null for them.
  for (std::size_t i = 0; i < line.pause_queue.size();) {
    const LineEntry* e = line.pause_queue[i].lone();
    // A pocket holding only claims keeps the seat parked. This condition and the one in park_seats
    // exclude each other, so a seat brought back here is not parked again in the same pass.
    const bool back =
        e && !e->paused &&
        (has_solo_song(*e, claims) || (e->pocket.empty() && !members.contains(e->singer)));
    if (!back) {
      ++i;
      continue;
    }
    Slot slot = std::move(line.pause_queue[i]);
    line.pause_queue.erase(line.pause_queue.begin() + static_cast<std::ptrdiff_t>(i));
    const std::size_t at = unpark_position(line, *slot.lone());
    line.slots.insert(line.slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
  }
}

void park_seats(Line& line, const GroupSets& sets) {
  const auto& claims = sets.claims;
  const auto& members = sets.members;
  for (std::size_t i = 0; i < line.slots.size();) {
    const LineEntry* e = line.slots[i].lone();
    // A member with an empty pocket parks, while a non-member with one stays in slots for
    // auto_remove_empty_singers to judge. Current performers are left in place.
    const bool park = e && !e->paused && !is_performer(line, e->singer) &&
                      (e->pocket.empty() ? members.contains(e->singer) : all_claims(*e, claims));
    if (!park) {
      ++i;
      continue;
    }
    // Recorded before the seat leaves, front to back and with every seat of a block, because
    // unpark_position searches in this order. A record from an earlier parking is overwritten.
    std::vector<Uuid> behind;
    for (std::size_t j = i + 1; j < line.slots.size(); ++j)
      for (const auto& x : line.slots[j].entries()) behind.push_back(x.singer);
    line.waiting_successors[e->singer] = std::move(behind);
    line.pause_queue.push_back(std::move(line.slots[i]));
    line.slots.erase(line.slots.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Finds a block by id in `slots`, else in `pause_queue`.
std::optional<std::pair<LineList, std::size_t>> find_block(const Line& line, const Uuid& id) {
  for (auto list : {LineList::Slots, LineList::PauseQueue}) {
    const auto& slots = slot_list(line, list);
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (const Block* b = slots[i].block(); b && b->id == id) return std::pair{list, i};
  }
  return std::nullopt;
}

bool is_turn_of_group(const Line& line, const Uuid& group_id) {
  // A solo turn has no group id, and an empty optional never equals an id, so solo turns answer
  // false.
  return line.in_progress && line.in_progress->kind.group_id == group_id;
}

}  // namespace

std::unordered_set<Uuid> pending_group_ids(const Line& line) {
  std::unordered_set<Uuid> ids;
  for (const auto& g : line.pending_groups) ids.insert(g.id);
  return ids;
}

std::unordered_set<Uuid> pending_group_members(const Line& line) {
  std::unordered_set<Uuid> members;
  for (const auto& g : line.pending_groups) members.insert(g.members.begin(), g.members.end());
  return members;
}

std::expected<Uuid, LineError> add_group_song(Line& line, const std::vector<Uuid>& members,
                                              const LineSong& song,
                                              const std::optional<std::string>& band_name) {
  using K = LineError::Kind;
  // Sorting brings equal ids together, so a member named twice is refused as a bad size.
  const auto wanted = sorted(members);
  if (members.empty() || std::adjacent_find(wanted.begin(), wanted.end()) != wanted.end() ||
      wanted.size() < 2 || wanted.size() > kMaxGroupSize)
    return std::unexpected(LineError::of(K::BadGroupSize));
  for (const auto& m : members)
    if (!locate_singer(line, m)) return std::unexpected(LineError::of(K::UnknownSinger));
  // Compared as sorted lists, so the same singers with another lead or order still count as a
  // duplicate, whether their group is pending or already a block.
  for (const auto& g : line.pending_groups)
    if (sorted(g.members) == wanted) return std::unexpected(LineError::of(K::DuplicateGroup));
  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      const Block* b = slot.block();
      if (!b) continue;
      std::vector<Uuid> seated;
      for (const auto& s : b->seats) seated.push_back(s.singer);
      if (sorted(std::move(seated)) == wanted)
        return std::unexpected(LineError::of(K::DuplicateGroup));
    }
  }

  // Nothing has changed up to here, so a refusal leaves no claims behind. Every member was located
  // above, which is why the entry is used without a null test.
  for (const auto& m : members) {
    reactivate_singer(line, m);
    const std::size_t at = ordered_pocket_position(line, m, song);
    LineEntry* e = find_singer_entry(line, m);
    e->pocket.insert(e->pocket.begin() + static_cast<std::ptrdiff_t>(at), song);
    e->strikes = 0;
    e->flagged_no_show = false;
  }
  // The group takes the song's request id, the same one the claims carry. If nobody has to wait,
  // normalise_line forms the block at once, and the returned id then names a block.
  line.pending_groups.push_back(PendingGroup{song.request_id, song, members, band_name});
  normalise_line(line);
  return song.request_id;
}

std::vector<GroupWait> pending_group_waits(const Line& line, const PendingGroup& group) {
  return group_waits(line, SeatIndex(line), group);
}

std::vector<std::vector<GroupWait>> all_pending_group_waits(const Line& line) {
  std::vector<std::vector<GroupWait>> all;
  if (line.pending_groups.empty()) return all;
  const SeatIndex index(line);
  all.reserve(line.pending_groups.size());
  for (const auto& g : line.pending_groups) all.push_back(group_waits(line, index, g));
  return all;
}

void normalise_line(Line& line) {
  // Keep only the members still owed a solo turn: unsung this lap, holding a solo song.
  if (!line.group_solo_turns.empty()) {
    // Solo turns are pruned before blocks form, because group_waits reads them and an outdated one
    // would hold its group back.
    const GroupSets sets(line);
    std::unordered_set<Uuid> owing;
    for (const auto* list : {&line.slots, &line.pause_queue})
      for (const auto& slot : *list)
        for (const auto& e : slot.entries())
          if (!e.had_turn_this_lap && line.group_solo_turns.contains(e.singer) &&
              sets.members.contains(e.singer) && has_solo_song(e, sets.claims))
            owing.insert(e.singer);
    std::erase_if(line.group_solo_turns, [&](const Uuid& id) { return !owing.contains(id); });
  }
  form_ready_blocks(line);
  // Built again because forming blocks removes pending groups. Parking and unparking only move
  // seats and leave pockets alone, so one set serves both.
  const GroupSets sets(line);
  unpark_seats(line, sets);
  park_seats(line, sets);
  auto_remove_empty_singers(line, sets.members);
}

std::expected<void, LineError> leave_group_song(Line& line, const Uuid& group_id,
                                                const Uuid& singer) {
  using K = LineError::Kind;
  if (is_turn_of_group(line, group_id)) return std::unexpected(LineError::of(K::TurnInProgress));

  auto pending = std::find_if(line.pending_groups.begin(), line.pending_groups.end(),
                              [&](const PendingGroup& g) { return g.id == group_id; });
  if (pending != line.pending_groups.end()) {
    auto& members = pending->members;
    if (std::find(members.begin(), members.end(), singer) == members.end())
      return std::unexpected(LineError::of(K::UnknownSinger));
    std::erase(members, singer);
    if (LineEntry* e = find_singer_entry(line, singer))
      std::erase_if(e->pocket, [&](const LineSong& s) { return s.request_id == group_id; });
    // A group of three goes on with two. When one member is left the group is dropped, but that
    // singer's claim stays in the pocket and, matching no pending id any more, counts as a solo
    // song.
    if (members.size() < 2) line.pending_groups.erase(pending);
    normalise_line(line);
    return {};
  }

  auto found = find_block(line, group_id);
  if (!found) return std::unexpected(LineError::of(K::UnknownGroup));
  auto& list = slot_list(line, found->first);
  const std::size_t k = found->second;
  Block& block = *list[k].block();
  auto seat = std::find_if(block.seats.begin(), block.seats.end(),
                           [&](const LineEntry& e) { return e.singer == singer; });
  if (seat == block.seats.end()) return std::unexpected(LineError::of(K::UnknownSinger));

  LineEntry leaver = std::move(*seat);
  block.seats.erase(seat);
  if (block.seats.size() == 1) {
    // Moved to a local first, since assigning the slot destroys the block that holds this seat.
    // The last singer keeps the group song, now as the next solo song.
    LineEntry rest = std::move(block.seats.front());
    rest.pocket.insert(rest.pocket.begin(), block.song);
    list[k] = Slot(std::move(rest));
  }
  // The leaver stands directly behind: if B leaves the block A, B at index 2, A is at 2 and B at
  // 3. The group song does not go along, as the claim was removed when the block formed.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(k + 1), Slot(std::move(leaver)));
  return {};
}

std::expected<void, LineError> cancel_group_song(Line& line, const Uuid& group_id) {
  using K = LineError::Kind;
  if (is_turn_of_group(line, group_id)) return std::unexpected(LineError::of(K::TurnInProgress));

  auto pending = std::find_if(line.pending_groups.begin(), line.pending_groups.end(),
                              [&](const PendingGroup& g) { return g.id == group_id; });
  if (pending != line.pending_groups.end()) {
    line.pending_groups.erase(pending);
    // The claims must go with the group; one left behind would pass for a solo song.
    for (auto* list : {&line.slots, &line.pause_queue})
      for (auto& slot : *list)
        for (auto& e : slot.entries())
          std::erase_if(e.pocket, [&](const LineSong& s) { return s.request_id == group_id; });
    normalise_line(line);
    return {};
  }

  auto found = find_block(line, group_id);
  if (!found) return std::unexpected(LineError::of(K::UnknownGroup));
  auto& list = slot_list(line, found->first);
  const std::size_t k = found->second;
  // Taken out before the erase destroys the block. The seats then fill its place in seat order, so
  // three seats from a block at index 2 land at 2, 3 and 4, without the group song.
  std::vector<LineEntry> seats = std::move(list[k].block()->seats);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
  for (std::size_t s = 0; s < seats.size(); ++s)
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(k + s), Slot(std::move(seats[s])));
  normalise_line(line);
  return {};
}

std::vector<Uuid> group_song_ids(const Line& line) {
  std::vector<Uuid> ids;
  // A group's id appears once, since form_block removes the pending entry when it seats the block.
  for (const auto& g : line.pending_groups) ids.push_back(g.id);
  for (const auto* list : {&line.slots, &line.pause_queue})
    for (const auto& slot : *list)
      if (const Block* b = slot.block()) ids.push_back(b->id);
  return ids;
}

}  // namespace orv::rotation
