#pragma once
// Keeping the host's list of pending phone requests in step with the line's reservations. The
// requests themselves are opaque to the line (the interface stores them as JSON); the caller
// tells it each request's token and the stage names it names.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rotation/line.hpp"

namespace orv::rotation {

struct PendingRequestInfo {
  std::optional<std::string> token;  // none: the request reserves nothing
  std::vector<std::string> names;    // singer name, assigned name, then group names
};

// One request of the reconciled list: from the incoming list or from the old pending list.
struct KeptRequest {
  bool from_incoming;
  std::size_t index;

  friend bool operator==(const KeptRequest&, const KeptRequest&) = default;
};

// Reserves every incoming request that has a token, then answers the new pending list: the
// incoming requests without a token or with a live reservation, followed by the old requests
// whose reservation is live and whose token no kept incoming request carries.
std::vector<KeptRequest> reconcile_pending_reservations(
    Line& line, std::span<const PendingRequestInfo> pending,
    std::span<const PendingRequestInfo> incoming);

// The same over the caller's own request values; `describe(request)` gives its
// PendingRequestInfo. `pending` is rewritten in place; `incoming` is used up.
template <typename Request, typename Describe>
void reconcile_pending_reservations(Line& line, std::vector<Request>& pending,
                                    std::vector<Request> incoming, Describe&& describe) {
  std::vector<PendingRequestInfo> old_info, new_info;
  old_info.reserve(pending.size());
  new_info.reserve(incoming.size());
  for (const auto& r : pending) old_info.push_back(describe(r));
  for (const auto& r : incoming) new_info.push_back(describe(r));
  const auto kept = reconcile_pending_reservations(line, old_info, new_info);
  std::vector<Request> result;
  result.reserve(kept.size());
  for (const auto& k : kept)
    result.push_back(k.from_incoming ? std::move(incoming[k.index]) : std::move(pending[k.index]));
  pending = std::move(result);
}

}  // namespace orv::rotation
