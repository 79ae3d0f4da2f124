#pragma once
// Singers and songs coming into the line: adding a singer by stage name, queueing a song.
#include <expected>
#include <string_view>

#include "rotation/line.hpp"
#include "rotation/line_error.hpp"

namespace orv::rotation {

struct AddedSinger {
  Uuid singer;
  // The name already stood in `slots` or `pause_queue` (callers that must not reuse a present
  // singer refuse with their own text).
  bool already_in_line = false;
  // A new entry was made. The caller then moves a pending account link of the folded name to the
  // new singer (the links live in the show record, beside the line).
  bool created = false;
};

// Finds the singer of that stage name (trimmed, case-folded) or adds a new one where the join
// policy puts newcomers. An idle singer of that name is answered and stays idle. Never refuses.
AddedSinger add_singer_entry(Line& line, std::string_view name);

// Queues a song for the singer at the place its arrival order gives it (the back of the pocket
// for songs the host adds directly), bringing an idle singer back first and clearing no-show
// strikes.
std::expected<void, LineError> requeue_song(Line& line, const Uuid& singer, const LineSong& song);

}  // namespace orv::rotation
