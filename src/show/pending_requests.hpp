#pragma once
// The pending phone requests as the line sees them: each request's reservation token and the
// stage names it names, read from the interface's JSON objects.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "rotation/line.hpp"
#include "rotation/pending_requests.hpp"
#include "show/session_states.hpp"

namespace orv::show {

// The string under "rotation_reservation_id" when the object has that member, else the string
// under "key"; none for anything else (a non-string `rotation_reservation_id` included).
std::optional<std::string> pending_request_token(const nlohmann::json& request);

// The token and the names: "singer_name", then "assignTo", then the strings of "singer_names".
rotation::PendingRequestInfo pending_request_info(const nlohmann::json& request);

// Reserves every incoming request with a token and makes `pending` the reconciled list (the
// incoming requests that still hold a place, then old ones whose place the line keeps).
void reconcile_pending_requests(rotation::Line& line, PendingRequests& pending,
                                PendingRequests incoming);

// After a restore: the restored requests get their places back, requests whose place is gone
// are dropped, and reservations that no pending request carries are released.
void sync_incoming_reservations(rotation::Line& line, PendingRequests& pending);

}  // namespace orv::show
