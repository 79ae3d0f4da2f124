/*
 * Reserves first, then filters both lists by the reservations the line now holds, answering
 * positions so that the caller can move its own requests.
 */
#include "rotation/pending_requests.hpp"

#include <algorithm>

#include "rotation/reservations.hpp"

namespace orv::rotation {

std::vector<KeptRequest> reconcile_pending_reservations(
    Line& line, std::span<const PendingRequestInfo> pending,
    std::span<const PendingRequestInfo> incoming) {
  for (const auto& r : incoming)
    if (r.token) reserve_incoming_request(line, *r.token, r.names);

  // Dereferences the token, so the token must be tested before each call.
  auto live = [&](const PendingRequestInfo& r) {
    return line.incoming_reservations.contains(*r.token);
  };
  std::vector<KeptRequest> kept;
  std::vector<const std::string*> kept_tokens;
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    const std::optional<std::string>& token = incoming[i].token;
    if (token && !live(incoming[i])) continue;
    kept.push_back({true, i});
    if (token) kept_tokens.push_back(&*token);
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const auto& r = pending[i];
    // An old request without a token is dropped, while an incoming one without a token is kept.
    if (!r.token || !live(r)) continue;
    const bool carried = std::any_of(kept_tokens.begin(), kept_tokens.end(),
                                     [&](const std::string* t) { return *t == *r.token; });
    if (!carried) kept.push_back({false, i});
  }
  return kept;
}

}  // namespace orv::rotation
