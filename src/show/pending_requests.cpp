/*
 * Reads tokens and names out of loosely shaped JSON and uses them to keep the line's reservations
 * and the pending list in step. Wrongly typed members are passed over without an error.
 */
#include "show/pending_requests.hpp"

#include <set>
#include <vector>

#include "rotation/reservations.hpp"

namespace orv::show {

std::optional<std::string> pending_request_token(const nlohmann::json& request) {
  if (!request.is_object()) return std::nullopt;
  auto it = request.find("rotation_reservation_id");
  // Only an absent member falls back to "key": a null reservation id beside a valid "key" still
  // gives no token.
  if (it == request.end()) it = request.find("key");
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

rotation::PendingRequestInfo pending_request_info(const nlohmann::json& request) {
  rotation::PendingRequestInfo info;
  info.token = pending_request_token(request);
  if (!request.is_object()) return info;
  // Names are not deduplicated, so one given under both keys appears twice.
  for (const char* key : {"singer_name", "assignTo"}) {
    auto it = request.find(key);
    if (it != request.end() && it->is_string()) info.names.push_back(it->get<std::string>());
  }
  auto group = request.find("singer_names");
  if (group != request.end() && group->is_array())
    for (const auto& name : *group)
      if (name.is_string()) info.names.push_back(name.get<std::string>());
  return info;
}

void reconcile_pending_requests(rotation::Line& line, PendingRequests& pending,
                                PendingRequests incoming) {
  rotation::reconcile_pending_reservations(line, pending, std::move(incoming),
                                           &pending_request_info);
}

void sync_incoming_reservations(rotation::Line& line, PendingRequests& pending) {
  // The current list serves as both old and incoming, and the incoming one is moved from, hence
  // the copy.
  PendingRequests copy = pending;
  reconcile_pending_requests(line, pending, std::move(copy));

  // Gathered after reconciling, so the tokens of requests just dropped no longer count as carried.
  std::set<std::string, std::less<>> carried;
  for (const auto& request : pending)
    if (auto token = pending_request_token(request)) carried.insert(std::move(*token));
  // Tokens are copied out first so that releasing does not alter the map while it is being walked.
  std::vector<std::string> orphaned;
  for (const auto& [token, names] : line.incoming_reservations)
    if (!carried.contains(token)) orphaned.push_back(token);
  for (const auto& token : orphaned) rotation::release_incoming_reservation(line, token);
}

}  // namespace orv::show
