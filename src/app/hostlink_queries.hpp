#pragma once
// The small line and show queries behind the handling of what show servers relay: who holds a
// request, whether a phone's name owns it, account and device links of stage names, unpausing,
// the reserved-name test for newcomers, pending phone requests by reservation, and reordering a
// singer's own songs. Unless said otherwise, the caller holds the live show's lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_states.hpp"
#include "core/events.hpp"
#include "core/uuid.hpp"
#include "rotation/line.hpp"
#include "rotation/line_error.hpp"
#include "rotation/views.hpp"
#include "show/session_states.hpp"
#include "show/show_state.hpp"

namespace orv::app {

// The stage names of the entries (slots, then the pause queue; block seats in seat order) whose
// pocket holds the request, each entry once. A block's own song is not looked at.
std::vector<std::string> request_holder_names(const rotation::Line& line, const Uuid& request_id);

bool names_contain(const std::vector<std::string>& names, std::string_view name);

// Whether the group-song entry of that request lists a singer of that name.
bool queue_entry_lists_singer(const std::vector<rotation::QueueEntry>& entries,
                              const Uuid& request_id, std::string_view name);

bool entry_name_is(const rotation::LineEntry* entry, std::string_view name);

// The line singer of that name gets the account; without one, the account waits under the
// stage-name key for a singer of that name to join.
void link_account_to_singer(show::LineShow& show, std::string_view name, std::string account);

// The phone's device for that stage name (keyed by the stage-name key), replacing an earlier one.
void record_device_for_name(show::LineShow& show, std::string_view name, std::string device_id);

// Brings the singer back from the pause queue and forgets their pause deadline and expiry mark.
// A refusal of the line changes nothing.
std::expected<void, rotation::LineError> unpause_show_singer(show::LineShow& show,
                                                             const Uuid& singer);

// Whether a host of this rig reserved the (trimmed) name, ASCII case ignored, for an account
// other than the one the show links to that name. None without the reserved-names state. Takes
// the reserved names' lock inside the caller's hold of the show's.
std::optional<bool> stage_name_reserved_elsewhere(ReservedNamesState* reserved,
                                                  std::string_view name,
                                                  const show::LineShow& show);

// Index of the first pending request whose "rotation_reservation_id" is the string `id`.
std::optional<std::size_t> find_pending_by_reservation(const show::PendingRequests& requests,
                                                       std::string_view id, std::size_t from = 0);

// "applause-count" with the count, to every window. Needs no lock.
void emit_applause_count(EventSink& events, std::uint32_t count);

// Moves request a of one singer's pocket to where request b stands (neighbours swap). With a
// singer given, only that singer's pocket is considered. Refusals: "Only songs in the selected
// singer's personal queue can be reordered", "Select one singer to change their group-song
// order", or the line's own text.
std::expected<void, std::string> swap_singer_requests(rotation::Line& line,
                                                      const std::optional<Uuid>& singer,
                                                      const Uuid& request_a, const Uuid& request_b);

}  // namespace orv::app
