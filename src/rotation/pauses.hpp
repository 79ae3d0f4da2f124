#pragma once
// Reshaping the line: paused slots leaving the head, paused singers coming back, the host moving
// a slot, removing a singer and removing one queued request.
#include <cstddef>
#include <expected>
#include <vector>

#include "rotation/line.hpp"
#include "rotation/line_error.hpp"

namespace orv::rotation {

// Moves paused slots out of the first two places into the pause queue; answers every singer of
// the moved slots, in the order moved. The slot performing the turn in progress never moves.
std::vector<Uuid> shift_paused_from_head(Line& line);

// Pauses a singer where they stand (a paused slot leaves the line once it reaches the first two
// places). Refuses a performer of the turn in progress and a singer in none of the lists.
std::expected<void, LineError> set_singer_paused(Line& line, const Uuid& singer);

std::expected<void, LineError> return_from_pause(Line& line, const Uuid& singer);

// Moves the singer's slot (a block moves whole) to `target` in `slots`. An idle singer is brought
// back first, and stays back when the move is refused. While a turn is in progress the
// performing slot cannot be moved and nothing can be moved in front of it.
std::expected<void, LineError> move_slot(Line& line, const Uuid& singer, std::size_t target);

// Takes the singer out of the line for good and answers their entry. A block left with one seat
// becomes that member's lone seat, with the block's song at the front of their pocket. The line
// is not normalised here; callers do it.
std::expected<LineEntry, LineError> remove_singer(Line& line, const Uuid& singer);

// Removes one queued request of the singer: a group song's lead cancels it, another member
// leaves it, a solo song leaves the pocket.
std::expected<void, LineError> remove_request(Line& line, const Uuid& singer,
                                              const Uuid& request_id);

}  // namespace orv::rotation
