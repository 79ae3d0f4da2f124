/*
 * Answers where a singer or a queued song stands in the line. Slot::entries shows a lone seat and
 * a block as the same kind of span, so the searches treat both alike, and locate_in is the base on
 * which locate_singer and find_singer_entry build. The places and pointers they return hold only
 * until the lists change.
 */
#include "rotation/line.hpp"

#include <algorithm>
#include <random>

#include "core/text.hpp"

namespace orv::rotation {

IdSource seeded_ids(std::uint64_t seed) {
  // Shared, so copies of the IdSource, and of a line holding it, draw from one sequence instead of
  // each repeating it.
  auto rng = std::make_shared<std::mt19937_64>(seed);
  return IdSource([rng] {
    // Drawn in a statement of its own because the evaluation order of function arguments is
    // unspecified; two draws in one call could swap the halves between compilers.
    const std::uint64_t high = (*rng)();
    return Uuid::v4_from_bits(high, (*rng)());
  });
}

std::span<LineEntry> Slot::entries() {
  if (auto* b = block()) return b->seats;
  return {lone(), 1};
}

std::span<const LineEntry> Slot::entries() const {
  if (const auto* b = block()) return b->seats;
  return {lone(), 1};
}

bool Slot::holds(const Uuid& singer) const {
  const auto e = entries();
  return std::any_of(e.begin(), e.end(), [&](const LineEntry& x) { return x.singer == singer; });
}

bool Slot::any_paused() const {
  const auto e = entries();
  return std::any_of(e.begin(), e.end(), [](const LineEntry& x) { return x.paused; });
}

std::string_view join_policy_text(JoinPolicy policy) {
  switch (policy) {
    case JoinPolicy::EndOfLine:
      return "end-of-line";
    case JoinPolicy::EndOfLap:
      return "end-of-lap";
    case JoinPolicy::AlternateNewReturning:
      return "alternate-new-returning";
  }
  return "end-of-line";
}

std::optional<JoinPolicy> parse_join_policy(std::string_view text) {
  // Compares with the texts of join_policy_text, so the two directions cannot drift apart, but a
  // new policy must be added to this list. The match is exact, including case.
  for (auto p : {JoinPolicy::EndOfLine, JoinPolicy::EndOfLap, JoinPolicy::AlternateNewReturning})
    if (join_policy_text(p) == text) return p;
  return std::nullopt;
}

std::vector<Slot>& slot_list(Line& line, LineList list) {
  switch (list) {
    case LineList::Slots:
      return line.slots;
    case LineList::PauseQueue:
      return line.pause_queue;
    case LineList::Idle:
      break;
  }
  return line.idle_singers;
}

const std::vector<Slot>& slot_list(const Line& line, LineList list) {
  // Casting const away is sound because the other overload only picks a list and writes nothing,
  // and the result is const again.
  return slot_list(const_cast<Line&>(line), list);
}

std::optional<SingerPlace> locate_in(const Line& line, LineList list, const Uuid& singer) {
  const auto& slots = slot_list(line, list);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto entries = slots[i].entries();
    for (std::size_t s = 0; s < entries.size(); ++s)
      if (entries[s].singer == singer) return SingerPlace{list, i, s, slots[i].is_block()};
  }
  return std::nullopt;
}

std::optional<SingerPlace> locate_singer(const Line& line, const Uuid& singer) {
  for (auto list : {LineList::Slots, LineList::PauseQueue, LineList::Idle})
    if (auto place = locate_in(line, list, singer)) return place;
  return std::nullopt;
}

LineEntry* find_singer_entry(Line& line, const Uuid& singer) {
  auto place = locate_singer(line, singer);
  if (!place) return nullptr;
  return &slot_list(line, place->list)[place->slot].entries()[place->seat];
}

const LineEntry* find_singer_entry(const Line& line, const Uuid& singer) {
  return find_singer_entry(const_cast<Line&>(line), singer);
}

std::optional<std::size_t> slot_position_of_singer(std::span<const Slot> slots,
                                                   const Uuid& singer) {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].holds(singer)) return i;
  return std::nullopt;
}

std::optional<Uuid> find_line_singer_by_name(const Line& line, std::string_view name) {
  const std::string key = name_key(name);
  std::optional<Uuid> found;
  for_each_entry(line, [&](const LineEntry& e) {
    // for_each_entry cannot stop early, so the test of `found` keeps the first match and spares
    // the remaining names the folding.
    if (!found && name_key(e.name) == key) found = e.singer;
  });
  return found;
}

bool is_performer(const Line& line, const Uuid& singer) {
  if (!line.in_progress) return false;
  const auto& p = line.in_progress->performers;
  return std::find(p.begin(), p.end(), singer) != p.end();
}

std::optional<RequestHolder> find_request_in_line(const Line& line, const Uuid& request_id) {
  // Must come before the pockets: each member's claim carries the same id, and a pocket search
  // would answer whichever member stands first instead of the lead.
  for (const auto& g : line.pending_groups)
    if (g.id == request_id && !g.members.empty()) return RequestHolder{g.members.front(), g.song};
  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      if (const Block* b = slot.block(); b && b->id == request_id && !b->seats.empty())
        return RequestHolder{b->seats.front().singer, b->song};
      for (const auto& e : slot.entries())
        for (const auto& s : e.pocket)
          if (s.request_id == request_id) return RequestHolder{e.singer, s};
    }
  }
  return std::nullopt;
}

LineSnapshot snapshot_of(const Line& line) {
  LineSnapshot snap;
  // Assigns through the shared base, so a field added to LineFields is saved without a change
  // here, while the id source stays out.
  static_cast<LineFields&>(snap) = line;
  return snap;
}

}  // namespace orv::rotation
