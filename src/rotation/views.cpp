/*
 * Copies slots and group songs out of a line into view values that own their strings and ids. One
 * function turns a single slot into a block or seat picture, and both slot-list functions build on
 * it, one of them then correcting the song of lone seats. The group listing works from pending
 * groups and seated blocks instead.
 */
#include "rotation/views.hpp"

#include <algorithm>
#include <unordered_set>

namespace orv::rotation {

SlotView slot_view(const Slot& slot) {
  if (const Block* b = slot.block()) {
    BlockView v{{}, {}, b->song, b->band_name, b->id, slot.any_paused()};
    for (const auto& s : b->seats) {
      v.singer_ids.push_back(s.singer);
      v.names.push_back(s.name);
    }
    return v;
  }
  // A slot without a block must hold a lone entry, because the pointer is dereferenced unchecked.
  const LineEntry& e = *slot.lone();
  SeatView v{e.name, e.singer, std::nullopt, e.paused, e.flagged_no_show};
  if (!e.pocket.empty()) v.song = e.pocket.front();
  return v;
}

std::vector<SlotView> slot_views(const std::vector<Slot>& slots) {
  std::vector<SlotView> views;
  views.reserve(slots.size());
  for (const auto& s : slots) views.push_back(slot_view(s));
  return views;
}

std::vector<SlotView> line_slot_views(const Line& line) {
  const auto ids = group_song_ids(line);
  const std::unordered_set<Uuid> groups(ids.begin(), ids.end());
  std::vector<SlotView> views;
  views.reserve(line.slots.size());
  for (const auto& slot : line.slots) {
    SlotView v = slot_view(slot);
    // With a pocket of group song G, then solos A and B, the seat shows A; with only G, the front
    // song set by slot_view stays.
    if (const LineEntry* e = slot.lone(); e && !e->pocket.empty()) {
      auto solo = std::find_if(e->pocket.begin(), e->pocket.end(),
                               [&](const LineSong& s) { return !groups.contains(s.request_id); });
      if (solo != e->pocket.end()) std::get<SeatView>(v).song = *solo;
    }
    views.push_back(std::move(v));
  }
  return views;
}

std::vector<QueueEntry> queue_entries(const Line& line) {
  std::vector<QueueEntry> entries;
  // waits[i] belongs to pending_groups[i], and each element is moved out once.
  auto waits = all_pending_group_waits(line);
  for (std::size_t i = 0; i < line.pending_groups.size(); ++i) {
    const PendingGroup& g = line.pending_groups[i];
    QueueEntry q{g.id, g.song, g.members, {}, std::move(waits[i]), g.band_name, false};
    for (const auto& m : g.members) {
      const LineEntry* e = find_singer_entry(line, m);
      // A name is pushed even for a missing member, so names[i] keeps matching singer_ids[i].
      q.names.push_back(e ? e->name : std::string());
    }
    entries.push_back(std::move(q));
  }
  for (const auto* list : {&line.slots, &line.pause_queue})
    for (const auto& slot : *list) {
      const Block* b = slot.block();
      if (!b) continue;
      QueueEntry q{b->id, b->song, {}, {}, {}, b->band_name, false};
      for (const auto& s : b->seats) {
        q.singer_ids.push_back(s.singer);
        q.names.push_back(s.name);
        if (s.paused) q.waits.push_back({GroupWait::Kind::Paused, s.singer, s.name});
      }
      // A seated block waits only for its paused singers: three seats with one paused give one
      // wait and ready false.
      q.ready = q.waits.empty();
      entries.push_back(std::move(q));
    }
  return entries;
}

}  // namespace orv::rotation
