#pragma once
// Where singers and songs enter: join policies with the new/returning alternation, coming back
// from the idle list or the pause queue, a phone request's place in a pocket, reservations that
// name a new singer, and the automatic removal of singers left with nothing to sing.
#include <cstddef>
#include <expected>
#include <unordered_set>

#include "rotation/line.hpp"
#include "rotation/line_error.hpp"

namespace orv::rotation {

// A slot is new when one of its entries has never performed.
bool slot_is_new(const Slot& slot);

// Counts one more slot of the given kind into the cadence (the run saturates at 255).
void advance_cadence(std::optional<AlternationCadence>& cadence, bool slot_new);

// Index in `slots` (0..size) at which a singer's lone seat enters under the join policy.
std::size_t join_position(const Line& line, bool returning);

// Brings the singer's slot back from `idle_singers`; does nothing for a singer who is not idle.
void reactivate_singer(Line& line, const Uuid& singer);

// Index at which a slot coming back from the pause queue enters `slots`; prunes
// `restored_from_pause` to the singers still waiting at index 2 or later.
std::size_t restored_entry_index(Line& line);

// Index in the singer's pocket at which the song goes, keeping phone requests in arrival order.
std::size_t ordered_pocket_position(const Line& line, const Uuid& singer, const LineSong& song);

// Binds the names of live reservations that match the singer's stage name to the singer.
std::expected<void, LineError> bind_reservations_to_singer(Line& line, const Uuid& singer);

// True when a live phone request still waits for this singer.
bool holds_pending_reservation(const Line& line, const LineEntry& entry);

// With `auto_remove_empty` set, lone unpaused singers with nothing to sing and nobody waiting
// on them move to `idle_singers`.
void auto_remove_empty_singers(Line& line);
// The same, with the members of pending groups already collected by the caller.
void auto_remove_empty_singers(Line& line, const std::unordered_set<Uuid>& pending_members);

// Ends the lap when every entry of `slots` has had its turn: clears the flags in `slots` and on
// the unpaused slots of the pause queue.
void end_lap_if_complete(Line& line);

}  // namespace orv::rotation
