/*
 * Brings singers into the line by stage name and queues songs for them. A name already known is
 * answered without changing anything, while a new singer is seated, bound to matching reservations
 * and followed by normalising. Queueing wakes an idle singer before it looks for the entry and the
 * place in the pocket.
 */
#include "rotation/singers.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "rotation/placement.hpp"

namespace orv::rotation {

AddedSinger add_singer_entry(Line& line, std::string_view name) {
  const std::string trimmed(trim_unicode(name));
  if (auto found = find_line_singer_by_name(line, trimmed)) {
    const auto place = locate_singer(line, *found);  // found in the line, so it has a place
    const bool idle = place && place->list == LineList::Idle;
    return AddedSinger{*found, !idle, false};
  }
  LineEntry entry;
  entry.singer = line.new_id();
  entry.name = trimmed;
  // Copied out because the entry is moved into its slot before the id is needed again.
  const Uuid id = entry.singer;
  const std::size_t at = join_position(line, false);
  line.slots.insert(line.slots.begin() + static_cast<std::ptrdiff_t>(at), Slot(std::move(entry)));
  (void)bind_reservations_to_singer(line, id);  // cannot fail: the singer was just seated
  normalise_line(line);
  return AddedSinger{id, false, true};
}

std::expected<void, LineError> requeue_song(Line& line, const Uuid& singer, const LineSong& song) {
  reactivate_singer(line, singer);

  // True for an unpaused singer in the pause queue while a lap is under way, meaning a turn is
  // running or someone in `slots` has had theirs. It is read before normalise_line, which may move
  // seats.
  bool owed_solo = false;
  if (auto place = locate_in(line, LineList::PauseQueue, singer);
      place && !line.pause_queue[place->slot].any_paused()) {
    owed_solo = line.in_progress.has_value() ||
                std::any_of(line.slots.begin(), line.slots.end(), [](const Slot& s) {
                  const auto e = s.entries();
                  return std::any_of(e.begin(), e.end(),
                                     [](const LineEntry& x) { return x.had_turn_this_lap; });
                });
  }

  const std::size_t at = ordered_pocket_position(line, singer, song);
  LineEntry* e = find_singer_entry(line, singer);
  if (!e) return std::unexpected(LineError::of(LineError::Kind::UnknownSinger));
  e->pocket.insert(e->pocket.begin() + static_cast<std::ptrdiff_t>(at), song);
  if (owed_solo && !e->had_turn_this_lap) line.group_solo_turns.insert(singer);
  e->strikes = 0;
  e->flagged_no_show = false;
  normalise_line(line);
  return {};
}

}  // namespace orv::rotation
